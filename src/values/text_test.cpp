/*
 * Checks find_from against a table of starts, texts and patterns with the position expected for
 * each, then checks that a start below 1 raises the error.
 */
#include "values/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/run_error_of.hpp"

namespace chrsub::values {
namespace {

using namespace std::string_literals;

using testing::run_error_of;

constexpr auto illegal_function_call = runtime::ErrorNumber::illegal_function_call;

TEST(FindFrom, FindsTheFirstOccurrenceAtOrAfterStart) {
    struct Case {
        int start;
        // A std::string keeps the zero byte of "a\0b"s, whose length is 3; a plain char pointer
        // would end the text at "a".
        std::string text;
        std::string pattern;
        int found;
    };
    const Case cases[] = {
        {1, "abcabc", "b", 2},
        {2, "abcabc", "b", 2},
        {3, "abcabc", "b", 5},
        {6, "abcabc", "b", 0},
        {6, "abcabc", "c", 6},
        {7, "abcabc", "c", 0},  // one past the last character
        {32767, "abc", "a", 0},
        {1, "REPORT.TXT", ".", 7},
        {1, "abc", "bc", 2},
        {2, "aaa", "aa", 2},
        {3, "abc", "cd", 0},  // would run past the end
        {1, "abc", "abcd", 0},
        {1, "a\0b"s, "\0"s, 2},
        {1, "", "", 0},
        {1, "", "a", 0},
        {1, "abc", "", 1},
        {3, "abc", "", 3},
        {4, "abc", "", 0},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the later rows run after a mismatch, so the message gives the inputs to
        // tell which row failed.
        EXPECT_EQ(find_from(c.start, c.text, c.pattern), c.found)
            << c.start << " \"" << c.text << "\" \"" << c.pattern << "\"";
    }
}

TEST(FindFrom, StartBelowOneFails) {
    EXPECT_EQ(run_error_of([] { find_from(0, "abc", "a"); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { find_from(-1, "abc", "a"); }), illegal_function_call);
    // Even an empty text, which alone would give 0, must not hide the bad start.
    EXPECT_EQ(run_error_of([] { find_from(0, "", ""); }), illegal_function_call);
}

}  // namespace
}  // namespace chrsub::values
