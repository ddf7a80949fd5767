// The number value of a code text: how a code typed on the command line
// becomes a number.
#pragma once

#include <string_view>

namespace chrsub::values {

// Reads the number at the start of text (decimal, or "&H" hexadecimal / "&O"
// and "&" octal) and ignores whatever cannot continue it; a text without a
// number gives 0. Only the first 255 characters of the number's body count.
// Raises run-time error 6 when the value reaches the largest finite double, and
// run-time error 13 when a "%" or "&" type mark does not suit the number.
double number_value(std::string_view text);

}  // namespace chrsub::values
