// SPDX-License-Identifier: MIT
// The run's log of what it does on the host (--log FILE): one JSON object a
// line, each written by one append and so on the disk's way as it happens.
// The schema is in the man page (docs/kavrol.1, section LOG).
//
// Every line starts with "time" (local, ISO 8601 with milliseconds and the
// offset) and "action". A text whose bytes are valid UTF-8 is a JSON
// string under its key; any other is its bytes in base64 under the key
// with "_base64" appended, so that a reader always gets the exact bytes.
//
// Without an open log every call does nothing. A log that cannot be written
// stops nothing: the first failure is kept and reported once on standard
// error when the run ends, as is a log file that was removed during the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One line being put together: its members, without the braces.
struct LogLine {
  std::string Members;
};

// Opens FILE for appending (created when missing, for the owner and the
// group to read); false with `error` when it cannot be opened.
bool OpenActionLog(const std::string& path, std::string& error);
bool ActionLogOpen();

// A line with its "time" and "action".
LogLine StartLogLine(std::string_view action);
void AddLogText(LogLine& line, std::string_view key, std::string_view text);
void AddLogNumber(LogLine& line, std::string_view key, int64_t value);
void AddLogFlag(LogLine& line, std::string_view key, bool value);
// A member whose value is JSON already (an array or an object).
void AddLogJson(LogLine& line, std::string_view key, std::string_view json);
// "errno" (the name, as "EACCES"), "errno_number" and "errno_text" (the
// host's message); nothing for 0.
void AddLogHostError(LogLine& line, int hostError);
// The text as a JSON string ("..." with escapes); it must be valid UTF-8.
std::string JsonString(std::string_view text);
bool IsValidUtf8(std::string_view text);
// Writes the line (one write of the whole line and its line feed).
void WriteLogLine(const LogLine& line);

// The host error of the last failed host call that the file services turned
// into a DOS code (0 for none since it was last taken). Safe from any
// thread.
void NoteHostError(int hostError);
int TakeNoteHostError();

// The run's end: the "end" line with the exit code, the file closed, and a
// failure to write it reported on standard error (once). The ways out call
// it; nothing after it is logged.
void EndActionLog(int exitCode);
// Reports the log's failure on standard error, when there was one and it
// was not reported yet (the ways out call it once the terminal is back).
void ReportActionLogFailure();
// Closes the log without an end line and forgets it (for a fresh start).
void ResetActionLog();
