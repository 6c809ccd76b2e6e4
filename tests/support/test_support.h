// SPDX-License-Identifier: MIT
// Shared helpers of the tests: a headless console, fixture directories and
// runs of the kavrol binary.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console_start.h"

// A fresh headless console with the key script.
void StartHeadless(std::string_view keys = "", bool colour = true);

// Tones and waits of the console log, in order.
struct Sound {
  unsigned Hertz;
  unsigned Milliseconds;
  bool operator==(const Sound&) const = default;
};
std::vector<Sound> LoggedTones();
std::vector<unsigned> LoggedWaits();

// A unique directory under the system temp dir, removed by its destructor.
struct TempDir {
  std::string Path;
  explicit TempDir(std::string_view name = "kavrol");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(std::string_view relative) const { return Path + "/" + std::string(relative); }
};

// Writes a file (making its directories), and makes directories.
void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);

// A run of the built program.
struct KavrolRun {
  int ExitCode = -1;       // the exit status, or 128 + signal
  std::string Stdout;
  std::string Stderr;
  std::string Screen;      // the --screen file, 25 rows
};
// Runs kavrol with the arguments (--screen is added); waits at most
// timeoutSeconds, then kills it.
KavrolRun RunKavrol(const std::vector<std::string>& arguments, int timeoutSeconds = 60);
// Waits for a started kavrol (killed after the timeout) and reads what it
// left in its output, error and screen files.
KavrolRun WaitForKavrol(pid_t child, int timeoutSeconds, const std::string& outFile, const std::string& errFile,
                        const std::string& screenFile);
// Row n (from 1) of a screen dump.
std::string ScreenRow(const std::string& screen, int row);

// Generates the locale INPUT.CHARMAP (en_US.ISO-8859-1, tr_TR.ISO-8859-9)
// into the directory with localedef, for a run with LOCPATH set to it;
// false with the reason when this machine cannot.
bool MakeLocale(const std::string& directory, const std::string& input, const std::string& charmap,
                std::string& reason);
inline constexpr const char* Latin1LocaleName = "en_US.ISO-8859-1";
inline bool MakeLatin1Locale(const std::string& directory, std::string& reason) {
  return MakeLocale(directory, "en_US", "ISO-8859-1", reason);
}

