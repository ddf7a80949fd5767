// The run-time errors the program can raise, each by its name, with the
// number its report and exit status show, and the message of every number.
// A number is written here and nowhere else.
#pragma once

#include <array>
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

struct ErrorMessage {
    ErrorNumber number;
    std::string_view text;
};

inline constexpr auto error_messages = std::to_array<ErrorMessage>({
    {ErrorNumber::illegal_function_call, "Illegal function call"},
    {ErrorNumber::overflow, "Overflow"},
    {ErrorNumber::out_of_memory, "Out of memory"},
    {ErrorNumber::division_by_zero, "Division by zero"},
    {ErrorNumber::type_mismatch, "Type mismatch"},
    {ErrorNumber::out_of_string_space, "Out of string space"},
    {ErrorNumber::device_timeout, "Device timeout"},
    {ErrorNumber::device_fault, "Device fault"},
    {ErrorNumber::out_of_paper, "Out of paper"},
    {ErrorNumber::bad_file_name_or_number, "Bad file name or number"},
    {ErrorNumber::file_not_found, "File not found"},
    {ErrorNumber::bad_file_mode, "Bad file mode"},
    {ErrorNumber::file_already_open, "File already open"},
    {ErrorNumber::device_io_error, "Device I/O error"},
    {ErrorNumber::file_already_exists, "File already exists"},
    {ErrorNumber::disk_full, "Disk full"},
    {ErrorNumber::input_past_end_of_file, "Input past end of file"},
    {ErrorNumber::bad_file_name, "Bad file name"},
    {ErrorNumber::too_many_files, "Too many files"},
    {ErrorNumber::device_unavailable, "Device unavailable"},
    {ErrorNumber::permission_denied, "Permission denied"},
    {ErrorNumber::disk_not_ready, "Disk not ready"},
    {ErrorNumber::disk_media_error, "Disk-media error"},
    {ErrorNumber::rename_across_disks, "Rename across disks"},
    {ErrorNumber::path_file_access_error, "Path/File access error"},
    {ErrorNumber::path_not_found, "Path not found"},
});

namespace detail {

// Every name once, so that the compiler refuses a name left out here
// (-Wswitch as an error), and the check below a name without its message.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr bool is_named(ErrorNumber number) {
    switch (number) {
        case ErrorNumber::illegal_function_call:
        case ErrorNumber::overflow:
        case ErrorNumber::out_of_memory:
        case ErrorNumber::division_by_zero:
        case ErrorNumber::type_mismatch:
        case ErrorNumber::out_of_string_space:
        case ErrorNumber::device_timeout:
        case ErrorNumber::device_fault:
        case ErrorNumber::out_of_paper:
        case ErrorNumber::bad_file_name_or_number:
        case ErrorNumber::file_not_found:
        case ErrorNumber::bad_file_mode:
        case ErrorNumber::file_already_open:
        case ErrorNumber::device_io_error:
        case ErrorNumber::file_already_exists:
        case ErrorNumber::disk_full:
        case ErrorNumber::input_past_end_of_file:
        case ErrorNumber::bad_file_name:
        case ErrorNumber::too_many_files:
        case ErrorNumber::device_unavailable:
        case ErrorNumber::permission_denied:
        case ErrorNumber::disk_not_ready:
        case ErrorNumber::disk_media_error:
        case ErrorNumber::rename_across_disks:
        case ErrorNumber::path_file_access_error:
        case ErrorNumber::path_not_found:
            return true;
    }
    return false;
}
#pragma GCC diagnostic pop

constexpr bool one_message_per_name() {
    for (int number = 0; number <= 255; ++number) {
        const auto error = static_cast<ErrorNumber>(number);
        int rows = 0;
        for (const ErrorMessage& message : error_messages) rows += message.number == error ? 1 : 0;
        if (rows != (is_named(error) ? 1 : 0)) return false;
    }
    for (const ErrorMessage& message : error_messages) {
        if (message.text.empty()) return false;
    }
    return true;
}

}  // namespace detail

static_assert(detail::one_message_per_name(), "every error name has exactly one message, and nothing else has one");

}  // namespace chrsub::runtime
