// SPDX-License-Identifier: MIT
// The stack of framed pop-up windows and the four standard geometries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "screen/direct_video.h"

struct PopupWindow {
  PopupWindow* Next;     // the pop-up beneath; nullptr for the lowest
  TextState SavedState;  // in force when this one was opened
  uint8_t* Title;        // heap copy: length byte, then the characters
  uint8_t TitleAttribute;
  uint8_t FrameAttribute;
  uint8_t* Image;        // the cells under the whole frame, row after row
  // The whole frame's rectangle. Closing and redrawing use it, so a caller
  // that moved the text window cannot make the image land elsewhere.
  TextRect Frame;
};

struct PopupPlace {
  uint8_t Left;
  uint8_t Top;
  uint8_t Height;
  uint8_t Width;
};

extern PopupWindow* WindowStack;
extern int16_t WindowDepth;
extern std::string PopupTitle;    // at most 65 characters
extern PopupPlace PopupGeometry;

// Start values: an empty stack.
void ResetWindowStack();
// Drops every pop-up without restoring what lay beneath (the title screen
// has just repainted the screen).
void DropWindowStack();

void OpenPopup(int left, int top, int right, int bottom, std::string_view title,
               uint8_t titleAttribute, uint8_t frameAttribute);
void ClosePopup();
void RedrawTopFrame(bool active);
void OpenStandardPopup();
void PopupWide();
void PopupTwoLine();
void PopupSmall();
void PopupMedium();

// Test hook: after `allocations` more successful pop-up allocations (record,
// title copy or image) the next one fails as if the heap were exhausted,
// which ends the run through the strict check with code 8. A negative count
// (the start value) never fails.
void SetPopupAllocationLimit(int allocations);
