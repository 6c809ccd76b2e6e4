// SPDX-License-Identifier: MIT
// Whole jobs in a real terminal, typed key by key and read off the screen:
// a mirror job with drive choice, tagging, a picked target directory, the
// status screen and the completion; and the exit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/tmux_session.h"
#include "support/test_support.h"

namespace {

// Presses one key and waits until the screen shows the text.
::testing::AssertionResult PressAndWait(TmuxSession& session, const std::string& key, const std::string& text) {
  // Pick a text that the screen does not show before the key is pressed: one that is already there
  // can satisfy the wait before the program has acted on the key.
  PressKeys(session, {key});
  if (WaitForText(session, text)) return ::testing::AssertionSuccess();
  // The failure carries the key, the awaited text and the pane as it looks now, so callers need
  // not stream the screen themselves.
  return ::testing::AssertionFailure() << "after " << key << " no [" << text << "]:\n" << CapturePane(session);
}

TEST(KavrolTerminalJobs, MirrorIntoAPickedDirectoryAndExit) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TempDir fixture("kavrol-e2e-mirror");
  // Three directories in the source (DOCS, GAMES, SAVE) and one in the target (BACKUP): these give
  // the 3 and 1 Entries in the headings below. Files are not counted.
  WriteFile(fixture / "src/GAMES/a.txt", "one");
  WriteFile(fixture / "src/GAMES/SAVE/b.txt", "two");
  WriteFile(fixture / "src/DOCS/c.txt", "three");
  MakeDirs(fixture / "dst/BACKUP");

