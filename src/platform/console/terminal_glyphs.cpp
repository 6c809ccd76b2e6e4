// SPDX-License-Identifier: MIT
#include "platform/console/terminal_glyphs.h"

namespace {

// ACS letters (the VT100 line-drawing set).
constexpr char AcsTopLeft = 'l';
constexpr char AcsTopRight = 'k';
constexpr char AcsBottomLeft = 'm';
constexpr char AcsBottomRight = 'j';
// The tees are named for the frame side they sit on, so the arm points inward: C3h, C6h, C7h and
// CCh share this one, whether their strokes are single or double.
constexpr char AcsLeftTee = 't';   // has a line to the right
constexpr char AcsRightTee = 'u';  // has a line to the left
// Its arm points up, as in C1h, while the arm of AcsTopTee points down, as in C2h; swapping the
// two would turn the frames' joints inside out.
constexpr char AcsBottomTee = 'v';
constexpr char AcsTopTee = 'w';
constexpr char AcsHorizontal = 'q';
constexpr char AcsVertical = 'x';
constexpr char AcsCross = 'n';
// The three shades B0h to B2h all use this letter, so their densities differ only in ASCII: '.',
// ':' and '#'.
constexpr char AcsCheckerboard = 'a';
// This is the digit character, not the number 0 that marks an entry without a line set character.
// The half blocks DCh to DFh use it too and so show as full ones.
constexpr char AcsBlock = '0';
constexpr char AcsDegree = 'f';
constexpr char AcsPlusMinus = 'g';
constexpr char AcsBullet = '~';
constexpr char AcsLessEqual = 'y';
constexpr char AcsGreaterEqual = 'z';
constexpr char AcsPi = '{';
constexpr char AcsSterling = '}';
constexpr char AcsDiamond = '`';
constexpr char AcsLeftArrow = ',';
constexpr char AcsRightArrow = '+';
constexpr char AcsUpArrow = '-';
constexpr char AcsDownArrow = '.';

// Bytes 0 to 31: the glyphs of the control codes.
constexpr FallbackGlyph LowGlyphs[32] = {
    {0, ' '},           {0, 'o'},          {0, 'O'},          {0, 'v'},  // blank, faces, heart
    {AcsDiamond, '+'},  {0, '*'},          {0, '*'},          {AcsBullet, 'o'},
    {0, '#'},           {0, 'o'},          {0, '#'},          {0, 'm'},  // 08: bullets, male
    {0, 'f'},           {0, 'd'},          {0, 'd'},          {0, '*'},  // female, notes, sun
    {AcsRightArrow, '>'}, {AcsLeftArrow, '<'}, {0, '|'},      {0, '!'},  // 10: triangles
    {0, 'P'},           {0, 'S'},          {0, '_'},          {0, '|'},  // pilcrow, section
    {AcsUpArrow, '^'},  {AcsDownArrow, 'v'}, {AcsRightArrow, '>'}, {AcsLeftArrow, '<'},
    {0, 'L'},           {0, '-'},          {0, '^'},          {0, 'v'},  // angle, triangles
};

// Bytes 127 to 255.
constexpr FallbackGlyph HighGlyphs[129] = {
    {0, '^'},  // 7F house
    // 80: accented letters
    {0, 'C'}, {0, 'u'}, {0, 'e'}, {0, 'a'}, {0, 'a'}, {0, 'a'}, {0, 'a'}, {0, 'c'},
    {0, 'e'}, {0, 'e'}, {0, 'e'}, {0, 'i'}, {0, 'i'}, {0, 'i'}, {0, 'A'}, {0, 'A'},
    // 90
    {0, 'E'}, {0, 'a'}, {0, 'A'}, {0, 'o'}, {0, 'o'}, {0, 'o'}, {0, 'u'}, {0, 'u'},
    {0, 'y'}, {0, 'O'}, {0, 'U'}, {0, 'c'}, {AcsSterling, 'L'}, {0, 'Y'}, {0, 'P'}, {0, 'f'},
    // A0
    {0, 'a'}, {0, 'i'}, {0, 'o'}, {0, 'u'}, {0, 'n'}, {0, 'N'}, {0, 'a'}, {0, 'o'},
    {0, '?'}, {0, '-'}, {0, '-'}, {0, '%'}, {0, '%'}, {0, '!'}, {0, '<'}, {0, '>'},
    // B0: shades and box drawing
    {AcsCheckerboard, '.'}, {AcsCheckerboard, ':'}, {AcsCheckerboard, '#'}, {AcsVertical, '|'},
    {AcsRightTee, '+'}, {AcsRightTee, '+'}, {AcsRightTee, '+'}, {AcsTopRight, '+'},
    {AcsTopRight, '+'}, {AcsRightTee, '+'}, {AcsVertical, '|'}, {AcsTopRight, '+'},
    {AcsBottomRight, '+'}, {AcsBottomRight, '+'}, {AcsBottomRight, '+'}, {AcsTopRight, '+'},
    // C0
    {AcsBottomLeft, '+'}, {AcsBottomTee, '+'}, {AcsTopTee, '+'}, {AcsLeftTee, '+'},
    {AcsHorizontal, '-'}, {AcsCross, '+'}, {AcsLeftTee, '+'}, {AcsLeftTee, '+'},
    {AcsBottomLeft, '+'}, {AcsTopLeft, '+'}, {AcsBottomTee, '+'}, {AcsTopTee, '+'},
    {AcsLeftTee, '+'}, {AcsHorizontal, '='}, {AcsCross, '+'}, {AcsBottomTee, '+'},
    // D0
    {AcsBottomTee, '+'}, {AcsTopTee, '+'}, {AcsTopTee, '+'}, {AcsBottomLeft, '+'},
    {AcsBottomLeft, '+'}, {AcsTopLeft, '+'}, {AcsTopLeft, '+'}, {AcsCross, '+'},
    {AcsCross, '+'}, {AcsBottomRight, '+'}, {AcsTopLeft, '+'}, {AcsBlock, '#'},
    {AcsBlock, '#'}, {AcsBlock, '#'}, {AcsBlock, '#'}, {AcsBlock, '#'},
    // E0: Greek letters and mathematics
    {0, 'a'}, {0, 'B'}, {0, 'G'}, {AcsPi, 'p'}, {0, 'S'}, {0, 's'}, {0, 'u'}, {0, 't'},
    {0, 'F'}, {0, 'O'}, {0, 'O'}, {0, 'd'}, {0, '8'}, {0, 'f'}, {0, 'e'}, {0, 'n'},
    // F0
    {0, '='}, {AcsPlusMinus, '+'}, {AcsGreaterEqual, '>'}, {AcsLessEqual, '<'},
    {0, '|'}, {0, '|'}, {0, '/'}, {0, '~'},
    {AcsDegree, 'o'}, {AcsBullet, '.'}, {AcsBullet, '.'}, {0, 'v'},
    {0, 'n'}, {0, '2'}, {0, '#'}, {0, ' '},
};

}  // namespace

// The three ranges cover every byte value without a gap, so no index leaves its table and the
// Ascii member is printable in each result.
FallbackGlyph FallbackGlyphOf(uint8_t character) {
  if (character < 0x20) return LowGlyphs[character];
  // These bytes skip the tables: 41h gives 'A' with Acs 0. The test stops before 7Fh because that
  // byte has a glyph of its own, the first entry of HighGlyphs.
  if (character < 0x7F) return {0, static_cast<char>(character)};
  // The table starts at 7Fh, so DBh reads entry 92 (the full block) and FFh entry 128, the last.
  return HighGlyphs[character - 0x7F];
}

// Every entry of HighGlyphs in this range has an Acs letter; keep it so when changing either. The
// shades below and the blocks above have letters too but are not counted as lines.
bool IsLineGlyph(uint8_t character) { return character >= 0xB3 && character <= 0xDA; }
