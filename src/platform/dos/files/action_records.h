// SPDX-License-Identifier: MIT
// The lines of the run's log (platform/base/action_log.h) that speak of
// drives, DOS names and DOS codes: each names its entry as the screen shows
// it ("name", code page 437 turned into UTF-8) and as the host's bytes
// ("host", the absolute path), and a failure gives its DOS code and the
// host's error. Nothing happens without an open log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/basics/dos_services.h"

// The absolute host path of the names below a drive's root.
std::string HostPathBelow(char drive, const std::vector<std::string>& hostParts);

// An action of the file services on one entry: `code` 0 for one that was
// done, else its DOS code and the host's error (0 when the host reported
// none). `size` is left out when negative.
void LogDosAction(std::string_view action, std::string_view dosName, char drive,
                  const std::vector<std::string>& hostParts, uint16_t code, int hostError,
                  int64_t size = -1);

// A file copied: the source (still open) and the committed target, with
// the bytes copied ("file-copied"), or a target that --update kept as it
// stood ("file-skipped").
void LogFileCopied(const DosFile& source, const DosFile& target, int64_t size);

// The whole DOS path (drive letter, colon, backslashes) and the host path
// of a DOS name, resolved against the current directory of its drive
// without touching the disk; the name as given and "" when it does not
// resolve.
void NamesForLog(std::string_view dosName, bool directory, std::string& dosPath, std::string& hostPath);

// The entry an error shown next is about (a DOS name, resolved against the
// current directory now); empty for none.
void SetLogSubject(std::string_view dosName);
// An error shown to the user: its DOS code, the text the screen shows, the
// entry set by SetLogSubject (or `dosName` when it is not empty), and the
// host's error of the last failed host call since the subject was set.
void LogErrorShown(uint16_t code, std::string_view text, std::string_view dosName = {});
