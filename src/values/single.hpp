// Single-precision numbers and whole numbers: narrowing a double when it is
// stored, rounding to a whole number, and the character of a code.
#pragma once

#include <string>

namespace chrsub::values {

// The nearest single to value, ties to even; magnitudes below the smallest
// normal single become subnormal or 0. Raises run-time error 6 when the result
// would exceed the largest finite single (or value is not a number).
float narrow_to_single(double value);

// The nearest whole number, ties to the even neighbour. Raises run-time
// error 6 when that lies outside -32768 to 32767 (or value is not a number).
int round_to_integer(double value);

// The largest whole number not above value, as a number. Never fails.
double floor_value(double value);

// The one-byte text whose byte is code. Raises run-time error 5 for a code
// outside 0 to 255.
std::string char_of_code(int code);

// The character for a number: char_of_code(round_to_integer(value)), so run-time
// error 6 (out of the whole-number range) comes before run-time error 5.
std::string character_for_code(double value);

}  // namespace chrsub::values
