// SPDX-License-Identifier: MIT
// Texts fitted to the cells of a screen field: counts that have grown wider
// than the field they were laid out for, and paths longer than their field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// The first of the texts that fits `width` cells; when none does, the last
// one cut to the width.
std::string FirstThatFits(std::initializer_list<std::string> texts, size_t width);

// A text that starts at `column` and must end by `lastColumn`: the column
// it is written at, moved left when the text would run past lastColumn but
// never before `firstColumn`; the text is cut to what then fits.
int FitColumn(std::string& text, int column, int firstColumn, int lastColumn);

// A path shown in a field of `width` characters: whole when it fits, else
// "..." and its end, so that the directory's own name stays visible.
std::string PathTail(const std::string& text, size_t width);

// `count` blanks (at most a screen row's 80; more give 80), for clearing a
// field without building a text.
std::string_view Blanks(size_t count);

// Appends the number in decimal, without leading blanks (as std::to_string
// gives it).
void AppendNumber(std::string& text, int64_t value);
