// SPDX-License-Identifier: MIT
#include "e2e/tmux_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

// Drives a shell in a detached tmux pane by running command lines through popen and reading back
// what they print. StartTmuxShell must come first, since it fills in the socket name with which
// the other calls reach the private server. Typing does not wait for the program, so tests follow
// it with WaitForText or WaitForRow, which capture the screen again and again until the text shows
// or time runs out. RunCommand leaves the status alone when popen fails, which is why callers
// start it at -1.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string Tmux(const TmuxSession& session, const std::string& arguments, int* status = nullptr) {
  return RunCommand("tmux -u -f /dev/null -L " + session.Socket + " " + arguments + " 2>&1", status);
}

}  // namespace

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool TmuxAvailable() {
  int status = -1;
  RunCommand("command -v tmux >/dev/null 2>&1", &status);
  return status == 0;
}

bool StartTmuxShell(TmuxSession& session, const std::vector<std::string>& environment, int columns,
                    int rows) {
  static int counter = 0;
  // The process id separates test programs running at the same time, the counter the sessions
  // within one program.
  session.Socket = "kavrol-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  std::string command = "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp TERM=xterm-256color LANG=C.UTF-8";
  // Quoted for the shell that tmux starts; the whole command is quoted once more below for popen's
  // shell. In env a later assignment wins, so these words can replace the defaults, but not PS1.
  for (const std::string& word : environment) command += " " + ShellQuote(word);
  command += " PS1='$ ' bash --norc --noprofile";
  int status = -1;
  Tmux(session,
       "new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
           ShellQuote(command),
       &status);
  if (status != 0) return false;
  Tmux(session, "set-option -g status off");
  Tmux(session, "set-window-option -g aggressive-resize off");
  Tmux(session, "resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  // Set before the wait, so that StopTmux still ends the server when the prompt never shows.
  session.Started = true;
  return WaitForText(session, "$", 5000);
}

void StopTmux(TmuxSession& session) {
  if (!session.Started) return;
  Tmux(session, "kill-server");
  session.Started = false;
}

bool StartKavrolInShell(TmuxSession& session, const std::vector<std::string>& arguments) {
  return StartProgramInShell(session, {KAVROL_BINARY}, arguments);
}

bool StartProgramInShell(TmuxSession& session, const std::vector<std::string>& program,
                         const std::vector<std::string>& arguments) {
  std::string command;
  for (const std::string& word : program) command += ShellQuote(word) + " ";
  command += "--quiet";
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  // The typed line itself puts "rc=$?" on the screen, so only "rc=" followed by a number is the
  // program's result.
  TypeText(session, command + "; echo rc=$?");
  PressKeys(session, {"Enter"});
  return WaitForText(session, "Press Any Key to Continue");
}

void TypeText(TmuxSession& session, const std::string& text) {
  Tmux(session, "send-keys -t main -l " + ShellQuote(text));
}

void PressKeys(TmuxSession& session, const std::vector<std::string>& keys) {
  std::string words;
  // The key names reach popen's shell unquoted, so they must hold no characters special to it.
  for (const std::string& key : keys) words += " " + key;
  Tmux(session, "send-keys -t main" + words);
}

std::string CapturePane(TmuxSession& session, bool styled) {
  // -N keeps trailing blanks, so a row's text is not cut short; PaneRow strips them itself.
  return Tmux(session, std::string("capture-pane -p -N -t main") + (styled ? " -e" : ""));
}

std::string PaneRow(TmuxSession& session, int row) {
  std::istringstream lines(CapturePane(session));
  std::string line;
  for (int at = 1; std::getline(lines, line); ++at) {
    if (at == row) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line;
    }
  }
  return {};
}

bool WaitForText(TmuxSession& session, const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (CapturePane(session).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool WaitForRow(TmuxSession& session, int row, const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // PaneRow has dropped the trailing blanks, so a text that ends in a blank is not found at the
    // row's end.
    if (PaneRow(session, row).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void RecordPaneOutput(TmuxSession& session, const std::string& file) {
  // The inner quotes are for the shell that runs cat, the outer ones for popen's shell.
  Tmux(session, "pipe-pane -O -t main " + ShellQuote("cat > " + ShellQuote(file)));
}

void ResizePane(TmuxSession& session, int columns, int rows) {
  Tmux(session, "resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::string CursorFlag(TmuxSession& session) {
  std::string flag = Tmux(session, "display-message -p -t main '#{cursor_flag}'");
  while (!flag.empty() && (flag.back() == '\n' || flag.back() == ' ')) flag.pop_back();
  return flag;
}

std::string PaneShellPid(TmuxSession& session) {
  std::string pid = Tmux(session, "display-message -p -t main '#{pane_pid}'");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid;
}

bool SignalPaneProgram(TmuxSession& session, const std::string& signal) {
  int status = -1;
  // -P limits the match to direct children of this pane's shell and -x to the exact name, so a
  // kavrol running elsewhere gets no signal.
  RunCommand("pkill -" + signal + " -P " + PaneShellPid(session) + " -x kavrol", &status);
  return status == 0;
}

std::string PaneTextAt(TmuxSession& session, int row, int column, int length) {
  std::istringstream lines(CapturePane(session));
  std::string line;
  for (int at = 1; at <= row && std::getline(lines, line); ++at) {
  }
  // Walk the UTF-8 characters to the column.
  std::string out;
  int character = 0;
  for (size_t i = 0; i < line.size();) {
    auto lead = static_cast<unsigned char>(line[i]);
    // The lead byte gives the character's length: E2h, as in a box-drawing character, means three
    // bytes, which count as one character.
    size_t width = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    ++character;
    if (character >= column && character < column + length) out += line.substr(i, width);
    i += width;
  }
  while (static_cast<int>(out.size()) < length && character < column + length - 1) {
    out += ' ';
    ++character;
  }
  return out;
}
