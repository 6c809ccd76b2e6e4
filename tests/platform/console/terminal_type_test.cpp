// SPDX-License-Identifier: MIT
// Terminal types that cannot show the full screen are told apart from
// those that can, before anything is drawn.
#include "platform/console/terminal_type.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

// TERM and TERMINFO as a case sets them, put back afterwards.
struct TerminalEnvironment {
  std::string Term;
  std::string Terminfo;
  // Tells an unset variable from an empty one, which the saved text alone cannot do.
  bool HadTerm = false;
  bool HadTerminfo = false;
  TerminalEnvironment() {
    if (const char* term = std::getenv("TERM")) {
      HadTerm = true;
      // Copied as text, because the pointer from getenv may no longer be valid once setenv changes
      // the variable.
      Term = term;
    }
    if (const char* terminfo = std::getenv("TERMINFO")) {
      HadTerminfo = true;
      Terminfo = terminfo;
    }
  }
  // Runs on every way out of the test, the skip at its end included, so later tests see the
  // environment as it was.
  ~TerminalEnvironment() {
    if (HadTerm) {
      setenv("TERM", Term.c_str(), 1);
    } else {
      unsetenv("TERM");
    }
    if (HadTerminfo) {
      setenv("TERMINFO", Terminfo.c_str(), 1);
    } else {
      unsetenv("TERMINFO");
    }
  }
};

// Compiles terminfo sources into the directory; false when tic is missing.
bool CompileTerminfo(const TempDir& directory, const std::string& source) {
  WriteFile(directory / "types.src", source);
  // The error output is dropped; a missing tic shows only as a nonzero status, which becomes
  // false.
  std::string command = "tic -x -o " + directory.Path + " " + (directory / "types.src") + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(TerminalType, OnlyTypesThatAddressTheCursorAndClearAreUsable) {
  TerminalEnvironment saved;
  TempDir terminfo("kavrol-terminfo");
  // kv-full is the yardstick, and each other entry departs from it in one point: no cup, no clear,
  // or hc added. A wrong answer thus points to the capability concerned.
  bool compiled = CompileTerminfo(terminfo,
                                  "kv-full|every capability needed, cols#80, lines#25, "
                                  "cup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[J,\n"
                                  "kv-nocup|clears but cannot address, cols#80, lines#25, clear=\\E[H\\E[J,\n"
                                  "kv-noclear|addresses but cannot clear, cols#80, lines#25, "
                                  "cup=\\E[%i%p1%d;%p2%dH,\n"
                                  "kv-paper|a hard-copy terminal, hc, cols#80, lines#25, "
                                  "cup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[J,\n");
  struct Case {
    const char* Term;  // nullptr: TERM unset
    TerminalType Expected;
    bool Private = false;  // one of the compiled types
  } cases[] = {
      {"xterm-256color", TerminalType::Usable},
      {"vt100", TerminalType::Usable},
      {"dumb", TerminalType::CannotAddress},
      {nullptr, TerminalType::NotSet},
      {"", TerminalType::NotSet},
      {"kavrol-no-such-terminal", TerminalType::Unknown},
      {"kv-full", TerminalType::Usable, true},
      {"kv-nocup", TerminalType::CannotAddress, true},
      {"kv-noclear", TerminalType::CannotAddress, true},
      {"kv-paper", TerminalType::CannotAddress, true},
  };
  for (const Case& c : cases) {
    // Without tic the cases on installed types still run and can fail; the skip is reported only
    // after the loop.
    if (c.Private && !compiled) continue;
    SCOPED_TRACE(c.Term == nullptr ? "(unset)" : c.Term);
    if (c.Private) {
      setenv("TERMINFO", terminfo.Path.c_str(), 1);
    } else {
      // Unset for the other cases, so that a directory set for an earlier case or by the caller
      // does not decide the lookup.
      unsetenv("TERMINFO");
    }
    if (c.Term == nullptr) {
      unsetenv("TERM");
    } else {
      setenv("TERM", c.Term, 1);
    }
    std::string name;
    EXPECT_EQ(CheckTerminalType(STDOUT_FILENO, name), c.Expected);
    // The name must come back as TERM gives it, even for an unknown type, and empty when TERM is
    // unset.
    EXPECT_EQ(name, c.Term == nullptr ? "" : c.Term);
  }
  if (!compiled) GTEST_SKIP() << "tic could not compile the private terminal types";
}

}  // namespace
