// SPDX-License-Identifier: MIT
#include "platform/base/action_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

struct ActionLogState {
  int Fd = -1;
  std::string Path;
  int WriteError = 0;      // the first failed write's errno, 0 while all went
  bool Reported = false;   // its report on standard error is out
  bool Removed = false;    // the file was gone from its directory at the end
};
ActionLogState Log;
std::atomic<int> LastHostError{0};

std::string LocalTimeNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  std::string text(stamp, length);
  char millis[24];
  std::snprintf(millis, sizeof millis, ".%03ld", now.tv_nsec / 1000000);
  text += millis;
  // +hhmm as +hh:mm.
  char offset[12];
  if (std::strlen(zone) == 5) {
    std::snprintf(offset, sizeof offset, "%.3s:%s", zone, zone + 3);
  } else {
    std::snprintf(offset, sizeof offset, "%s", zone);
  }
  text += offset;
  return text;
}

std::string Base64(std::string_view bytes) {
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t at = 0;
  while (at + 3 <= bytes.size()) {
    uint32_t group = (static_cast<uint8_t>(bytes[at]) << 16) | (static_cast<uint8_t>(bytes[at + 1]) << 8) |
                     static_cast<uint8_t>(bytes[at + 2]);
    out += Letters[(group >> 18) & 63];
    out += Letters[(group >> 12) & 63];
    out += Letters[(group >> 6) & 63];
    out += Letters[group & 63];
    at += 3;
  }
  size_t rest = bytes.size() - at;
  if (rest > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) << 16);
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1]) << 8);
    out += Letters[(group >> 18) & 63];
    out += Letters[(group >> 12) & 63];
    out += rest == 2 ? Letters[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void AddMember(LogLine& line, std::string_view key, std::string_view json) {
  if (!line.Members.empty()) line.Members += ',';
  line.Members += JsonString(key);
  line.Members += ':';
  line.Members += json;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<uint8_t>(text[at]);
    size_t length = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      ++at;
      continue;
    }
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      auto next = static_cast<uint8_t>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    at += length;
  }
  return true;
}

std::string JsonString(std::string_view text) {
  static const char Digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += Digits[byte >> 4];
      out += Digits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

bool OpenActionLog(const std::string& path, std::string& error) {
  ResetActionLog();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) {
    error = "cannot open the log '" + path + "': " + std::strerror(errno);
    return false;
  }
  Log.Fd = fd;
  Log.Path = path;
  return true;
}

bool ActionLogOpen() { return Log.Fd >= 0; }

LogLine StartLogLine(std::string_view action) {
  LogLine line;
  if (Log.Fd < 0) return line;
  AddMember(line, "time", JsonString(LocalTimeNow()));
  AddMember(line, "action", JsonString(action));
  return line;
}

void AddLogText(LogLine& line, std::string_view key, std::string_view text) {
  if (Log.Fd < 0) return;
  if (IsValidUtf8(text)) {
    AddMember(line, key, JsonString(text));
  } else {
    AddMember(line, std::string(key) + "_base64", JsonString(Base64(text)));
  }
}

void AddLogNumber(LogLine& line, std::string_view key, int64_t value) {
  if (Log.Fd < 0) return;
  AddMember(line, key, std::to_string(value));
}

void AddLogFlag(LogLine& line, std::string_view key, bool value) {
  if (Log.Fd < 0) return;
  AddMember(line, key, value ? "true" : "false");
}

void AddLogJson(LogLine& line, std::string_view key, std::string_view json) {
  if (Log.Fd < 0) return;
  AddMember(line, key, json);
}

void AddLogHostError(LogLine& line, int hostError) {
  if (Log.Fd < 0 || hostError == 0) return;
  const char* name = strerrorname_np(hostError);
  char unnamed[24];
  std::snprintf(unnamed, sizeof unnamed, "E%d", hostError);
  AddMember(line, "errno", JsonString(name != nullptr ? name : unnamed));
  AddMember(line, "errno_number", std::to_string(hostError));
  AddMember(line, "errno_text", JsonString(std::strerror(hostError)));
}

void WriteLogLine(const LogLine& line) {
  if (Log.Fd < 0 || line.Members.empty()) return;
  std::string text = "{" + line.Members + "}\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(Log.Fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (Log.WriteError == 0) Log.WriteError = wrote < 0 ? errno : ENOSPC;
      return;
    }
    done += static_cast<size_t>(wrote);
  }
}

void NoteHostError(int hostError) { LastHostError.store(hostError, std::memory_order_relaxed); }

int TakeNoteHostError() { return LastHostError.exchange(0, std::memory_order_relaxed); }

void EndActionLog(int exitCode) {
  if (Log.Fd < 0) return;
  LogLine line = StartLogLine("end");
  AddLogNumber(line, "exit_code", exitCode);
  WriteLogLine(line);
  struct stat status {};
  if (fstat(Log.Fd, &status) == 0 && status.st_nlink == 0) Log.Removed = true;
  if (close(Log.Fd) != 0 && Log.WriteError == 0 && errno != EINTR) Log.WriteError = errno;
  Log.Fd = -1;
}

void ReportActionLogFailure() {
  if (Log.Reported || (Log.WriteError == 0 && !Log.Removed)) return;
  Log.Reported = true;
  std::string shown;
  for (char c : Log.Path) shown += static_cast<uint8_t>(c) < 0x20 || c == 0x7F ? '?' : c;
  std::string message = "kavrol: the log '" + shown + "' ";
  if (Log.WriteError != 0) {
    message += std::string("could not be written (") + std::strerror(Log.WriteError) +
               "); its lines from then on are lost\n";
  } else {
    message += "was removed during the run; its lines are lost\n";
  }
  std::fputs(message.c_str(), stderr);
}

void ResetActionLog() {
  if (Log.Fd >= 0) close(Log.Fd);
  Log = ActionLogState{};
  LastHostError.store(0, std::memory_order_relaxed);
}
