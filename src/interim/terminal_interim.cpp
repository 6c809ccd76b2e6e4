/*
 * Weak terminal functions that report no terminal, colour or key and draw nothing; ordinary
 * definitions override them at link time.
 */
#include "platform/terminal_display.h"

[[gnu::weak]] bool StartTerminal() { return false; }
[[gnu::weak]] void StopTerminal() {}
[[gnu::weak]] bool TerminalHasColour() { return false; }
[[gnu::weak]] void ShowCells(const uint8_t*, int, int, bool, bool) {}
[[gnu::weak]] int ReadTerminalKey(KeyEvent&, int) { return 0; }
[[gnu::weak]] void RingTerminalBell() {}
// Passes the colour number through unchanged.
[[gnu::weak]] int PcColourToTerminal(int pcColour) { return pcColour; }
[[gnu::weak]] TerminalLook LookOfAttribute(uint8_t, int, bool) { return {}; }
