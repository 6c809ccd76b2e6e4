// SPDX-License-Identifier: MIT
#include "screen/key_prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "screen/headless_screen.h"

namespace {

// Feeds KeyPrompt scripted keys and checks which one ends the wait, and that neither the screen
// nor the cursor changes meanwhile. Each table row pairs a set and a key script with the values
// expected in KeyChar and KeyExt, and gets a freshly started console. The second test stays on one
// console, since it looks at what one answer leaves for the next.
struct PromptCase {
  const char* Name;
  std::string Set;
  const char* Keys;
  uint8_t Char;
  uint8_t Ext;
};

// Sets holding a 0 need the explicit length 2, as a plain literal would end there. In the last row
// z is the 26th character, so it is swallowed.
const PromptCase PromptCases[] = {
    {"x is swallowed", "YyNn", "xn", 'n', 0},
    {"a cursor key is swallowed whole", "YyNn", "<Up>N", 'N', 0},
    {"exact case", "Y", "yY", 'Y', 0},
    {"the empty set takes an ordinary key", "", "x", 'x', 0},
    {"the empty set takes an extended key", "", "<Up>", 0, ScanUp},
    {"a 0 in the set takes every extended key", std::string("Y\0", 2), "x<F1>", 0, ScanF1},
    {"after the 0 ordinary keys match", std::string("\0q", 2), "aq", 'q', 0},
    {"Esc in a set", "MmRr\x1b", "z<Esc>", KeyEsc, 0},
    {"only 25 characters count", std::string(25, 'a') + "z", "za", 'a', 0},
};

TEST(KeyPrompt, ReadsUntilAKeyOfTheSet) {
  for (const PromptCase& c : PromptCases) {
    SCOPED_TRACE(c.Name);
    StartHeadlessScreen(c.Keys);
    SetTextWindow(3, 3, 30, 10);
    MoveCursor(2, 2);
    ScreenCells before = CopyScreen();
    KeyPrompt(c.Set, KeyChar, KeyExt);
    EXPECT_EQ(KeyChar, c.Char);
    EXPECT_EQ(KeyExt, c.Ext);
    // Every key of the script was read, and nothing shows of them.
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(CopyScreen(), before);
    EXPECT_EQ(CursorColumn(), 2);
    EXPECT_EQ(CursorRow(), 2);
  }
}

TEST(KeyPrompt, AnOrdinaryKeyClearsTheExtendedCode) {
  StartHeadlessScreen("<Down>y");
  KeyPrompt("", KeyChar, KeyExt);
  EXPECT_EQ(KeyExt, ScanDown);
  KeyPrompt("", KeyChar, KeyExt);
  EXPECT_EQ(KeyChar, 'y');
  EXPECT_EQ(KeyExt, 0);
}

}  // namespace
