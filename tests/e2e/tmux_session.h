// SPDX-License-Identifier: MIT
// A real terminal for end-to-end tests: the program runs in a tmux pane of
// 80 x 25 on a private tmux server; keys go in with send-keys and the screen
// comes back with capture-pane.
#pragma once

#include <string>
#include <vector>

struct TmuxSession {
  std::string Socket;   // the private server's socket name
  bool Started = false;
};

// Whether tmux can be used here (installed and able to start a server).
bool TmuxAvailable();
// Starts a shell (bash without rc files, a plain prompt "$ ") in a pane of
// the given size with the environment given as NAME=VALUE words.
bool StartTmuxShell(TmuxSession& session, const std::vector<std::string>& environment,
                    int columns = 80, int rows = 25);
void StopTmux(TmuxSession& session);

// Stops the session when the test leaves its scope, however it leaves.
struct TmuxGuard {
  TmuxSession& Session;
  ~TmuxGuard() { StopTmux(Session); }
};

// Starts kavrol (--quiet, then the arguments, each shell-quoted) from the
// pane's shell, which prints "rc=" and its exit code afterwards; true once
// the title screen shows.
bool StartKavrolInShell(TmuxSession& session, const std::vector<std::string>& arguments);
// The same with another program that takes kavrol's arguments after its own
// words (the program's path first).
bool StartProgramInShell(TmuxSession& session, const std::vector<std::string>& program,
                         const std::vector<std::string>& arguments);
// Types the text literally (send-keys -l), or named tmux keys (Enter, Escape,
// Right, C-c, ...).
void TypeText(TmuxSession& session, const std::string& text);
void PressKeys(TmuxSession& session, const std::vector<std::string>& keys);
// The pane's rows as text; with escapes when `styled` (capture-pane -e).
std::string CapturePane(TmuxSession& session, bool styled = false);
std::string PaneRow(TmuxSession& session, int row);  // row from 1, trailing blanks removed
// The characters of a row from a column (both from 1), `length` of them,
// counting characters rather than bytes.
std::string PaneTextAt(TmuxSession& session, int row, int column, int length);
// Waits until the pane shows the text; false after the timeout.
bool WaitForText(TmuxSession& session, const std::string& text, int timeoutMs = 10000);
bool WaitForRow(TmuxSession& session, int row, const std::string& text, int timeoutMs = 10000);
// Copies every byte the pane's program writes to the file from now on
// (pipe-pane -O), as the terminal receives it.
void RecordPaneOutput(TmuxSession& session, const std::string& file);
// Resizes the window.
void ResizePane(TmuxSession& session, int columns, int rows);
// "1" when the pane's cursor is visible.
std::string CursorFlag(TmuxSession& session);
// The process id of the pane's shell.
std::string PaneShellPid(TmuxSession& session);
// Sends the signal (TERM, HUP, ...) to the kavrol started by the pane's
// shell; true when one was found.
bool SignalPaneProgram(TmuxSession& session, const std::string& signal);
// Shell-quotes a word.
std::string ShellQuote(const std::string& word);
