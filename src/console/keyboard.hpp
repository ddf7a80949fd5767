// The key poll: the program's only keyboard input (the code chart waits on
// it). It never echoes anything.
#pragma once

#include <string>

#include "console/screen.hpp"
#include "platform/console_host.hpp"

namespace chrsub::console {

// Whether an extended key with this scan code is one the poll hands on.
bool is_recognised_scan(unsigned char scan);

// At most one key, never waiting when the keyboard is the source: the empty
// text for no key (or a key that is discarded), one byte for an ordinary key,
// the bytes 0 and the scan code for a recognised extended key. A terminal
// sends no extended-layout prefix, so 224 and 240 are ordinary keys. With
// `input_is_console` false, standard input is the source: one byte, waiting
// for it; at the end of the input the program ends through end_program(0).
std::string poll_key(platform::ConsoleHost& host, bool input_is_console);

// Draws everything, then polls until a key comes, sleeping between empty
// polls; the terminal is in key mode only for the wait. Returns the key (not
// empty). Ends the program through end_program(0) at the end of redirected
// input.
std::string wait_for_key(platform::ConsoleHost& host, Screen& screen, bool input_is_console);

}  // namespace chrsub::console
