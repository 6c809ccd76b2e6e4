/*
 * Gives the directory scan, list, tagging and picker functions weak definitions that do nothing,
 * so that an ordinary definition with the same signature takes their place at link time.
 */
#include "dirtables/drive_scan.h"
#include "dirtables/list_browser.h"
#include "dirtables/tag_all.h"
#include "dirtables/target_picker.h"

[[gnu::weak]] void ScanDrive(const std::string&, ListSide) {}
[[gnu::weak]] void DrawListPanel(ListSide) {}
[[gnu::weak]] void ShowEntryCount(ListSide) {}
[[gnu::weak]] void ShowPage(ListSide, uint8_t) {}
[[gnu::weak]] void SelectListWindow(ListSide) {}
// False means the key was not handled, so callers go on to their own key handling.
[[gnu::weak]] bool MovePointer(ListSide, uint8_t, int&) { return false; }
[[gnu::weak]] void ShowMarkedCount() {}
[[gnu::weak]] void BrowseSource(BrowseMode) {}
[[gnu::weak]] void UntagAncestors(int) {}
[[gnu::weak]] void TagDescendants(int) {}
[[gnu::weak]] void PickTargetDir() {}
[[gnu::weak]] void ShowTargetLine(const std::string&) {}
[[gnu::weak]] void TagAll() {}
[[gnu::weak]] void UntagAll() {}
