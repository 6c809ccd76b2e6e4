/*
 * Provides weak screen, pop-up and keyboard definitions that draw nothing, each giving way to an
 * ordinary definition at link time. Opening and closing pop-ups only moves the WindowDepth
 * counter, and WindowStack stays null. The key prompt answers Esc without waiting, so key loops
 * come to an end.
 */
#include "screen/direct_video.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"

// A const object at namespace scope is local to its file by default; extern gives it the external
// linkage that a weak symbol needs.
[[gnu::weak]] extern const FrameChars SingleFrame = {218, 196, 191, 179, 179, 192, 196, 217};
[[gnu::weak]] extern const FrameChars DoubleFrame = {201, 205, 187, 186, 186, 200, 205, 188};
[[gnu::weak]] void PutString(int, int, std::string_view, uint8_t) {}
[[gnu::weak]] void PutChars(int, int, uint8_t, uint8_t, uint8_t) {}
[[gnu::weak]] void SaveWindowImage(uint8_t*) {}
[[gnu::weak]] void RestoreWindowImage(const uint8_t*) {}
[[gnu::weak]] uint16_t WindowImageSize() { return 0; }
[[gnu::weak]] void FrameWindow(std::string_view, const FrameChars&, uint8_t, uint8_t) {}
[[gnu::weak]] void UnframeWindow() {}
[[gnu::weak]] void SaveTextState(TextState&) {}
[[gnu::weak]] void RestoreTextState(const TextState&) {}
[[gnu::weak]] PopupWindow* WindowStack = nullptr;
[[gnu::weak]] int16_t WindowDepth = 0;
[[gnu::weak]] std::string PopupTitle;
[[gnu::weak]] PopupPlace PopupGeometry = {0, 0, 0, 0};
[[gnu::weak]] void ResetWindowStack() {}
[[gnu::weak]] void DropWindowStack() {}
[[gnu::weak]] void OpenPopup(int, int, int, int, std::string_view, uint8_t, uint8_t) { ++WindowDepth; }
[[gnu::weak]] void ClosePopup() {
  // Stops at zero, so a close without a matching open does not make the depth negative.
  if (WindowDepth > 0) --WindowDepth;
}
[[gnu::weak]] void RedrawTopFrame(bool) {}
[[gnu::weak]] void OpenStandardPopup() { ++WindowDepth; }
[[gnu::weak]] void PopupWide() { ++WindowDepth; }
[[gnu::weak]] void PopupTwoLine() { ++WindowDepth; }
[[gnu::weak]] void PopupSmall() { ++WindowDepth; }
[[gnu::weak]] void PopupMedium() { ++WindowDepth; }
[[gnu::weak]] PanelSpec Panel = {0, 0, 0, 0, 0, 0, 0};
[[gnu::weak]] void DrawPanel(PanelSpec) {}
[[gnu::weak]] void ShowMessage(std::string_view) {}
[[gnu::weak]] void CentreText(std::string_view) {}
[[gnu::weak]] void BlankLines(uint8_t) {}
[[gnu::weak]] std::string KeySet;
[[gnu::weak]] uint8_t KeyChar = 0;
[[gnu::weak]] uint8_t KeyExt = 0;
[[gnu::weak]] void ResetKeyPrompt() {}
// Ignores the allowed keys and returns 27, the code of Esc, with no extended code. Loops such as
// those in BrowseSource and PickTargetDir thus finish on their first pass.
[[gnu::weak]] void KeyPrompt(std::string_view, uint8_t& key, uint8_t& ext) {
  key = 27;
  ext = 0;
}
