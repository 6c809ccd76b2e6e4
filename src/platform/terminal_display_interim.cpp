// Interim definitions until the terminal backend lands: no terminal can be
// started. Delete this file when terminal_display.cpp defines these.
#include "platform/terminal_display.h"

bool StartTerminal() { return false; }
void StopTerminal() {}
bool TerminalHasColour() { return false; }
void ShowCells(const uint8_t*, int, int, bool, bool) {}
int ReadTerminalKey(KeyEvent&, int) { return 0; }
void RingTerminalBell() {}
int PcColourToTerminal(int pcColour) { return pcColour; }
TerminalLook LookOfAttribute(uint8_t, int, bool) { return {}; }
