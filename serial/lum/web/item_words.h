// What the serial pages' items share: their answer codes and how they
// read a word.
#pragma once

namespace lum::web {

// Answers of the serial items.
inline constexpr int answer_done = 0;
inline constexpr int answer_refused = -1;         // unknown read item; value out of range
inline constexpr int answer_too_few = -122;       // a word the item needs is missing
// A text its record cannot hold: a ';' would end it inside a record of
// settings, a line break anywhere.
inline constexpr int answer_refused_text = -7;

// A word read as a base-10 unsigned number, as strtoul reads it (0 when
// it holds none).
unsigned long word_number(char const* word);

}  // namespace lum::web
