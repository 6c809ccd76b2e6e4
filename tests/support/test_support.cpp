// SPDX-License-Identifier: MIT
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Gives tests their surroundings: a scripted console and its log, temporary directories, file
// access, runs of the built program and generated locales. Each TempDir enters a process-wide
// list, so its tree is removed either by the destructor or by an exit handler. RunKavrol spawns
// the program with its streams sent to files in such a directory, and WaitForKavrol reads them
// back once the child has ended. ScreenRow then picks single lines from the screen text.
extern char** environ;

void StartHeadless(std::string_view keys, bool colour) {
  ConsoleOptions options;
  options.Headless = true;
  options.Colour = colour;
  options.Keys = std::string(keys);
  StartConsole(options);
}

// Filters the log by kind and keeps its order: tone 440/100, wait 50, tone 880/100 gives two
// sounds, and LoggedWaits gives just 50.
std::vector<Sound> LoggedTones() {
  std::vector<Sound> tones;
  for (const ConsoleEvent& event : ConsoleEvents()) {
    if (event.What == ConsoleEvent::Tone) tones.push_back({event.Hertz, event.Milliseconds});
  }
  return tones;
}

std::vector<unsigned> LoggedWaits() {
  std::vector<unsigned> waits;
  for (const ConsoleEvent& event : ConsoleEvents()) {
    if (event.What == ConsoleEvent::Wait) waits.push_back(event.Milliseconds);
  }
  return waits;
}

namespace {

void RemoveTempTree(const std::string& path) {
  std::error_code error;
  // Read-only directories inside the fixture must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The rights are added before increment steps into the directory, so a locked one can still be
    // entered. is_directory follows links, hence the symlink test: without it, a link would change
    // the rights of a directory outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  // Errors go into the error code because this runs in destructors and at exit, where an exception
  // would end the program. Symlinks are removed themselves, not their targets.
  std::filesystem::remove_all(path, error);
}

// The temporary directories alive in this process, by the process that made
// them. A test that ends the program through exit (a death test's child)
// never runs their destructors: the exit removes those that the exiting
// process made, and none of a parent's that a forked child inherited.
struct LiveTempDir {
  const TempDir* Dir;
  pid_t Maker;
};

std::vector<LiveTempDir>& LiveTempDirs() {
  // Allocated and never deleted, so the list is still there for the exit handler and for
  // destructors of static objects, whatever order they run in.
  static auto* live = new std::vector<LiveTempDir>;
  return *live;
}

void RemoveLiveTempDirs() {
  for (const LiveTempDir& live : LiveTempDirs()) {
    if (live.Maker == getpid()) RemoveTempTree(live.Dir->Path);
  }
  LiveTempDirs().clear();
}

}  // namespace

TempDir::TempDir(std::string_view name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  Path = pattern;
  // The static initializer registers the handler once, with the first TempDir; a forked child
  // inherits the registration.
  static bool hooked = std::atexit(RemoveLiveTempDirs) == 0;
  (void)hooked;
  LiveTempDirs().push_back({this, getpid()});
}

TempDir::~TempDir() {
  std::vector<LiveTempDir>& live = LiveTempDirs();
  // The entry goes before the object does, or the exit handler would follow a dangling pointer.
  for (auto it = live.begin(); it != live.end(); ++it) {
    if (it->Dir == this) {
      live.erase(it);
      break;
    }
  }
  RemoveTempTree(Path);
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void WriteFile(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers can
// read logs that were never written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

KavrolRun RunKavrol(const std::vector<std::string>& arguments, int timeoutSeconds) {
  TempDir scratch("kavrol-run");
  std::string screenFile = scratch / "screen.txt";
  std::string outFile = scratch / "stdout.txt";
  std::string errFile = scratch / "stderr.txt";
  std::vector<std::string> all = {KAVROL_BINARY, "--screen", screenFile};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must not change from here until the spawn.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  KavrolRun run;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    // The default ExitCode of -1 marks a program that never started.
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  return WaitForKavrol(child, timeoutSeconds, outFile, errFile, screenFile);
}

// The child must belong to this process and not be reaped yet, as the loop ends early only when
// waitpid returns its pid.
KavrolRun WaitForKavrol(pid_t child, int timeoutSeconds, const std::string& outFile, const std::string& errFile,
                        const std::string& screenFile) {
  KavrolRun run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // A blocking wait, so the child is gone and its status is set before the files are read.
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An exit with 3 gives 3; a child killed at the timeout by SIGKILL, signal 9, gives 137.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Stdout = ReadFile(outFile);
  run.Stderr = ReadFile(errFile);
  run.Screen = ReadFile(screenFile);
  return run;
}

std::string ScreenRow(const std::string& screen, int row) {
  std::istringstream lines(screen);
  std::string line;
  // For "a\nb\n", row 2 gives "b"; row 3, like row 0, matches nothing and gives an empty string.
  for (int at = 1; std::getline(lines, line); ++at) {
    if (at == row) return line;
  }
  return {};
}

bool MakeLocale(const std::string& directory, const std::string& input, const std::string& charmap,
                std::string& reason) {
  if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
    reason = "no localedef here (package locales)";
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  std::string name = input + "." + charmap;
  // The slash in the target makes localedef write a directory there instead of adding to the
  // system's locale archive.
  std::string target = directory + "/" + name;
  std::string command = "localedef -i " + input + " -f " + charmap + " '" + target + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // Success is judged by the file, since localedef can return non-zero for mere warnings after
  // writing the locale. The status in the reason is the raw one from system, where exit code 1
  // shows as 256.
  if (!std::filesystem::exists(target + "/LC_CTYPE")) {
    reason = "localedef could not build " + name + " (status " + std::to_string(status) +
             "; are the sources of " + input + " and " + charmap + " installed?)";
    return false;
  }
  return true;
}
