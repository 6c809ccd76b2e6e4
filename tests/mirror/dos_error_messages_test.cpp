// SPDX-License-Identifier: MIT
#include "mirror/dos_error_messages.h"

#include <gtest/gtest.h>

#include "mirror_fixture.h"

using namespace mirror_test;

namespace {

// Checks the texts that DOS error codes map to and how one is shown on the status screen: place,
// colour, tone and wait. The mapping test needs no console. The two display tests start a headless
// one and compare the whole tone and wait logs, so a sound or wait made before the message would
// fail them too.
struct CodeText {
  uint16_t Code;
  std::string_view Text;
};

TEST(DosErrorText, EveryCodeHasItsText) {
  // The last five codes must fall back to UNKNOWN ERROR. 4, 151 and 501 sit beside known codes, so
  // a range test in place of exact matches would show up here.
  const CodeText cases[] = {
      {0, "!!!!!!!!!!!! OK !!!!!!!!!!!!"}, {2, "NO FILES FOUND"},      {3, "PATH NOT FOUND"},
      {5, "ACCESS DENIED"},               {100, "DISK READ ERROR"},   {101, "DISK WRITE ERROR"},
      {150, "DISK IS WRITE PROTECTED"},   {152, "DRIVE NOT READY"},   {156, "DISK SEEK ERROR"},
      {157, "UNKNOWN MEDIA TYPE"},        {158, "SECTOR NOT FOUND"},  {162, "HARDWARE FAILURE"},
      {500, "DISK IS FULL"},              {4, "UNKNOWN ERROR"},       {15, "UNKNOWN ERROR"},
      {18, "UNKNOWN ERROR"},              {151, "UNKNOWN ERROR"},     {501, "UNKNOWN ERROR"},
  };
  for (const CodeText& entry : cases) EXPECT_EQ(DosErrorText(entry.Code), entry.Text) << entry.Code;
}

TEST(ShowDosError, OkIsYellowAndCentredBetweenColumnsTenAndSeventyWithoutSound) {
  StartHeadless();
  SetStartValues();
  ShowDosError(0);
  // 28 characters in a window of 61: window column 18, screen column 27.
  EXPECT_EQ(CellsAt(27, 17, 28), "!!!!!!!!!!!! OK !!!!!!!!!!!!");
  EXPECT_EQ(ScreenAttrAt(27, 17) & 0x0F, 14);
  EXPECT_TRUE(LoggedTones().empty());
  EXPECT_TRUE(LoggedWaits().empty());
  EXPECT_EQ(TextWindow.Left, 1);
  EXPECT_EQ(TextWindow.Bottom, 25);
  EXPECT_EQ(TextAttribute & 0x0F, 7);
}

TEST(ShowDosError, AnErrorWipesTheLongerLineBeforeItAndSoundsAndWaits) {
  StartHeadless();
  SetStartValues();
  SetBackground(0);
  MoveCursor(11, 17);
  // The W's fill columns 11 to 69, while the message covers only 34 to 46, so both ends of the old
  // line must be blanked.
  WriteText(std::string(59, 'W'));
  ShowDosError(15);
  EXPECT_EQ(TrimmedCells(11, 17), std::string(23, ' ') + "UNKNOWN ERROR");
  EXPECT_EQ(ScreenAttrAt(34, 17) & 0x0F, 15);
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1200, 100}}));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{2000}));
}

}  // namespace
