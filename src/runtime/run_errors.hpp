// The run-time errors the program can raise, each by its name, with the
// number its report and exit status show, and the message of every number.
// A number is written here and nowhere else.
#pragma once

#include <cstdint>
#include <string_view>

namespace chrsub::runtime {

enum class ErrorNumber : std::uint8_t {
    illegal_function_call = 5,
    overflow = 6,
    out_of_memory = 7,
    division_by_zero = 11,
    type_mismatch = 13,
    out_of_string_space = 14,
    device_timeout = 24,
    device_fault = 25,
    out_of_paper = 27,
    bad_file_name_or_number = 52,
    file_not_found = 53,
    bad_file_mode = 54,
    file_already_open = 55,
    device_io_error = 57,
    file_already_exists = 58,
    disk_full = 61,
    input_past_end_of_file = 62,
    bad_file_name = 64,
    too_many_files = 67,
    device_unavailable = 68,
    permission_denied = 70,
    disk_not_ready = 71,
    disk_media_error = 72,
    rename_across_disks = 74,
    path_file_access_error = 75,
    path_not_found = 76,
};

// The number as the report, the diagnostic line and the exit status give it.
constexpr int number_of(ErrorNumber error) { return static_cast<int>(error); }

// The message of every name; nothing for a number without one. A switch,
// so that a name left out here fails the build (-Wswitch as an error).
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr std::string_view message_of(ErrorNumber error) {
    switch (error) {
        case ErrorNumber::illegal_function_call: return "Illegal function call";
        case ErrorNumber::overflow: return "Overflow";
        case ErrorNumber::out_of_memory: return "Out of memory";
        case ErrorNumber::division_by_zero: return "Division by zero";
        case ErrorNumber::type_mismatch: return "Type mismatch";
        case ErrorNumber::out_of_string_space: return "Out of string space";
        case ErrorNumber::device_timeout: return "Device timeout";
        case ErrorNumber::device_fault: return "Device fault";
        case ErrorNumber::out_of_paper: return "Out of paper";
        case ErrorNumber::bad_file_name_or_number: return "Bad file name or number";
        case ErrorNumber::file_not_found: return "File not found";
        case ErrorNumber::bad_file_mode: return "Bad file mode";
        case ErrorNumber::file_already_open: return "File already open";
        case ErrorNumber::device_io_error: return "Device I/O error";
        case ErrorNumber::file_already_exists: return "File already exists";
        case ErrorNumber::disk_full: return "Disk full";
        case ErrorNumber::input_past_end_of_file: return "Input past end of file";
        case ErrorNumber::bad_file_name: return "Bad file name";
        case ErrorNumber::too_many_files: return "Too many files";
        case ErrorNumber::device_unavailable: return "Device unavailable";
        case ErrorNumber::permission_denied: return "Permission denied";
        case ErrorNumber::disk_not_ready: return "Disk not ready";
        case ErrorNumber::disk_media_error: return "Disk-media error";
        case ErrorNumber::rename_across_disks: return "Rename across disks";
        case ErrorNumber::path_file_access_error: return "Path/File access error";
        case ErrorNumber::path_not_found: return "Path not found";
    }
    return {};
}
#pragma GCC diagnostic pop

}  // namespace chrsub::runtime
