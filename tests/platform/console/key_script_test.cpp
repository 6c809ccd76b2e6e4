// SPDX-License-Identifier: MIT
#include "platform/console/key_script.h"

#include <gtest/gtest.h>

namespace {

std::string Describe(const std::vector<ScriptKey>& keys) {
  // The order of the tests matters: the idle mark and the break are picked out before the
  // character is looked at, and a character of 0 means an extended key, shown by its scan code in
  // square brackets. Other keys show their character code in round ones.
  std::string out;
  for (const ScriptKey& key : keys) {
    if (key.Idle) {
      out += "[idle]";
    } else if (key.Key.Break) {
      out += "[break]";
    } else if (key.Key.Char == 0) {
      out += "[" + std::to_string(key.Key.Scan) + "]";
    } else {
      out += "(" + std::to_string(key.Key.Char) + ")";
    }
  }
  return out;
}

TEST(KeyScript, ParsesCharactersAndNamedKeys) {
  struct Case {
    const char* Script;
    const char* Keys;
  };
  // Names match in either case. In "<<x>" the doubled "<" is a plain character, so the ">" opens
  // and closes nothing and is a key too.
  const Case cases[] = {
      {"", ""},
      {"My", "(77)(121)"},
      {"<Esc><ENTER><tab><Bksp>", "(27)(13)(9)(8)"},
      {"<Up><Down><Left><Right>", "[72][80][75][77]"},
      {"<Home><End><PgUp><PgDn><Ins><Del>", "[71][79][73][81][82][83]"},
      {"<F1><F10>", "[59][68]"},
      {"<Break><Idle>", "[break][idle]"},
      {"<<x>", "(60)(120)(62)"},
      {"é ", "(130)(32)"},  // code page 437 byte of the accented letter
  };
  for (const Case& c : cases) {
    std::vector<ScriptKey> keys;
    std::string error;
    ASSERT_TRUE(ParseKeyScript(c.Script, keys, error)) << c.Script << ": " << error;
    EXPECT_EQ(Describe(keys), c.Keys) << c.Script;
  }
}

TEST(KeyScript, RefusesBadScriptsWhole) {
  // In turn: a name not closed, an unknown name, a line feed, DEL, an invalid byte, a UTF-8
  // sequence cut short, and a character code page 437 lacks.
  const char* bad[] = {"<Esc", "<Nope>", "a\nb", "\x7f", "\xff", "\xe2\x82", "€"};
  for (const char* script : bad) {
    std::vector<ScriptKey> keys;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(script, keys, error)) << script;
    EXPECT_FALSE(error.empty());
    // The good "a" before the line feed in "a\nb" must not be left behind.
    EXPECT_TRUE(keys.empty());
  }
}

}  // namespace