  TmuxSession session;
  // Declared after the session it refers to, so it is destroyed first. A failed ASSERT returns
  // from the test body early, and the guard's destructor still runs then.
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {}));
  // The / binds tighter than the +, so the fixture path is joined first and the drive prefix is
  // then put in front of it.
  ASSERT_TRUE(StartKavrolInShell(session, {"-d", "C=" + fixture / "src", "-d", "D=" + fixture / "dst"}))
      << CapturePane(session);

  // The mirror menu asks for both drives first.
  ASSERT_TRUE(PressAndWait(session, "x", "Select a menu option."));
  ASSERT_TRUE(PressAndWait(session, "m", "Select Source Drive."));
  EXPECT_EQ(PaneTextAt(session, 22, 58, 19), " Press Drive Letter");
  ASSERT_TRUE(PressAndWait(session, "c", "Select Target Drive."));
  EXPECT_EQ(PaneTextAt(session, 3, 2, 22), " SOURCE C: = 3 Entries");
  ASSERT_TRUE(PressAndWait(session, "d", "* Mirror Menu *"));
  EXPECT_EQ(PaneTextAt(session, 3, 30, 22), " TARGET D: = 1 Entries");
  EXPECT_EQ(PaneTextAt(session, 24, 30, 26), "Target Directory = D:\\ROOT");

  // Pick D:\BACKUP as the target directory.
  ASSERT_TRUE(PressAndWait(session, "p", "T/Tag U/Utag,ESC"));
  // BACKUP is the only entry in the target list, so T picks it without moving the pointer first.
  ASSERT_TRUE(PressAndWait(session, "t", "Target = D:\\BACKUP"));
  // The wait above accepts the text anywhere on the screen; this ties it to row 24 from column 30,
  // where "Target Directory = D:\ROOT" stood before.
  EXPECT_EQ(PaneTextAt(session, 24, 30, 18), "Target = D:\\BACKUP");
  ASSERT_TRUE(PressAndWait(session, "Escape", "* Mirror Menu *"));

  // Tag GAMES and its SAVE in the source list, which is in name order:
  // DOCS, GAMES, SAVE.
  ASSERT_TRUE(PressAndWait(session, "t", "Rgt Arw to swtch windws"));
  // The pointer starts on DOCS, so one Down reaches GAMES. The move brings no new text to wait
  // for; the count after the next key confirms that tagging worked, and the rows below show what
  // was tagged.
  PressKeys(session, {"Down"});
  // In the mirror job T marks only the directory under the pointer: GAMES counts 1 and SAVE needs
  // a T of its own. In the remove job below, the same key on GAMES counts 2.
  ASSERT_TRUE(PressAndWait(session, "t", "* 1 Dirs Marked *"));
  PressKeys(session, {"Down"});
  ASSERT_TRUE(PressAndWait(session, "t", "* 2 Dirs Marked *"));
  EXPECT_EQ(PaneTextAt(session, 24, 6, 17), "* 2 Dirs Marked *");
  // Eight cells from column 4: the pointer is in column 4, the tag arrow in column 6, and names
  // start in column 7, or column 8 for SAVE, which lies one level deeper. DOCS has neither mark.
  EXPECT_EQ(PaneTextAt(session, 5, 4, 8), "   DOCS ");
  EXPECT_EQ(PaneTextAt(session, 6, 4, 8), "  →GAMES");
  EXPECT_EQ(PaneTextAt(session, 7, 4, 8), "► → SAVE");  // the pointer stays on SAVE
  ASSERT_TRUE(PressAndWait(session, "Escape", "* Mirror Menu *"));

  // Mirror: the directories are made under BACKUP, then the question.
  ASSERT_TRUE(PressAndWait(session, "m", "TRANSFER FILES FROM TAGGED DIRECTORIES TO TARGET DISK? Y/N"));
  EXPECT_NE(PaneRow(session, 7).find("PREPARE FOR FILE TRANSFER"), std::string::npos) << CapturePane(session);
  EXPECT_TRUE(std::filesystem::is_directory(fixture / "dst/BACKUP/GAMES/SAVE"));
  ASSERT_TRUE(PressAndWait(session, "y", "KAVROLIN FILE TRANSFER IN PROGRESS"));
  // This is the lowest of the labels checked here, so it is waited for before the cells above it
  // are read. Those checks look at the screen without a wait of their own.
  ASSERT_TRUE(WaitForText(session, "Destination Disk Statistics")) << CapturePane(session);
  EXPECT_EQ(PaneTextAt(session, 4, 3, 7), "Source:");
  EXPECT_EQ(PaneTextAt(session, 5, 3, 13), "Current File:");
  EXPECT_EQ(PaneTextAt(session, 6, 3, 7), "Target:");
  EXPECT_EQ(PaneTextAt(session, 10, 16, 9), "File Size");
  EXPECT_EQ(PaneTextAt(session, 10, 38, 6), "Copied");
  EXPECT_EQ(PaneTextAt(session, 10, 53, 15), "Size Transfered");
  EXPECT_EQ(PaneTextAt(session, 15, 34, 13), "Status Report");
  EXPECT_EQ(PaneTextAt(session, 21, 27, 27), "Destination Disk Statistics");
  ASSERT_TRUE(WaitForRow(session, 11, "FILE TRANSFERS COMPLETED", 20000)) << CapturePane(session);
  // The 24 characters are centred in 80 columns: (80 - 24) / 2 leaves 28 blanks, so the text
  // starts in column 29.
  EXPECT_EQ(PaneTextAt(session, 11, 29, 24), "FILE TRANSFERS COMPLETED");
  ASSERT_TRUE(WaitForText(session, "* Mirror Menu *", 10000)) << CapturePane(session);

  EXPECT_EQ(ReadFile(fixture / "dst/BACKUP/GAMES/a.txt"), "one");
  EXPECT_EQ(ReadFile(fixture / "dst/BACKUP/GAMES/SAVE/b.txt"), "two");
  // DOCS was never tagged and must stay behind. GAMES directly under dst would mean that the files
  // went to the drive's root and not to the picked directory.
  EXPECT_FALSE(std::filesystem::exists(fixture / "dst/BACKUP/DOCS"));
  EXPECT_FALSE(std::filesystem::exists(fixture / "dst/GAMES"));

  // Out through the main menu.
  ASSERT_TRUE(PressAndWait(session, "Escape", "* MAIN MENU *"));
  ASSERT_TRUE(PressAndWait(session, "Escape", "EXIT (Y)/(N)"));
  ASSERT_TRUE(PressAndWait(session, "y", "rc=0"));
  // tmux reports 1 for a visible cursor, so the shell has its cursor back after the program ends.
  EXPECT_EQ(CursorFlag(session), "1");
}

