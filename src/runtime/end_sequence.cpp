#include "runtime/end_sequence.hpp"

#include <new>
#include <string_view>

namespace chrsub::runtime {
namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view prompt_text = "Hit any key to return to system";

// An allocation that failed anywhere: raised here, where it arrives.
RunError out_of_memory(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return RunError{ErrorNumber::out_of_memory, CallSite{file, line}};
}

// A drawing that memory no longer allows is left out; the report matters more.
void write_pending_output(const EndSteps& steps) {
    if (!steps.write_pending_output) return;
    try {
        steps.write_pending_output();
    } catch (const std::bad_alloc&) {
    }
}

// The screen's report allocates nothing of its own; the line on standard
// error is left out when memory has run out.
void write_report(platform::ConsoleHost& console, const EndSteps& steps, const RunError& error) {
    write_pending_output(steps);
    console.write_output(run_error_report_text(error).view());
    console.flush_output();
    try {
        console.write_diagnostic(diagnostic_line(steps.activity ? steps.activity() : Activity{}, error));
    } catch (const std::bad_alloc&) {
    }
}

void prompt_after_error(platform::ConsoleHost& console) {
    console.write_output(line_end);
    console.write_output(prompt_text);
    console.flush_output();
    console.flush_and_read_key();
    console.write_output(line_end);
    console.flush_output();
}

}  // namespace

void end_program(int number) { throw ProgramEnd{number, number}; }

void end_program(int number, int exit_status) { throw ProgramEnd{number, exit_status}; }

int run_program(platform::ConsoleHost& console, const ConsoleFlags& flags, const EndSteps& steps,
                const std::function<void()>& flow) {
    int number = 0;
    int exit_status = 0;
    auto report = [&](const RunError& error) {
        write_report(console, steps, error);
        number = exit_status = number_of(error.number);
    };
    try {
        flow();
    } catch (const ProgramEnd& end) {
        number = end.number;
        exit_status = end.exit_status;
    } catch (const RunError& error) {
        report(error);
    } catch (const std::bad_alloc&) {
        report(out_of_memory());
    }

    // Every close that fails has already released its channel, so the
    // restarted closing always gets further and ends.
    for (;;) {
        try {
            if (steps.close_files) steps.close_files();
            break;
        } catch (const RunError& error) {
            report(error);
        } catch (const std::bad_alloc&) {
            report(out_of_memory());
        }
    }

    write_pending_output(steps);
    if (number != 0 && flags.input_is_console && flags.output_is_console && console.in_foreground()) {
        prompt_after_error(console);
    }
    if (steps.put_back_display) steps.put_back_display();
    console.flush_output();
    return exit_status;
}

}  // namespace chrsub::runtime
