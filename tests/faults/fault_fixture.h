// SPDX-License-Identifier: MIT
// Fixtures of the fault tests: drives below one temporary directory with a
// sentinel tree beside them that no run may touch, the exact state of a
// host tree (names as bytes, links, FIFOs and sockets included, paths of any
// length), the order in which the drive scan lists directories, and the key
// scripts of whole jobs.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/kavrol_process.h"
#include "support/test_support.h"

namespace faults_test {

// What one entry of a host tree is. Files hold their content (a digest and
// the edges for large ones), links their text; DosAttr is the
// user.DOSATTRIB value.
struct Node {
  char Kind = '?';  // d directory, f file, l link, p FIFO, s socket
  uint32_t Mode = 0;
  int64_t Size = 0;
  std::string Data;
  int64_t Seconds = 0;
  long Nanoseconds = 0;
  std::string DosAttr;
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;
void PrintTo(const Node& node, std::ostream* out);

// Every entry below root by its path relative to root ("/"-separated host
// bytes), not following links; directories carry no times (a copy into
// them changes them).
Tree TreeOf(const std::string& root);
// Only the regular files and directories, without modes of directories:
// what a mirror copies.
Tree FilesAndDirectories(const Tree& tree);

// Whether the tree holds a temporary of the safe replace (".kavrol-...").
bool HasTemporary(const Tree& tree);
// Whether the process holds a temporary of a copy open (one without a
// name, or a named one).
bool HoldsTemporary(pid_t pid);

// Removes a tree whatever its depth and permissions (paths beyond the host's
// path limit included). Unmounts nothing.
void RemoveTree(const std::string& path);

// Creates, beneath `directory`, `levels` nested directories with names of
// `nameLength` bytes, and `file` with `content` at the bottom; gives the
// relative path of the bottom directory.
std::string MakeDeepTree(const std::string& directory, int levels, size_t nameLength,
                         const std::string& file, std::string_view content);

// Writes a file by its path relative to an existing directory, walking with
// openat so that the path may be of any length.
void WriteFileBeneath(const std::string& directory, const std::string& relative,
                      std::string_view content);

// The directories the drive scan takes, in its order: pre-order, each
// directory's entries in name order (the program's searches), real
// directories only, at most 253. Paths relative to root, "/"-separated.
std::vector<std::string> ScanOrder(const std::string& root);
// The names of a directory's entries in the order the program's searches
// report them (name order).
std::vector<std::string> ListingOrder(const std::string& directory);

// Browser keys from the first entry: the pointer moved down to each entry
// that `wanted` names (indexes into the scan order, rising) and T pressed.
std::string KeysToTag(const std::vector<size_t>& wanted);
// The indexes of the directories directly under the root.
std::vector<size_t> TopLevel(const std::vector<std::string>& order);

// The bytes below 20h other than the line feed, shown as "\xNN at offset";
// empty when there are none.
std::string RawControlBytes(std::string_view text);

// What a terminal run drew, as plain text without blanks: escape sequences,
// control bytes and blanks removed, so that a message written over blanks
// is found whether or not the terminal library skipped cells in it.
std::string DrawnText(std::string_view terminalOutput);
bool WasDrawn(std::string_view terminalOutput, std::string_view text);
// Waits until the program has drawn the text on its terminal and waits for
// a key. The terminal passes the output on a little later than the program
// writes it, so the text is waited for first, then the key wait.
bool WaitForDrawnKeyWait(KavrolProcess& kavrol, std::string_view text);

// The directories, made below the source root, in the order the scan takes
// them.
std::vector<std::string> MakeInScanOrder(const std::string& root, const std::vector<std::string>& names);

// Two drives and a sentinel tree outside both, below one temporary
// directory; everything is removed afterwards, whatever its depth.
struct FaultDrives {
  TempDir Root{"kavrol-faults"};
  std::string Source = Root / "src";
  std::string Target = Root / "dst";
  std::string Outside = Root / "outside";
  FaultDrives();
  ~FaultDrives();
  std::string InSource(std::string_view relative) const { return Source + "/" + std::string(relative); }
  std::string InTarget(std::string_view relative) const { return Target + "/" + std::string(relative); }
  std::string InOutside(std::string_view relative) const { return Outside + "/" + std::string(relative); }
  // The drive mappings: C: the source, D: the target.
  std::vector<std::string> DriveArguments() const { return {"-d", "C=" + Source, "-d", "D=" + Target}; }
};

// Gives a file DOS attributes as the host keeps them: hidden, system and
// archive in user.DOSATTRIB, read-only as the write permissions off (the
// value written first: a user may write it only while the file is
// writable).
void SetDosAttributes(const std::string& path, uint8_t attributes);
// Whether a file is read-only as DOS sees it (no write permission).
bool IsReadOnly(const std::string& path);

// The headless arguments of a run with the keys and the drives.
std::vector<std::string> HeadlessRun(const std::string& keys, const std::vector<std::string>& drives);

// The arguments of a run on a terminal (tones silent): waits take no time,
// or real time when `realTime`.
std::vector<std::string> TerminalRun(const std::string& keys, const std::vector<std::string>& drives,
                                     bool realTime = false);

// Key scripts from the title screen. Mirror: the box dismissed, the mirror
// menu, source C:, target D:.
inline const std::string OpenMirrorMenu = "xmcd";
// Remove: the box dismissed, the remove menu, drive C:.
inline const std::string OpenRemoveMenu = "xrc";
// Out of a menu and the main menu, and Yes at the exit box; the keys wait
// until the program asks for one, so that the transfer's look for a key
// between two files does not take them.
inline const std::string LeaveFromMenu = "<Idle><Esc><Esc>y";

}  // namespace faults_test
