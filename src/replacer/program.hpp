// The program's state, made once at start and passed down by reference, and
// the program from start-up to its exit status.
#pragma once

#include <string>
#include <vector>

#include "console/screen.hpp"
#include "files/channel_table.hpp"
#include "platform/host.hpp"
#include "runtime/end_sequence.hpp"

namespace chrsub::replacer {

struct Program {
    platform::Host host;
    runtime::ConsoleFlags flags;
    files::ChannelTable channels;
    console::Screen screen;

    // Tests the standard streams, then makes an empty channel table and the
    // Screen (in stream mode when standard output is not the terminal).
    // Draws and opens nothing.
    explicit Program(platform::Host host_services);
};

// Start-up, the dispatch on the command line, and the end sequence; returns
// the process's exit status. Everything it touches goes through `host`.
// `--version` alone writes only the version line (status 0).
int run_chrsub(platform::Host host, const std::vector<std::string>& arguments);

// The dispatch: `--help` alone or an empty first word gives the usage screen,
// "C" the code chart, anything else the conversion run. Never returns.
[[noreturn]] void dispatch(Program& program, const std::vector<std::string>& arguments);

}  // namespace chrsub::replacer