TEST(KavrolTerminalJobs, RemoveATaggedTreeAfterBothQuestions) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TempDir fixture("kavrol-e2e-remove");
  WriteFile(fixture / "drive/GAMES/a.txt", "one");
  WriteFile(fixture / "drive/GAMES/SAVE/b.txt", "two");
  WriteFile(fixture / "drive/DOCS/c.txt", "three");

  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {}));
  ASSERT_TRUE(StartKavrolInShell(session, {"-d", "C=" + fixture / "drive"})) << CapturePane(session);
  ASSERT_TRUE(PressAndWait(session, "x", "Select a menu option."));
  ASSERT_TRUE(PressAndWait(session, "r", "Select Source Drive."));
  ASSERT_TRUE(PressAndWait(session, "c", "* Remove Menu *"));
  EXPECT_EQ(PaneTextAt(session, 3, 2, 22), " SOURCE C: = 3 Entries");

  // Tagging GAMES (after DOCS in name order) tags its whole subtree.
  ASSERT_TRUE(PressAndWait(session, "t", "UP,DN,HME,END,Up/Dn Arw,T/Tag & Untag,ESC"));
  PressKeys(session, {"Down"});
  ASSERT_TRUE(PressAndWait(session, "t", "* 2 Dirs Marked *"));
  EXPECT_EQ(PaneTextAt(session, 5, 4, 8), "   DOCS ");
  // SAVE has the arrow although the pointer never went there: it is still on GAMES in row 6, so
  // column 4 is blank here.
  EXPECT_EQ(PaneTextAt(session, 7, 4, 8), "  → SAVE");
  ASSERT_TRUE(PressAndWait(session, "Escape", "* Remove Menu *"));

  ASSERT_TRUE(PressAndWait(session, "r", "TAGGED DIRECTORIES WILL BE REMOVED ARE YOU SURE Y/N ?"));
  EXPECT_NE(PaneRow(session, 7).find("PREPARE FOR DIRECTORY REMOVAL"), std::string::npos) << CapturePane(session);
  ASSERT_TRUE(PressAndWait(session, "y", "CONFIRM REMOVAL OF DIRECTORIES Y/N !"));
  // The first Y only leads to the second question. Nothing may be deleted until that one is
  // answered as well, so the file is looked for between the two.
  EXPECT_TRUE(std::filesystem::exists(fixture / "drive/GAMES/a.txt"));
  // Of three directories two were tagged, so the heading must come down from 3 to 1 once the
  // removal is over and the list is shown again.
  ASSERT_TRUE(PressAndWait(session, "y", "= 1 Entries")) << CapturePane(session);
  ASSERT_TRUE(WaitForText(session, "Select a menu option.")) << CapturePane(session);
  EXPECT_EQ(PaneTextAt(session, 5, 4, 7), "   DOCS");
  // The mark count stood in this row (the mirror test finds it in columns 6 to 22). All 26 cells
  // must be blank, since the marked directories no longer exist.
  EXPECT_EQ(PaneTextAt(session, 24, 1, 26), std::string(26, ' '));

  EXPECT_FALSE(std::filesystem::exists(fixture / "drive/GAMES"));
  EXPECT_EQ(ReadFile(fixture / "drive/DOCS/c.txt"), "three");

  ASSERT_TRUE(PressAndWait(session, "Escape", "* MAIN MENU *"));
  ASSERT_TRUE(PressAndWait(session, "Escape", "EXIT (Y)/(N)"));
  ASSERT_TRUE(PressAndWait(session, "y", "rc=0"));
  EXPECT_EQ(CursorFlag(session), "1");
}

