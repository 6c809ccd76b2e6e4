// SPDX-License-Identifier: MIT
// The stack of framed pop-up windows.
//
// A pop-up saves the cells under its frame and the text state of the moment
// it opens, and puts both back when it closes. The top pop-up has the double
// frame with its title in the title colour; those beneath it show a single
// frame with the title in the frame colour.
#include "screen/popup_windows.h"

#include <cstring>
#include <new>

#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"

PopupWindow* WindowStack = nullptr;
int16_t WindowDepth = 0;
std::string PopupTitle;
PopupPlace PopupGeometry = {0, 0, 0, 0};

namespace {

constexpr size_t MaxTitleLength = 63;
constexpr uint8_t StandardTitleAttribute = 15;  // white on black
constexpr uint8_t StandardFrameAttribute = 12;  // light red on black
constexpr uint8_t StandardTextAttribute = 14;   // yellow on black

constexpr PopupPlace WideGeometry = {2, 7, 3, 77};
constexpr PopupPlace TwoLineGeometry = {3, 10, 4, 75};
constexpr PopupPlace SmallGeometry = {20, 10, 3, 40};
constexpr PopupPlace MediumGeometry = {13, 9, 3, 55};

int AllocationsLeft = -1;

// Whether the heap may give the next allocation (the test hook).
bool AllocationAllowed() {
  if (AllocationsLeft < 0) return true;
  if (AllocationsLeft == 0) return false;
  --AllocationsLeft;
  return true;
}

// A pop-up that cannot get its memory ends the run as a failed strict
// check with the DOS code for insufficient memory.
[[noreturn]] void FailAllocation() { FailStrict(DosInsufficientMemory); }

PopupWindow* AllocateRecord() {
  PopupWindow* record = AllocationAllowed() ? new (std::nothrow) PopupWindow{} : nullptr;
  if (record == nullptr) FailAllocation();
  return record;
}

uint8_t* AllocateBytes(size_t bytes) {
  uint8_t* block = AllocationAllowed() ? new (std::nothrow) uint8_t[bytes] : nullptr;
  if (block == nullptr) FailAllocation();
  return block;
}

std::string_view TitleOf(const PopupWindow& window) {
  if (window.Title == nullptr) return {};
  return {reinterpret_cast<const char*>(window.Title + 1), window.Title[0]};
}

void FreeRecord(PopupWindow* window) {
  delete[] window->Image;
  delete[] window->Title;
  delete window;
}

void OpenGeometry(const PopupPlace& place) {
  PopupGeometry = place;
  OpenStandardPopup();
}

}  // namespace

void SetPopupAllocationLimit(int allocations) { AllocationsLeft = allocations; }

void DropWindowStack() {
  while (WindowStack != nullptr) {
    PopupWindow* next = WindowStack->Next;
    FreeRecord(WindowStack);
    WindowStack = next;
  }
  WindowDepth = 0;
}

void ResetWindowStack() {
  DropWindowStack();
  PopupTitle.clear();
  PopupGeometry = {0, 0, 0, 0};
  AllocationsLeft = -1;
}

void RedrawTopFrame(bool active) {
  if (WindowStack == nullptr) return;
  const PopupWindow& top = *WindowStack;
  // The frame is drawn on the recorded frame rectangle; the text window and
  // the cursor are as they were afterwards (the same as growing the
  // interior and framing it again, for a caller that keeps to the interior).
  TextRect window = TextWindow;
  TextWindow = top.Frame;
  if (active) {
    FrameWindow(TitleOf(top), DoubleFrame, top.TitleAttribute, top.FrameAttribute);
  } else {
    FrameWindow(TitleOf(top), SingleFrame, top.FrameAttribute, top.FrameAttribute);
  }
  TextWindow = window;
}

void OpenPopup(int left, int top, int right, int bottom, std::string_view title,
               uint8_t titleAttribute, uint8_t frameAttribute) {
  title = title.substr(0, MaxTitleLength);
  RedrawTopFrame(false);

  PopupWindow* window = AllocateRecord();
  window->Next = WindowStack;
  SaveTextState(window->SavedState);

  window->Title = AllocateBytes(title.size() + 1);
  window->Title[0] = static_cast<uint8_t>(title.size());
  std::memcpy(window->Title + 1, title.data(), title.size());
  window->TitleAttribute = titleAttribute;
  window->FrameAttribute = frameAttribute;

  SetTextWindow(left, top, right, bottom);
  window->Frame = TextWindow;
  window->Image = AllocateBytes(WindowImageSize());
  SaveWindowImage(window->Image);

  FrameWindow(title, DoubleFrame, titleAttribute, frameAttribute);
  WindowStack = window;
  ++WindowDepth;
}

void ClosePopup() {
  if (WindowStack == nullptr) return;
  PopupWindow* window = WindowStack;
  TextWindow = window->Frame;
  RestoreWindowImage(window->Image);
  RestoreTextState(window->SavedState);
  WindowStack = window->Next;
  FreeRecord(window);
  RedrawTopFrame(true);
  --WindowDepth;
}

void OpenStandardPopup() {
  int left = PopupGeometry.Left;
  int top = PopupGeometry.Top;
  OpenPopup(left, top, left + PopupGeometry.Width - 1, top + PopupGeometry.Height - 1, PopupTitle,
            StandardTitleAttribute, StandardFrameAttribute);
  TextAttribute = StandardTextAttribute;
  ClearWindow();
}

void PopupWide() { OpenGeometry(WideGeometry); }
void PopupTwoLine() { OpenGeometry(TwoLineGeometry); }
void PopupSmall() { OpenGeometry(SmallGeometry); }
void PopupMedium() { OpenGeometry(MediumGeometry); }
