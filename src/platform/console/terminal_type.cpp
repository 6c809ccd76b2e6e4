// SPDX-License-Identifier: MIT
#include "platform/console/terminal_type.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>

namespace {

bool HasString(const char* capability) {
  char* value = tigetstr(capability);
  return value != nullptr && value != reinterpret_cast<char*>(-1);
}

}  // namespace

TerminalType CheckTerminalType(int fd, std::string& name) {
  const char* term = std::getenv("TERM");
  name = term != nullptr ? term : "";
  if (name.empty()) return TerminalType::NotSet;
  TERMINAL* before = cur_term;
  int status = 0;
  // With a status to fill, the look-up prints nothing and does not exit.
  if (setupterm(name.c_str(), fd, &status) != OK) {
    // A refused entry may still have been read in.
    TERMINAL* made = set_curterm(before);
    if (made != nullptr && made != before) del_curterm(made);
    return status == 1 ? TerminalType::CannotAddress : TerminalType::Unknown;
  }
  bool usable = tigetflag("hc") <= 0 && HasString("cup") && HasString("clear");
  TERMINAL* looked = set_curterm(before);
  del_curterm(looked);
  return usable ? TerminalType::Usable : TerminalType::CannotAddress;
}
