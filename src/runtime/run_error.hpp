// Run-time errors: the program's only failure path. An operation that fails
// raises a numbered error at the point of failure; it is caught once, at the
// top (run_program), which writes the report and runs the end sequence.
// Nothing else catches it. Clean-up that must happen before the report is a
// scoped guard (the break hold, the key wait) whose destructor raises
// nothing; an undo on the disk is a step of its own that works on the host's
// outcomes, not on a caught error. When an undo fails too, the error of the
// first failure, its cause, is the one reported.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/run_errors.hpp"

namespace chrsub::runtime {

// Where a run-time error was raised: the source file and line of the call.
// (Filled by compiler built-ins, which every compiler of this project has;
// std::source_location is missing from some of the standard libraries.)
struct CallSite {
    const char* file = "";
    unsigned line = 0;
};

// A raised run-time error: its number, the call site that raised it, and
// the host's error number of the system call that failed, where one did (0
// otherwise), for the diagnostic line.
struct RunError {
    ErrorNumber number;
    CallSite where;
    int system_error = 0;
};

// Throws RunError{number, call site}; never returns. Callers state the error
// their operation fails with; nothing between here and the top catches it.
[[noreturn]] void raise_run_error(ErrorNumber number, const char* file = __builtin_FILE(),
                                  unsigned line = __builtin_LINE());
// The same for a failure that a system call gave, with its error number.
[[noreturn]] void raise_run_error_because(ErrorNumber number, int system_error, const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE());

// What the program was doing, and to which host path, when it failed: the
// diagnostic line's subject. Kept up to date by the steps that can fail.
struct Activity {
    std::string doing;  // "creating the work file", "reading", ...
    std::string path;   // the host path, as the host spells it
};

// The diagnostic line for standard error, without its line end:
// "chrsub: DOING PATH: REASON (run-time error N: MESSAGE)", the reason the
// system's text for the error's system error number (left out when there is
// none).
std::string diagnostic_line(const Activity& activity, const RunError& error);
// The same for a failed check: "chrsub: SUBJECT: REASON (CHECK LINE)".
std::string check_diagnostic_line(std::string_view subject, std::string_view reason, std::string_view check_line);

// The message of a number: `message_of` its name, or "Unprintable error"
// for every number without one.
std::string_view run_error_text(ErrorNumber number);

// The report's exact bytes: CR LF, the message, " in module CHRSUB   at address ",
// the location, CR LF. The location is a fixed first group, a colon and four
// hex digits that identify the call site (the same site always gives the same
// digits). Made in room of their own, without allocating: the report must
// still go out when memory has run out.
struct ReportText {
    std::array<char, 80> bytes{};
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};
ReportText run_error_report_text(const RunError& error);

}  // namespace chrsub::runtime
