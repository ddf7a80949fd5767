/*
 * Checks upper_cased on whole strings, then on each of the 256 byte values alone.
 */
#include "base/letter_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace chrsub::base {
namespace {

TEST(UpperCase, ChangesOnlyTheLettersAToZ) {
    EXPECT_EQ(upper_cased("abcxyz"), "ABCXYZ");
    EXPECT_EQ(upper_cased("report.txt 65 66"), "REPORT.TXT 65 66");
    EXPECT_EQ(upper_cased(""), "");
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int code = 0; code <= 255; ++code) {
        const std::string byte(1, static_cast<char>(code));
        const bool small_letter = code >= 'a' && code <= 'z';
        // In ASCII a capital is 32 below its small letter: 97 ('a') gives 65 ('A').
        const std::string expected = small_letter ? std::string(1, static_cast<char>(code - 32)) : byte;
        EXPECT_EQ(upper_cased(byte), expected) << "code " << code;
    }
}

}  // namespace
}  // namespace chrsub::base
