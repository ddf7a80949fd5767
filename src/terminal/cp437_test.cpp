#include "terminal/cp437.hpp"

#include <gtest/gtest.h>

#include <iconv.h>

#include <set>
#include <string>

namespace chrsub::terminal {
namespace {

// The C library's own code page 437 table, for the codes it gives glyphs.
char32_t system_code_point(unsigned char code) {
    // Naming the little-endian form fixes the byte order and keeps a byte order mark out of the
    // output. A result of 0 means no converter or no conversion.
    iconv_t converter = iconv_open("UTF-32LE", "IBM437");
    if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
    char in[1] = {static_cast<char>(code)};
    char out[8] = {};
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    std::size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1)) return 0;
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the higher
    // bits. Output bytes 02 25 00 00 give 0x02 | 0x25 << 8 = 0x2502.
    auto byte = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(out[i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

TEST(Cp437Test, HighHalfMatchesTheSystemsTable) {
    // 'A' has the same code in both sets, so any other answer means the converter is unusable and
    // the comparison would only produce false failures.
    if (system_code_point('A') != U'A') GTEST_SKIP() << "the C library has no IBM437 converter";
    // Stops at 254: the table holds a plain space for 255, where the system's has a no-break
    // space.
    for (int code = 128; code < 255; ++code) {
        EXPECT_EQ(cp437::code_points[code], system_code_point(static_cast<unsigned char>(code))) << "code " << code;
    }
}

TEST(Cp437Test, ControlCodesShowTheirGraphicSymbols) {
    struct Case {
        int code;
        char32_t point;
    };
    const Case cases[] = {{1, 0x263A}, {3, 0x2665}, {7, 0x2022}, {8, 0x25D8}, {10, 0x25D9}, {13, 0x266A},
                          {19, 0x203C}, {20, 0x00B6}, {24, 0x2191}, {27, 0x2190}, {28, 0x221F},
                          {31, 0x25BC}, {127, 0x2302}};
    for (const Case& c : cases) EXPECT_EQ(cp437::code_points[c.code], c.point) << "code " << c.code;
}

TEST(Cp437Test, BlankCodesAreSpacesAndEveryOtherGlyphIsDistinct) {
    std::set<char32_t> seen;
    for (int code = 0; code < 256; ++code) {
        char32_t point = cp437::code_points[code];
        if (code == 0 || code == 32 || code == 255) {
            EXPECT_EQ(point, U' ') << "code " << code;
            continue;
        }
        // Together with the next check this keeps out 0x00-0x1F and 0x7F-0x9F, the control
        // characters, which a terminal could act on instead of drawing.
        EXPECT_GE(point, 0x20u) << "code " << code;
        EXPECT_TRUE(point < 0x7F || point >= 0xA0) << "code " << code;
        EXPECT_TRUE(seen.insert(point).second) << "code " << code << " repeats a glyph";
    }
}

TEST(Cp437Test, Utf8GlyphsEncodeTheCodePoints) {
    for (int code = 0; code < 256; ++code) {
        std::string_view bytes = cp437::utf8_glyphs[code].view();
        // Must stop the test here, since the decoding below reads byte(0).
        ASSERT_FALSE(bytes.empty());
        auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
        char32_t decoded = 0;
        if (bytes.size() == 1) {
            decoded = byte(0);
        } else if (bytes.size() == 2) {
            decoded = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
            EXPECT_EQ(byte(0) & 0xE0, 0xC0u);
        } else {
            // Three bytes carry 4 + 6 + 6 bits: E2 94 82 gives 0x2000 | 0x500 | 0x02 = 0x2502.
            decoded = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
            EXPECT_EQ(byte(0) & 0xF0, 0xE0u);
        }
        EXPECT_EQ(decoded, cp437::code_points[code]) << "code " << code;
    }
}

TEST(Cp437Test, StandInsArePrintableAscii) {
    for (int code = 0; code < 256; ++code) {
        char stand_in = cp437::ascii_stand_ins[code];
        EXPECT_TRUE(stand_in >= 0x20 && stand_in < 0x7F) << "code " << code;
    }
    for (int code = 32; code < 127; ++code) EXPECT_EQ(cp437::ascii_stand_ins[code], static_cast<char>(code));
    EXPECT_EQ(cp437::ascii_stand_ins[0], ' ');
    EXPECT_EQ(cp437::ascii_stand_ins[255], ' ');
    EXPECT_EQ(cp437::ascii_stand_ins[196], '-');  // a horizontal line
    EXPECT_EQ(cp437::ascii_stand_ins[179], '|');  // a vertical line
    EXPECT_EQ(cp437::ascii_stand_ins[130], 'e');  // e acute
}

}  // namespace
}  // namespace chrsub::terminal
