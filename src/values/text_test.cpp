#include "values/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/run_error_of.hpp"

namespace chrsub::values {
namespace {

using namespace std::string_literals;

using testing::run_error_of;

constexpr auto illegal_function_call = runtime::ErrorNumber::illegal_function_call;

TEST(UpperCase, ChangesOnlyTheLettersAToZ) {
    EXPECT_EQ(upper_case("abcxyz"), "ABCXYZ");
    EXPECT_EQ(upper_case("report.txt 65 66"), "REPORT.TXT 65 66");
    EXPECT_EQ(upper_case(""), "");
    for (int code = 0; code <= 255; ++code) {
        const std::string byte(1, static_cast<char>(code));
        const bool small_letter = code >= 'a' && code <= 'z';
        const std::string expected = small_letter ? std::string(1, static_cast<char>(code - 32)) : byte;
        EXPECT_EQ(upper_case(byte), expected) << "code " << code;
    }
}

TEST(TextLength, CountsBytes) {
    EXPECT_EQ(text_length(""), 0);
    EXPECT_EQ(text_length("a\0b"s), 3);
    EXPECT_EQ(text_length(std::string(32767, 'x')), 32767);
}

TEST(FindFrom, FindsTheFirstOccurrenceAtOrAfterStart) {
    struct Case {
        int start;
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
        EXPECT_EQ(find_from(c.start, c.text, c.pattern), c.found)
            << c.start << " \"" << c.text << "\" \"" << c.pattern << "\"";
    }
}

TEST(FindFrom, StartBelowOneFails) {
    EXPECT_EQ(run_error_of([] { find_from(0, "abc", "a"); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { find_from(-1, "abc", "a"); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { find_from(0, "", ""); }), illegal_function_call);
}

TEST(Parts, LeftAndRight) {
    EXPECT_EQ(left_part("abc", 0), "");
    EXPECT_EQ(left_part("abc", 2), "ab");
    EXPECT_EQ(left_part("abc", 3), "abc");
    EXPECT_EQ(left_part("abc", 32767), "abc");
    EXPECT_EQ(left_part("", 1), "");
    EXPECT_EQ(right_part("abc", 0), "");
    EXPECT_EQ(right_part("abc", 2), "bc");
    EXPECT_EQ(right_part("abc", 3), "abc");
    EXPECT_EQ(right_part("abc", 32767), "abc");
    EXPECT_EQ(right_part("", 1), "");
    EXPECT_EQ(run_error_of([] { left_part("abc", -1); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { right_part("abc", -1); }), illegal_function_call);
}

TEST(Parts, Middle) {
    struct Case {
        std::string text;
        int start;
        int n;
        std::string part;
    };
    const Case cases[] = {
        {"abcde", 2, 3, "bcd"}, {"abcde", 1, 1, "a"}, {"abcde", 5, 1, "e"},
        {"abcde", 4, 5, "de"},  {"abcde", 6, 1, ""},  {"abcde", 32767, 1, ""},
        {"abcde", 1, 0, ""},    {"", 1, 1, ""},       {"abcde", 1, 32767, "abcde"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(middle_part(c.text, c.start, c.n), c.part) << c.text << " " << c.start << " " << c.n;
    }
    EXPECT_EQ(run_error_of([] { middle_part("abcde", 0, 1); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { middle_part("abcde", 1, -1); }), illegal_function_call);
    EXPECT_EQ(run_error_of([] { middle_part("", 0, 0); }), illegal_function_call);
}

TEST(JoinTexts, JoinsUpTo32767Bytes) {
    EXPECT_EQ(join_texts("ab", "cd"), "abcd");
    EXPECT_EQ(join_texts("", ""), "");
    EXPECT_EQ(join_texts("a\0"s, "\0b"s), "a\0\0b"s);
    EXPECT_EQ(join_texts(std::string(16383, 'x'), std::string(16384, 'y')).size(), 32767u);
    EXPECT_EQ(join_texts(std::string(32767, 'x'), "").size(), 32767u);
    EXPECT_EQ(run_error_of([] { join_texts(std::string(32767, 'x'), "y"); }),
              illegal_function_call);
    EXPECT_EQ(run_error_of([] { join_texts(std::string(16384, 'x'), std::string(16384, 'y')); }),
              illegal_function_call);
}

TEST(TextsEqual, SameLengthAndSameBytes) {
    EXPECT_TRUE(texts_equal("abc", "abc"));
    EXPECT_TRUE(texts_equal("", ""));
    EXPECT_FALSE(texts_equal("abc", "ABC"));
    EXPECT_FALSE(texts_equal("abc", "abcd"));
    EXPECT_FALSE(texts_equal("a\0b"s, "a\0c"s));
    EXPECT_FALSE(texts_equal("a\0b"s, "a"));
    EXPECT_TRUE(texts_equal("\xFF\x80", "\xFF\x80"));
}

}  // namespace
}  // namespace chrsub::values
