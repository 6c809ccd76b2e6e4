// SPDX-License-Identifier: MIT
#include "platform/dos/files/action_records.h"

#include <unistd.h>

#include <climits>

#include "platform/base/action_log.h"
#include "platform/console/cp437.h"
#include "platform/dos/drives/dos_paths.h"
#include "platform/dos/basics/dos_names.h"
#include "platform/dos/drives/drive_map.h"

namespace {

// The entry of the next error shown: as the screen shows it, and its host
// path ("" when it could not be resolved).
struct LogSubject {
  std::string Name;
  std::string Host;
};
LogSubject Subject;

// The whole DOS path of names below a drive's root: "D:\\ONE\\A.TXT".
std::string DosPathBelow(char drive, const std::vector<std::string>& hostParts) {
  std::string path = std::string(1, drive) + ":";
  if (hostParts.empty()) path += '\\';
  for (const std::string& part : hostParts) {
    path += '\\';
    path += HostNameToDos(part);
  }
  return path;
}

// A DOS name resolved against the current directory of its drive without
// touching the disk: its whole DOS path and its host path; false when it
// does not resolve.
bool ResolveForLog(std::string_view dosName, FinalName role, std::string& dosPath, std::string& hostPath) {
  char drive = 0;
  std::string_view rest;
  SplitDrive(dosName, CurrentDrive, drive, rest);
  if (drive < 'A' || drive > 'Z') return false;
  const DriveState& state = DriveOf(drive);
  if (!state.Mapped) return false;
  std::vector<std::string> parts;
  std::string pattern;
  if (ResolveBelowRoot(rest, state.CurrentDir, role, parts, pattern) != 0) return false;
  dosPath = DosPathBelow(drive, parts);
  hostPath = HostPathBelow(drive, parts);
  return true;
}


// The path of an open descriptor as the host names it; "" when unknown.
std::string HostPathOfDescriptor(int fd) {
  if (fd < 0) return "";
  char buffer[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

void AddNames(LogLine& line, std::string_view key, std::string_view dosName, const std::string& host) {
  AddLogText(line, key, Cp437ToUtf8(dosName));
  if (!host.empty()) AddLogText(line, std::string("host_") + std::string(key), host);
}

}  // namespace

void NamesForLog(std::string_view dosName, bool directory, std::string& dosPath, std::string& hostPath) {
  if (!ResolveForLog(dosName, directory ? FinalName::Directory : FinalName::File, dosPath, hostPath)) {
    dosPath = std::string(dosName);
    hostPath.clear();
  }
}

std::string HostPathBelow(char drive, const std::vector<std::string>& hostParts) {
  if (drive < 'A' || drive > 'Z' || !DriveOf(drive).Mapped) return "";
  std::string path = DriveOf(drive).HostRoot;
  for (const std::string& part : hostParts) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

void LogDosAction(std::string_view action, std::string_view dosName, char drive,
                  const std::vector<std::string>& hostParts, uint16_t code, int hostError,
                  int64_t size) {
  if (!ActionLogOpen()) return;
  LogLine line = StartLogLine(code == 0 ? action : "failure");
  if (code != 0) AddLogText(line, "operation", action);
  // The whole path when the name was resolved, else as it was given.
  bool resolved = code == 0 && drive >= 'A' && drive <= 'Z' && !hostParts.empty();
  AddNames(line, "name", resolved ? DosPathBelow(drive, hostParts) : std::string(dosName),
           HostPathBelow(drive, hostParts));
  if (size >= 0) AddLogNumber(line, "size", size);
  if (code != 0) {
    AddLogNumber(line, "code", code);
    AddLogHostError(line, hostError);
  }
  WriteLogLine(line);
}

void LogFileCopied(const DosFile& source, const DosFile& target, int64_t size) {
  if (!ActionLogOpen()) return;
  // A target that --update kept was not copied; a later name of a source
  // file with several names was linked to the copy of its first.
  bool kept = target.Standing == StandingUnchanged;
  LogLine line = StartLogLine(kept ? "file-skipped" : "file-copied");
  std::string sourceName;
  std::string sourceHost;
  NamesForLog(source.Name, false, sourceName, sourceHost);
  AddNames(line, "source", sourceName, HostPathOfDescriptor(source.Handle));
  std::string targetName;
  std::string targetHost;
  if (!target.HostName.empty()) {
    std::vector<std::string> parts = target.HostDir;
    parts.push_back(target.HostName);
    targetName = DosPathBelow(target.Drive, parts);
    targetHost = HostPathBelow(target.Drive, parts);
  } else {
    NamesForLog(target.Name, false, targetName, targetHost);
  }
  AddNames(line, "name", targetName, targetHost);
  AddLogNumber(line, "size", size);
  if (kept) AddLogText(line, "reason", "update");
  if (target.Standing == StandingLink) AddLogFlag(line, "linked", true);
  WriteLogLine(line);
}

void SetLogSubject(std::string_view dosName) {
  if (!ActionLogOpen()) return;
  Subject = LogSubject{};
  if (!dosName.empty()) NamesForLog(dosName, false, Subject.Name, Subject.Host);
  TakeNoteHostError();
}

void LogErrorShown(uint16_t code, std::string_view text, std::string_view dosName) {
  if (!ActionLogOpen()) return;
  LogLine line = StartLogLine("error");
  AddLogNumber(line, "code", code);
  AddLogText(line, "text", text);
  if (!dosName.empty()) {
    std::string name;
    std::string host;
    NamesForLog(dosName, true, name, host);
    AddNames(line, "name", name, host);
  } else if (!Subject.Name.empty()) {
    AddNames(line, "name", Subject.Name, Subject.Host);
  }
  AddLogHostError(line, TakeNoteHostError());
  WriteLogLine(line);
}
