/*
 * Sets a fake host's clock to each case's reading and compares the printed text, calling the
 * overload that takes a host, which in turn runs the one that takes a time.
 */
#include "console/time_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/fake_console_host.hpp"

namespace chrsub::console {
namespace {

struct TimeCase {
    platform::LocalTime time;
    const char* text;
};

// A case prints as its clock reading, "09:05:03.49", which is also what ctest calls it.
void PrintTo(const TimeCase& c, std::ostream* out) {
    // "09:05:03.49" needs 12 bytes with its terminator; snprintf cuts a longer reading to fit.
    char reading[16];
    std::snprintf(reading, sizeof reading, "%02d:%02d:%02d.%02d", c.time.hours, c.time.minutes,
                  c.time.seconds, c.time.hundredths);
    *out << reading;
}

class TimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeText, RoundsToTheSecondWithItsCarries) {
    testing::FakeConsoleHost host;
    host.time = GetParam().time;
    EXPECT_EQ(time_text(host), GetParam().text);
}

// 49 and 50 hundredths stand on either side of the rounding limit; 23:59:59.60 carries through all
// three fields, 23:58:59.50 through one.
INSTANTIATE_TEST_SUITE_P(
    Clock, TimeText,
    ::testing::Values(TimeCase{{9, 5, 3, 49}, "09:05:03"}, TimeCase{{9, 5, 3, 50}, "09:05:04"},
                      TimeCase{{13, 59, 59, 75}, "14:00:00"}, TimeCase{{23, 59, 59, 60}, "00:00:00"},
                      TimeCase{{0, 0, 0, 49}, "00:00:00"}, TimeCase{{0, 0, 0, 0}, "00:00:00"},
                      TimeCase{{12, 34, 59, 50}, "12:35:00"}, TimeCase{{23, 59, 58, 99}, "23:59:59"},
                      TimeCase{{23, 58, 59, 50}, "23:59:00"}, TimeCase{{10, 9, 8, 7}, "10:09:08"}));

}  // namespace
}  // namespace chrsub::console
