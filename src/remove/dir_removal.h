#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Deletes the tagged source directories, deepest first, with all their
// files, after two confirmations; rescans the source drive afterwards.
void RemoveTaggedDirs();

// The pieces of the removal's display.
//
// What fits a field of `width` cells: the text itself, or "..." and its end,
// so that a path keeps its last directory's name in sight.
std::string FitToField(std::string_view text, size_t width);
// The directory pop-up: its window cleared and the path centred, fitted to
// the window less one cell each side.
void ShowRemovalPath(std::string_view path);
// The file pop-up's row: the name in yellow from column 2, then for each of
// the read-only, hidden and system bits that is set its note in white from
// column 16, so that the last one stays. True when a note was shown: the
// file's attributes are to be converted before it is deleted.
bool ShowDeletedFile(std::string_view name, uint8_t attributes);
