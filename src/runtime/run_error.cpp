/*
 * Raises run-time errors and turns them into text. The raising functions throw the number together
 * with the place of the call; the report shows that place as a hash, while the diagnostic line
 * shows the activity and the system's reason instead. Both take their message from run_error_text,
 * so a number without a name reads the same in each.
 */
#include "runtime/run_error.hpp"

#include <cerrno>
#include <cstring>

#include <algorithm>

namespace chrsub::runtime {
namespace {

constexpr std::string_view unprintable_error = "Unprintable error";
// Between the message and the location: the module name in a field of eight.
constexpr std::string_view report_middle = " in module CHRSUB   at address ";

// The program has no code segment address to show; this group stands for it.
constexpr std::string_view code_area = "0F3A";

// Worked out at compile time over every value of the enum's byte, starting from the text for
// numbers without a name, so that this one is counted too.
constexpr std::size_t longest_message = [] {
    std::size_t longest = unprintable_error.size();
    for (int number = 0; number <= 255; ++number) {
        longest = std::max(longest, message_of(static_cast<ErrorNumber>(number)).size());
    }
    return longest;
}();
// The longest message, "Bad file name or number", has 23 characters: 2 + 23 + 31 + 4 + 5 + 2 = 67
// of the 80 bytes. The 5 is the colon with its four digits. The copying in run_error_report_text
// checks no bounds and relies on this.
static_assert(2 + longest_message + report_middle.size() + code_area.size() + 5 + 2 <= ReportText{}.bytes.size(),
              "every report fits its room");

// FNV-1a over the file's own name and the line: stable across builds and
// checkouts, so one call site always shows the same digits.
unsigned call_site_digits(const CallSite& where) {
    std::string_view file = where.file;
    if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    for (unsigned char c : file) mix(c);
    for (std::uint32_t line = where.line; line != 0; line >>= 8) mix(line & 0xFF);
    // Folds the upper half into the lower, so that all 32 bits have a say in the 16 shown.
    return (hash ^ (hash >> 16)) & 0xFFFF;
}

}  // namespace

void raise_run_error_because(ErrorNumber number, int system_error, const char* file, unsigned line) {
    throw RunError{number, CallSite{file, line}, system_error};
}

std::string diagnostic_line(const Activity& activity, const RunError& error) {
    std::string line = "chrsub: ";
    line += activity.doing;
    // The blank goes in only between two parts that are both there.
    if (!activity.doing.empty() && !activity.path.empty()) line += ' ';
    line += activity.path;
    if (line.back() == ' ') line += "starting";  // before anything was begun
    if (error.system_error == EWOULDBLOCK) {
        line += ": locked by another program";
    } else if (error.system_error != 0) {
        line += ": ";
        line += std::strerror(error.system_error);
    }
    line += " (run-time error ";
    line += std::to_string(number_of(error.number));
    line += ": ";
    line += run_error_text(error.number);
    line += ')';
    return line;
}

std::string check_diagnostic_line(std::string_view subject, std::string_view reason, std::string_view check_line) {
    std::string line = "chrsub: ";
    line += subject;
    line += ": ";
    line += reason;
    line += " (";
    line += check_line;
    line += ')';
    return line;
}

void raise_run_error(ErrorNumber number, const char* file, unsigned line) {
    throw RunError{number, CallSite{file, line}};
}

std::string_view run_error_text(ErrorNumber number) {
    std::string_view message = message_of(number);
    return message.empty() ? unprintable_error : message;
}

ReportText run_error_report_text(const RunError& error) {
    ReportText report;
    auto put = [&report](std::string_view piece) {
        for (char c : piece) report.bytes[report.size++] = c;
    };
    constexpr std::string_view hex_digits = "0123456789ABCDEF";
    const unsigned digits = call_site_digits(error.where);
    put("\r\n");
    put(run_error_text(error.number));
    put(report_middle);
    put(code_area);
    put(":");
    // Highest digit first, with leading zeros kept: 0x00A3 gives "00A3".
    for (int shift = 12; shift >= 0; shift -= 4) put(hex_digits.substr((digits >> shift) & 0xF, 1));
    put("\r\n");
    return report;
}

}  // namespace chrsub::runtime