TEST(KavrolTerminalJobs, HaltDuringATransferLeavesTheMessageInTheShell) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TempDir fixture("kavrol-e2e-halt");
  // Three directories of four small files make twelve files, and so several gaps between files at
  // which Esc can be noticed.
  for (const char* dir : {"ONE", "TWO", "THREE"}) {
    for (int file = 0; file < 4; ++file) {
      WriteFile(fixture / ("src/" + std::string(dir) + "/f" + std::to_string(file)), "data");
    }
  }
  MakeDirs(fixture / "dst");

  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {}));
  ASSERT_TRUE(StartKavrolInShell(session, {"-d", "C=" + fixture / "src", "-d", "D=" + fixture / "dst"}))
      << CapturePane(session);
  ASSERT_TRUE(PressAndWait(session, "x", "Select a menu option."));
  ASSERT_TRUE(PressAndWait(session, "m", "Select Source Drive."));
  ASSERT_TRUE(PressAndWait(session, "c", "Select Target Drive."));
  ASSERT_TRUE(PressAndWait(session, "d", "* Mirror Menu *"));
  ASSERT_TRUE(PressAndWait(session, "g", "Directories are Marked!"));
  // No key is pressed between these waits: the message gives way to the menu prompt by itself, and
  // the next key is sent only when the prompt is back.
  ASSERT_TRUE(WaitForText(session, "* 3 Dirs Marked *"));
  ASSERT_TRUE(WaitForText(session, "Select a menu option."));
  ASSERT_TRUE(PressAndWait(session, "m", "TARGET DISK? Y/N"));
  // Waiting for the transfer heading makes sure that the Escape below arrives during the copy and
  // not at the Y/N question.
  ASSERT_TRUE(PressAndWait(session, "y", "KAVROLIN FILE TRANSFER IN PROGRESS"));
  // Esc is looked at between two files.
  ASSERT_TRUE(PressAndWait(session, "Escape", "Do you want to HALT file Transfers?")) << CapturePane(session);
  EXPECT_NE(PaneRow(session, 17).find("(Y)es or (N)o"), std::string::npos);
  // The halt ends the program at once, without a way back through the menus, and still with exit
  // code 0.
  ASSERT_TRUE(PressAndWait(session, "y", "rc=0"));
  // The message has to be readable in the shell after the program is gone, while the status screen
  // around it, checked next by its "Status Report" label, must have been cleared away.
  EXPECT_NE(CapturePane(session).find("Kavrolin Halted by User"), std::string::npos) << CapturePane(session);
  EXPECT_EQ(CapturePane(session).find("Status Report"), std::string::npos);
  EXPECT_EQ(CursorFlag(session), "1");
  // No temporary file and no half-done copy: every copied file is whole.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture / "dst")) {
    // rfind with position 0 matches only at the start of the name: ".kavrol-x" would give 0 and
    // fail, while "f0" gives npos.
    EXPECT_EQ(entry.path().filename().string().rfind(".kavrol-", 0), std::string::npos) << entry.path();
    if (entry.is_regular_file()) {
      // How many files were copied before the halt depends on timing, so the test sets no number
      // and checks the content of those that are there.
      EXPECT_EQ(ReadFile(entry.path().string()), "data") << entry.path();
    }
  }
}

// Keys typed while a terminal of 60 x 20 shows only the notice are not
// acted on: the keys of a whole removal change nothing, and once the
// terminal is large enough the screen it hid is back, where keys act again.
TEST(KavrolTerminalJobs, KeysTypedWhileTheScreenIsHiddenDoNothing) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TempDir fixture("kavrol-e2e-hidden");
  WriteFile(fixture / "drive/GAMES/a.txt", "one");
  WriteFile(fixture / "drive/DOCS/c.txt", "three");

  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {}));
  ASSERT_TRUE(StartKavrolInShell(session, {"-d", "C=" + fixture / "drive"})) << CapturePane(session);
  // Taken before the pane shrinks, as the reference for the whole screen that has to come back.
  std::string shown = CapturePane(session);
  ResizePane(session, 60, 20);
  ASSERT_TRUE(WaitForText(session, "at least 80 x 25")) << CapturePane(session);
  // Were they acted on, these keys would open the remove menu for C:, tag the first directory,
  // DOCS, and answer both questions with Y. That is why DOCS is checked below as well as GAMES.
  for (const char* key : {"x", "r", "c", "t", "t", "Escape", "r", "y", "y"}) {
    PressKeys(session, {key});
    // The pause keeps the keys apart. An Escape followed at once by "r" could be read as one Alt
    // key sequence.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // That nothing happens cannot be waited for, so a removal wrongly started gets half a second to
  // show on the disk.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(std::filesystem::exists(fixture / "drive/GAMES/a.txt"));
  EXPECT_TRUE(std::filesystem::exists(fixture / "drive/DOCS/c.txt"));
  ResizePane(session, 80, 25);
  // At most 100 looks with 50 ms between them, about 5 s. The loop ends without failing by itself;
  // the comparison after it decides and prints both screens.
  for (int look = 0; look < 100 && CapturePane(session) != shown; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(CapturePane(session), shown);
  // One key leads to the main menu and one Escape from there to the exit question, so none of the
  // hidden keys was kept and replayed.
  ASSERT_TRUE(PressAndWait(session, "x", "Select a menu option."));
  ASSERT_TRUE(PressAndWait(session, "Escape", "EXIT (Y)/(N)"));
  ASSERT_TRUE(PressAndWait(session, "y", "rc=0"));
  EXPECT_TRUE(std::filesystem::exists(fixture / "drive/GAMES/a.txt"));
}

}  // namespace
