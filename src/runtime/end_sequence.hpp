// The one way the program ends: through run_program, which runs the end
// steps in their fixed order. The flow either returns to it (the normal end,
// which costs no unwinding) or, from deeper down, `end_program` unwinds to it;
// a run-time error raised anywhere is reported there first, and so is a
// failed allocation (std::bad_alloc), as error 7. Nothing else catches them.
#pragma once

#include <functional>

#include "platform/console_host.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::runtime {

// Whether the standard streams are the terminal; set once at start.
struct ConsoleFlags {
    bool input_is_console = false;
    bool output_is_console = false;
};

// What end_program throws: the number the end sequence runs for (0 for a
// normal end) and the process's exit status.
struct ProgramEnd {
    int number;
    int exit_status;
};

// Ends the program through the end sequence; never returns. The exit status
// is the number (0 for the normal end).
[[noreturn]] void end_program(int number);
// The same with another exit status (a failed check ends normally, status 1).
[[noreturn]] void end_program(int number, int exit_status);

// The steps other modules hand the end sequence at start-up. Each may be
// empty (the module is not present).
struct EndSteps {
    // Draws all pending screen output, so that a report lands where the
    // screen left the cursor. Not an end step of its own: run before a report.
    std::function<void()> write_pending_output;
    // Step 1: closes every open file. May raise a run-time error; calling it
    // again closes what is still open.
    std::function<void()> close_files;
    // Step 3: gives the display back.
    std::function<void()> put_back_display;
    // What was being done when a run-time error came, for its diagnostic
    // line on standard error. Not an end step.
    std::function<Activity()> activity;
};

// Runs `flow` (a return is the normal end: number 0, exit status 0; the
// other ends come through end_program or a run-time error), writes the report of a run-time error (std::bad_alloc,
// from the flow or the closing, is error 7; the report itself allocates
// nothing, and pending output that cannot be drawn for want of memory is
// left out), and runs the end
// sequence: closing the files (a failure there is reported again and the
// closing restarted), the prompt after an error (only with both streams on
// the console and the program in the terminal's foreground), putting back the
// display. Returns the exit status.
int run_program(platform::ConsoleHost& console, const ConsoleFlags& flags, const EndSteps& steps,
                const std::function<void()>& flow);

}  // namespace chrsub::runtime
