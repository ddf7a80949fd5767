/*
 * Checks the texts made from a run-time error: the report with its location, the message of each
 * number, and the diagnostic line. Errors are raised and caught for real where the call site
 * matters, through `raised` or in the test itself, and built by hand where it does not. Since the
 * location's digits change when a raising line moves, the tests check their shape or compare them
 * with each other and never spell them out.
 */
#include "runtime/run_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "runtime/memory_reserve.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::runtime {
namespace {

// Raises the error and hands back what was caught. The default arguments of raise_run_error take
// the place of the call in here, so all errors from this function share one call site, whoever
// calls it.
RunError raised(ErrorNumber number) {
    try {
        raise_run_error(number);
    } catch (const RunError& error) {
        return error;
    }
    return {};
}

std::string report_of(const RunError& error) { return std::string(run_error_report_text(error).view()); }

// The location field: what stands between the last blank and the CR LF.
std::string location_of(const RunError& error) {
    const std::string report = report_of(error);
    // The location holds no blank itself, so the last blank of the report is the one just before
    // it.
    const std::size_t start = report.rfind(' ') + 1;
    // The 2 leaves out the closing CR LF. For "Overflow" the location starts at 2 + 8 + 31 = 41 in
    // a report of 52 bytes, which gives 52 - 2 - 41 = 9 characters.
    return report.substr(start, report.size() - 2 - start);
}

TEST(RunErrorReport, MessageBetweenTheLineEndsAndBeforeTheModuleAndAddress) {
    struct Case {
        ErrorNumber number;
        std::string_view message;
    };
    const Case cases[] = {
        {ErrorNumber::file_not_found, "File not found"},
        {ErrorNumber::disk_full, "Disk full"},
        {ErrorNumber::path_file_access_error, "Path/File access error"},
        // Numbers without a name: in a gap of the table, past its end, the last.
        {static_cast<ErrorNumber>(56), "Unprintable error"},
        {static_cast<ErrorNumber>(100), "Unprintable error"},
        {static_cast<ErrorNumber>(255), "Unprintable error"},
    };
    // regex_match must match the whole field, so an extra character before or after the digits
    // fails too.
    const std::regex location_shape("[0-9A-F]{4}:[0-9A-F]{4}");
    for (const Case& c : cases) {
        SCOPED_TRACE(number_of(c.number));
        RunError error = raised(c.number);
        EXPECT_EQ(error.number, c.number);
        std::string location = location_of(error);
        EXPECT_TRUE(std::regex_match(location, location_shape)) << location;
        EXPECT_EQ(run_error_text(c.number), c.message);
        // Put together again around the location just found, so that every other byte of the
        // report is compared exactly.
        EXPECT_EQ(report_of(error),
                  "\r\n" + std::string(c.message) + " in module CHRSUB   at address " + location + "\r\n");
    }
}

// Every name keeps its number and its message byte for byte: the report,
// the diagnostic line and the exit status show them.
TEST(RunErrorMessages, EveryNameHasItsNumberAndMessage) {
    struct Case {
        ErrorNumber error;
        int number;
        std::string_view message;
    };
    const Case cases[] = {
        {ErrorNumber::illegal_function_call, 5, "Illegal function call"},
        {ErrorNumber::overflow, 6, "Overflow"},
        {ErrorNumber::out_of_memory, 7, "Out of memory"},
        {ErrorNumber::division_by_zero, 11, "Division by zero"},
        {ErrorNumber::type_mismatch, 13, "Type mismatch"},
        {ErrorNumber::out_of_string_space, 14, "Out of string space"},
        {ErrorNumber::device_timeout, 24, "Device timeout"},
        {ErrorNumber::device_fault, 25, "Device fault"},
        {ErrorNumber::out_of_paper, 27, "Out of paper"},
        {ErrorNumber::bad_file_name_or_number, 52, "Bad file name or number"},
        {ErrorNumber::file_not_found, 53, "File not found"},
        {ErrorNumber::bad_file_mode, 54, "Bad file mode"},
        {ErrorNumber::file_already_open, 55, "File already open"},
        {ErrorNumber::device_io_error, 57, "Device I/O error"},
        {ErrorNumber::file_already_exists, 58, "File already exists"},
        {ErrorNumber::disk_full, 61, "Disk full"},
        {ErrorNumber::input_past_end_of_file, 62, "Input past end of file"},
        {ErrorNumber::bad_file_name, 64, "Bad file name"},
        {ErrorNumber::too_many_files, 67, "Too many files"},
        {ErrorNumber::device_unavailable, 68, "Device unavailable"},
        {ErrorNumber::permission_denied, 70, "Permission denied"},
        {ErrorNumber::disk_not_ready, 71, "Disk not ready"},
        {ErrorNumber::disk_media_error, 72, "Disk-media error"},
        {ErrorNumber::rename_across_disks, 74, "Rename across disks"},
        {ErrorNumber::path_file_access_error, 75, "Path/File access error"},
        {ErrorNumber::path_not_found, 76, "Path not found"},
    };
    int named = 0;
    // Counts the numbers that have a message, over the whole range of the enum's byte. A name
    // added to the enum with its message but not to the table above makes the two counts differ.
    for (int number = 0; number <= 255; ++number) named += message_of(static_cast<ErrorNumber>(number)).empty() ? 0 : 1;
    EXPECT_EQ(static_cast<int>(std::size(cases)), named);
    for (const Case& c : cases) {
        EXPECT_EQ(number_of(c.error), c.number);
        EXPECT_EQ(run_error_text(c.error), c.message) << c.number;
        // An empty activity gives "starting", and with no system error number the reason is left
        // out, so the line holds little besides the number and the message.
        EXPECT_EQ(diagnostic_line({}, RunError{c.error, {}}),
                  "chrsub: starting (run-time error " + std::to_string(c.number) + ": " + std::string(c.message) + ")");
    }
}

// The report of 7 that main writes when not even the reserve can be had.
TEST(RunErrorReport, OutOfMemoryAtStartIsTheReportOfSeven) {
    const std::regex shape("\r\nOut of memory in module CHRSUB   at address 0F3A:[0-9A-F]{4}\r\n");
    // Kept in a variable because view() points into the report's own bytes. The call site is this
    // line, so the digits are matched by shape alone.
    const ReportText report = out_of_memory_at_start();
    EXPECT_TRUE(std::regex_match(std::string(report.view()), shape)) << report.view();
}

TEST(RunErrorReport, LocationIdentifiesTheCallSite) {
    RunError first = raised(ErrorNumber::illegal_function_call);
    RunError again = raised(ErrorNumber::illegal_function_call);  // the same call site inside raised()
    RunError elsewhere{};
    try {
        // A second place in the same file: the file name mixed into the hash is the same as for
        // `raised`, and only the line differs.
        raise_run_error(ErrorNumber::illegal_function_call);
    } catch (const RunError& error) {
        elsewhere = error;
    }
    EXPECT_EQ(location_of(first), location_of(again));
    // The digits have 16 bits, so they cannot differ for every possible pair of call sites; what
    // is checked is that these two do.
    EXPECT_NE(location_of(first), location_of(elsewhere));
    // The first group is fixed.
    EXPECT_EQ(location_of(first).substr(0, 5), location_of(elsewhere).substr(0, 5));
}

// The host's form: what, where, the system's reason where there is one, and
// the program's own words in parentheses.
TEST(DiagnosticLine, InTheHostsForm) {
    struct Case {
        Activity activity;
        ErrorNumber number;
        int system_error;
        std::string line;
    };
    // The rows cover a reason from the system, no reason, the program's own words for a lock, an
    // activity without a path, and no activity at all. The reasons for EACCES and EIO come from
    // strerror, so the expected lines hold the wording of the host's library.
    const Case cases[] = {
        {{"creating the work file", "/home/ann/shared/temp"}, ErrorNumber::path_file_access_error, EACCES,
         "chrsub: creating the work file /home/ann/shared/temp: Permission denied (run-time error 75: Path/File "
         "access error)"},
        {{"writing", "/work/temp"}, ErrorNumber::disk_full, 0, "chrsub: writing /work/temp (run-time error 61: Disk full)"},
        {{"opening", "/work/notes.txt"}, ErrorNumber::permission_denied, EWOULDBLOCK,
         "chrsub: opening /work/notes.txt: locked by another program (run-time error 70: Permission denied)"},
        {{"showing the code chart", ""}, ErrorNumber::device_io_error, EIO,
         "chrsub: showing the code chart: Input/output error (run-time error 57: Device I/O error)"},
        {{}, ErrorNumber::out_of_memory, 0, "chrsub: starting (run-time error 7: Out of memory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The call site stays empty, as the diagnostic line does not show it.
        RunError error{c.number, {}, c.system_error};
        EXPECT_EQ(diagnostic_line(c.activity, error), c.line);
    }
    // A failed check has no error number: its three parts are joined just as they are given.
    EXPECT_EQ(check_diagnostic_line("notes.txt", "not found", "ERROR: No file by that name found."),
              "chrsub: notes.txt: not found (ERROR: No file by that name found.)");
}

TEST(DiagnosticLine, TheSystemsErrorNumberTravelsWithTheError) {
    try {
        // The two numbers travel in fields of their own: 75 is what the report and the exit status
        // show, while EACCES serves only to find the reason for the diagnostic line.
        raise_run_error_because(ErrorNumber::path_file_access_error, EACCES);
    } catch (const RunError& error) {
        EXPECT_EQ(error.number, ErrorNumber::path_file_access_error);
        EXPECT_EQ(error.system_error, EACCES);
    }
}

}  // namespace
}  // namespace chrsub::runtime
