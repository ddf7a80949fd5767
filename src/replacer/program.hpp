// The program's state, made once at start and passed down by reference, and
// the program from start-up to its exit status.
#pragma once

#include <string>
#include <vector>

#include "base/vectors.hpp"
#include "console/screen.hpp"
#include "files/channel_table.hpp"
#include "platform/host.hpp"
#include "platform/processor.hpp"
#include "runtime/end_sequence.hpp"

namespace chrsub::replacer {

// How the conversion run takes its lines: the usual way, the whole lines of a
// block at a time; or each line by itself (the plain steps that the block
// way must match, for tests).
enum class LineLoop { blocks, per_line };

// What a test may choose instead of the program's own choice.
struct RunOptions {
    LineLoop line_loop = LineLoop::blocks;
    // The vector loops for the lines; one this processor runs (platform::runs_here).
    base::Vectors vectors = platform::processor_vectors();
};

struct Program {
    platform::Host host;
    RunOptions options;
    runtime::ConsoleFlags flags;
    files::ChannelTable channels;
    console::Screen screen;

    // Tests the standard streams, then makes an empty channel table and the
    // Screen (in stream mode unless standard output is a terminal that can
    // show the display).
    // Draws and opens nothing.
    explicit Program(platform::Host host_services, const RunOptions& run_options = {});
};

// Start-up, the dispatch on the command line, and the end sequence; returns
// the process's exit status. Everything it touches goes through `host`.
// `--version` alone writes only the version line (status 0).
int run_chrsub(platform::Host host, const std::vector<std::string>& arguments,
               const RunOptions& options = {});

// The dispatch: `--help` alone or an empty first word gives the usage screen,
// "C" the code chart, anything else the conversion run. Returns when the run
// is to end normally (exit status 0); the other ends come through
// end_program or a run-time error.
void dispatch(Program& program, const std::vector<std::string>& arguments);

}  // namespace chrsub::replacer
