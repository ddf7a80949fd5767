/*
 * Turns a clock reading into eight characters of text, settling the rounding and its carries from
 * the seconds upward before the first digit is written.
 */
#include "console/time_text.hpp"

namespace chrsub::console {
namespace {

// Takes values of 0 to 99: 100 would give ':' as its tens character, since '0' + 10 lies just past
// '9'.
void append_two_digits(std::string& text, int value) {
    text.push_back(static_cast<char>('0' + value / 10));
    text.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string time_text(const platform::LocalTime& time) {
    int hours = time.hours;
    int minutes = time.minutes;
    int seconds = time.seconds + (time.hundredths >= 50 ? 1 : 0);
    if (seconds == 60) {
        seconds = 0;
        ++minutes;
    }
    if (minutes == 60) {
        minutes = 0;
        ++hours;
    }
    if (hours == 24) hours = 0;

    std::string text;
    text.reserve(8);
    append_two_digits(text, hours);
    text.push_back(':');
    append_two_digits(text, minutes);
    text.push_back(':');
    append_two_digits(text, seconds);
    return text;
}

std::string time_text(platform::ConsoleHost& host) { return time_text(host.local_time()); }

}  // namespace chrsub::console
