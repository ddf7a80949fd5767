// The glyphs of the 256 codes as the program's display shows them: code page
// 437, the graphic symbols of codes 1-31 and 127 included, codes 0, 32 and 255
// blank. For terminals whose character set is not UTF-8 each code also has a
// printable ASCII stand-in. No entry is a control character, so a cell never
// sends a raw control byte to the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace chrsub::terminal::cp437 {

// One glyph encoded as UTF-8: 1 to 3 bytes.
struct Utf8Glyph {
    std::array<char, 3> bytes{};
    std::uint8_t length = 0;
    constexpr std::string_view view() const { return {bytes.data(), length}; }
};

namespace detail {

inline constexpr std::array<char32_t, 32> low_symbols{
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

inline constexpr std::array<char32_t, 128> high_symbols{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0,
    // 255 is a blank cell; a plain blank keeps terminals from treating it
    // as anything but a space.
    0x0020};

// Stand-ins for 0-31 and 128-255; 32-126 stand for themselves and 127
// (the house) has '^'.
inline constexpr std::string_view low_stand_ins = " OOv***.#o#MFdd*><|!PS_|^v><L-^v";
inline constexpr std::string_view high_stand_ins =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--24!<>"
    ":%#|++++++|+++++"
    "++++-+++++++++=+"
    "+++++++++++#_[]~"
    "aBGpSsutFTOd8fen"
    "=+><()/~o..vn2# ";

constexpr std::array<char32_t, 256> make_code_points() {
    std::array<char32_t, 256> table{};
    for (int code = 0; code < 32; ++code) table[code] = low_symbols[code];
    for (int code = 32; code < 127; ++code) table[code] = static_cast<char32_t>(code);
    table[127] = 0x2302;
    for (int code = 128; code < 256; ++code) table[code] = high_symbols[code - 128];
    return table;
}

constexpr Utf8Glyph encode_utf8(char32_t point) {
    Utf8Glyph glyph;
    if (point < 0x80) {
        glyph.bytes[0] = static_cast<char>(point);
        glyph.length = 1;
    } else if (point < 0x800) {
        glyph.bytes[0] = static_cast<char>(0xC0 | (point >> 6));
        glyph.bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
        glyph.length = 2;
    } else {
        glyph.bytes[0] = static_cast<char>(0xE0 | (point >> 12));
        glyph.bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        glyph.bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
        glyph.length = 3;
    }
    return glyph;
}

constexpr std::array<char, 256> make_stand_ins() {
    std::array<char, 256> table{};
    for (int code = 0; code < 32; ++code) table[code] = low_stand_ins[code];
    for (int code = 32; code < 127; ++code) table[code] = static_cast<char>(code);
    table[127] = '^';
    for (int code = 128; code < 256; ++code) table[code] = high_stand_ins[code - 128];
    return table;
}

}  // namespace detail

// The Unicode code point that each code shows as; 0, 32 and 255 are U+0020.
inline constexpr std::array<char32_t, 256> code_points = detail::make_code_points();

// code_points as UTF-8.
inline constexpr std::array<Utf8Glyph, 256> utf8_glyphs = [] {
    std::array<Utf8Glyph, 256> table{};
    for (int code = 0; code < 256; ++code) table[code] = detail::encode_utf8(code_points[code]);
    return table;
}();

// A printable ASCII character (32-126) that stands for each code's glyph.
inline constexpr std::array<char, 256> ascii_stand_ins = detail::make_stand_ins();

static_assert(detail::low_stand_ins.size() == 32);
static_assert(detail::high_stand_ins.size() == 128);

}  // namespace chrsub::terminal::cp437
