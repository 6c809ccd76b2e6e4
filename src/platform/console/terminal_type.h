// SPDX-License-Identifier: MIT
// Whether the terminal type named by TERM can show the full screen: its
// terminfo entry must move the cursor to any cell and clear the screen.
#pragma once

#include <string>

enum class TerminalType {
  Usable,
  NotSet,         // TERM is missing or empty
  Unknown,        // no terminfo entry for it
  CannotAddress,  // a hard-copy terminal, or no cursor addressing or clear
};

// Looks the terminal type of TERM up for the terminal on `fd`, touching
// nothing on the terminal; `name` gets the value of TERM.
TerminalType CheckTerminalType(int fd, std::string& name);
