// The key poll: the program's only keyboard input (the code chart waits on
// it). It never echoes anything.
#pragma once

#include <string>

#include "console/screen.hpp"
#include "platform/console_host.hpp"

namespace chrsub::console {

// Draws everything, then polls until a key comes, sleeping between empty
// polls; the terminal is in key mode only for the wait. Returns the key: one
// byte for an ordinary key, the bytes 0 and the scan code for a recognised
// extended key; other extended keys and code 253 are discarded. A terminal
// sends no extended-layout prefix, so 224 and 240 are ordinary keys. With
// `input_is_console` false, standard input is the source: one byte, waited
// for; at its end the program ends through end_program(0).
std::string wait_for_key(platform::ConsoleHost& host, Screen& screen, bool input_is_console);

}  // namespace chrsub::console
