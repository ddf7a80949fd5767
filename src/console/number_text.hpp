// The texts of single-precision numbers: the plain number print (the running
// line count) and a field of "#" positions (the code chart's codes). Both
// round the number's exact decimal value, ties away from zero.
#pragma once

#include <cstddef>
#include <string>

namespace chrsub::console {

// What write_number_text fills: the text and blanks after it.
inline constexpr std::size_t number_text_room = 16;

// Writes the text of `value` (the sign position, a blank or "-", then the
// digits rounded to 7 significant digits in fixed or exponent form) into
// `out`, which has room for number_text_room bytes, and blanks after it up
// to the end of that room; returns its length, 2-13. Allocates nothing.
// Infinity and NaN, which arithmetic never lets through, give the sign
// position and "INF" or "NAN". Never fails.
std::size_t write_number_text(float value, char* out);

// The same text as a string. Never fails.
std::string number_text(float value);

// The value rounded to a whole number (ties away from zero), right-aligned in
// a field of `positions` characters (1-24), "-" before the digits of a
// negative value (also when it rounds to 0). One to four characters too wide:
// "%" then the sign and digits, the field grown. Wider still: "%" then the
// sign and the 7-digit exponent form of number_text ("%1E+07",
// "%-1.234568E+08"). Never fails.
std::string number_field_text(float value, int positions);

}  // namespace chrsub::console
