#include "replacer/replace_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "replacer/replace_line_kernels.hpp"
#include "support/vector_levels.hpp"
#include "values/single.hpp"
#include "values/text.hpp"

namespace chrsub::replacer {
namespace {

using namespace std::literals;

// The procedure as written: one rebuild per occurrence. Slow, and plainly right.
std::string replaced_by_procedure(std::string line, float old_code, float new_code) {
    const std::string old_character = values::character_for_code(old_code);
    const std::string new_character = values::character_for_code(new_code);
    int p = 1;
    for (;;) {
        int x = values::find_from(p, line, old_character);
        if (x == 0) return line;
        std::string left = line.substr(0, static_cast<std::size_t>(x - 1));
        std::string right = line.substr(static_cast<std::size_t>(x));
        if (new_code > 0) {
            line = left + new_character + right;
            p = x + 1;
        } else {
            line = left + right;
            p = x;
        }
    }
}

// A line replaced where it lies, as the line loop does it.
void replace_code_in_line(std::string& line, float old_code, float new_code) {
    line.resize(replace_code_in_bytes(line, code_bytes(old_code, new_code)));
}

std::string replaced(std::string line, float old_code, float new_code) {
    replace_code_in_line(line, old_code, new_code);
    return line;
}

TEST(ReplaceCodeInLine, EveryOccurrenceReplacedOrDeletedWithTheCodesRoundedToBytes) {
    struct Case {
        std::string line;
        float old_code;
        float new_code;
        std::string result;
    };
    const Case cases[] = {
        {"", 65, 66, ""},
        {"", 65, 0, ""},
        {"xyz", 65, 66, "xyz"},
        {"xyz", 65, 0, "xyz"},
        {"AAAA", 65, 66, "BBBB"},
        {"xAyAz", 65, 66, "xByBz"},
        {"AAAA", 65, 0, ""},
        {"xAAy", 65, 0, "xy"},
        {"A", 65, 0, ""},
        {"AxyA", 65, 66, "BxyB"},
        {"AxyA", 65, 0, "xy"},
        {"aAa", 65, 66, "aBa"},  // case matters
        {"ABA", 65, 65.4f, "ABA"},
        {"ABA", 65.4f, 65, "ABA"},
        {"xAy", 65, 0.3f, "x\0y"s},
        {"xAy", 65, -0.3f, "xy"},
        {"xAy", 65.4f, 66.5f, "xBy"},
        {"a\nb\n", 10, 32, "a b "},
        {"a\nb\n", 10, 0, "ab"},
        {"\0a\0"s, 0, 1, "\1a\1"s},
        {"\0a\0"s, 0.3f, -0.4f, "a"},
        {"\xFF\x80\xFF", 255, 128, "\x80\x80\x80"},
        {"\xFF\x80\xFF", 255, 0, "\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaced(c.line, c.old_code, c.new_code), c.result)
            << "\"" << c.line << "\" " << c.old_code << " " << c.new_code;
    }
}

TEST(ReplaceCodeInLine, WorksInPlace) {
    std::string line = std::string(100, 'x') + "A" + std::string(100, 'A');
    const char* data = line.data();
    const auto capacity = line.capacity();
    replace_code_in_line(line, 65, 66);
    EXPECT_EQ(line, std::string(100, 'x') + std::string(101, 'B'));
    replace_code_in_line(line, 66, 0);
    EXPECT_EQ(line, std::string(100, 'x'));
    EXPECT_EQ(line.data(), data);
    EXPECT_EQ(line.capacity(), capacity);
}

// Random lines over a few bytes, so that occurrences come singly, in runs and
// across the kernels' 16-byte blocks.
class RandomLines {
public:
    explicit RandomLines(unsigned seed) : random_(seed) {}

    std::string line() {
        constexpr std::string_view bytes = "AAAB\n\0\xFFx"sv;
        std::size_t size = pick(4) == 0 ? pick(2000) : pick(80);
        std::size_t spread = 1 + pick(bytes.size());
        std::string line(size, ' ');
        for (char& c : line) c = bytes[pick(spread)];
        return line;
    }

    // A line as a block holds it whole: no NUL, CR or LF.
    std::string whole_line() {
        std::string whole = line();
        std::erase_if(whole, [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
        return whole;
    }

    template <std::size_t N>
    float code(const float (&codes)[N]) {
        return codes[pick(N)];
    }

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

private:
    std::mt19937 random_;
};

// Codes for "A", "B", line feed, NUL and byte 255, some of them not whole; the
// new codes also delete (0 and below) and stand for the old one (65.4, 64.6).
// Only codes that the conversion run lets through: a new code below 0 that
// does not round to 0 has already failed there.
constexpr float old_codes[] = {65, 65.4f, 64.5001f, 10, 0, 0.3f, 255, 66};
constexpr float new_codes[] = {66, 65, 65.4f, 64.6f, 0.3f, -0.3f, -0.5f, 0, 255, 10, 120};

// An old code for whole lines: now and then CR or LF, which no line's bytes hold.
float whole_lines_old_code(RandomLines& random) {
    constexpr float line_end_codes[] = {13, 10};
    return random.pick(8) == 0 ? random.code(line_end_codes) : random.code(old_codes);
}

// Each at every vector level of the kernels.
class ReplaceCodeInLineProperty : public chrsub::testing::EveryVectorLevel {};
CHRSUB_AT_EVERY_VECTOR_LEVEL(ReplaceCodeInLineProperty);

TEST_P(ReplaceCodeInLineProperty, MatchesTheProcedure) {
    RandomLines random(2024u);
    for (int i = 0; i < 20000; ++i) {
        std::string line = random.line();
        float old_code = random.code(old_codes);
        float new_code = random.code(new_codes);
        std::string result = line;
        result.resize(replace_code_in_bytes(result, code_bytes(old_code, new_code, GetParam())));
        ASSERT_EQ(result, replaced_by_procedure(line, old_code, new_code))
            << "line of " << line.size() << " bytes, codes " << old_code << " " << new_code;
    }
}

// Random whole lines as one block, and what each gives replaced by itself and
// ended by CR LF: up to 5 lines ended by CR LF, or (`lone_crs`) 1 to 40,
// a third of them empty, two thirds ended by a lone CR.
struct RandomBlock {
    std::string lines;
    std::string expected;
};

RandomBlock random_block(RandomLines& random, float old_code, float new_code, bool lone_crs) {
    RandomBlock block;
    for (std::size_t count = lone_crs ? 1 + random.pick(40) : random.pick(6); count > 0; --count) {
        std::string line = lone_crs && random.pick(3) == 0 ? "" : random.whole_line();
        block.lines += line + (lone_crs && random.pick(3) != 0 ? "\r" : "\r\n");
        block.expected += replaced_by_procedure(line, old_code, new_code) + "\r\n";
    }
    return block;
}

// Whole lines at once, into another place: each line as by itself, its CR LF
// kept even where the old code is CR or LF, nothing written past the result.
TEST_P(ReplaceCodeInLineProperty, WholeLinesAtOnceAsEachByItself) {
    RandomLines random(31u);
    for (int i = 0; i < 5000; ++i) {
        const float old_code = whole_lines_old_code(random);
        const float new_code = random.code(new_codes);
        const auto [lines, expected] = random_block(random, old_code, new_code, false);
        std::string out(lines.size() + 16, '\x7f');
        const std::size_t size =
            replace_code_in_lines(lines, out.data(), code_bytes(old_code, new_code, GetParam()));
        ASSERT_EQ(out.substr(0, size), expected) << "codes " << old_code << " " << new_code;
        ASSERT_EQ(out.substr(lines.size()), std::string(16, '\x7f')) << "written past the lines";
    }
}

// Lines ended by a lone CR among those ended by CR LF, the last one too:
// each as by itself and ended by CR LF, even where the old code is CR or LF,
// in room for just that, nothing written past it.
TEST_P(ReplaceCodeInLineProperty, LinesEndedByALoneCrAsEachByItselfWithCrLf) {
    RandomLines random(47u);
    for (int i = 0; i < 5000; ++i) {
        const float old_code = whole_lines_old_code(random);
        const float new_code = random.code(new_codes);
        const auto [lines, expected] = random_block(random, old_code, new_code, true);
        const std::size_t room = lines.size() + static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\r')) -
                                 static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
        std::string out(room + 32, '\x7f');
        const std::size_t size =
            replace_code_in_lines_ending_in_cr(lines, out.data(), code_bytes(old_code, new_code, GetParam()));
        ASSERT_EQ(out.substr(0, size), expected) << "codes " << old_code << " " << new_code;
        ASSERT_EQ(out.substr(room), std::string(32, '\x7f')) << "written past the lines";
    }
}

// The LF put after each CR without one, for CRs and LFs dense and sparse at
// every place of the kernels' steps and every length around them; the
// output's last byte is at the end of its room.
TEST_P(ReplaceCodeInLineProperty, AnLfAfterEachCrThatHasNone) {
    std::mt19937 random(5u);
    constexpr std::string_view bytes = "\r\r\n\x0d\xffx"sv;
    for (std::size_t length = 0; length <= 80; ++length) {
        for (int round = 0; round < 300; ++round) {
            const std::size_t spread = 1 + random() % bytes.size();
            std::string in(length, 'x');
            for (char& c : in) c = random() % 4 == 0 ? bytes[random() % spread] : static_cast<char>(random() % 256);
            std::string expected;
            for (std::size_t i = 0; i < length; ++i) {
                expected.push_back(in[i]);
                if (in[i] == '\r' && (i + 1 == length || in[i + 1] != '\n')) expected.push_back('\n');
            }
            std::string out(expected.size() + 32, '\x7f');
            const std::size_t size =
                kernels::end_lines_with_cr_lf(reinterpret_cast<const unsigned char*>(in.data()), length,
                                              reinterpret_cast<unsigned char*>(out.data()), GetParam());
            ASSERT_EQ(out.substr(0, size), expected) << length << " bytes";
            ASSERT_EQ(out.substr(expected.size()), std::string(32, '\x7f')) << length << " bytes: written past";
        }
    }
}

// Every pair of bytes, the high ones too, at every length a kernel treats
// apart: below one vector, one, one and a piece (the overlapping last one),
// many. An occurrence every third byte falls in every lane; the other bytes
// run through all values, new_byte among them, and must stay.
TEST_P(ReplaceCodeInLineProperty, EveryByteBecomesEveryOtherByte) {
    constexpr std::size_t lengths[] = {15, 16, 31, 32, 47, 63, 64, 96, 127, 300};
    std::vector<unsigned char> line;
    std::vector<unsigned char> expected;
    std::vector<unsigned char> out;
    for (unsigned old_byte = 0; old_byte < 256; ++old_byte) {
        for (unsigned new_byte = 0; new_byte < 256; ++new_byte) {
            if (new_byte == old_byte) continue;
            for (std::size_t length : lengths) {
                line.resize(length);
                for (std::size_t i = 0; i < length; ++i) {
                    line[i] = static_cast<unsigned char>(i % 3 == 0 ? old_byte : old_byte + 37 * i);
                }
                expected = line;
                std::replace(expected.begin(), expected.end(), static_cast<unsigned char>(old_byte),
                             static_cast<unsigned char>(new_byte));
                out.assign(length, 0);
                kernels::substitute_bytes_into(line.data(), length, out.data(), static_cast<unsigned char>(old_byte),
                                               static_cast<unsigned char>(new_byte), GetParam());
                kernels::substitute_bytes(line.data(), length, static_cast<unsigned char>(old_byte),
                                          static_cast<unsigned char>(new_byte), GetParam());
                ASSERT_EQ(out, expected) << "into another place: " << old_byte << " to " << new_byte << ", "
                                         << length << " bytes";
                ASSERT_EQ(line, expected) << "in place: " << old_byte << " to " << new_byte << ", " << length
                                          << " bytes";
            }
        }
    }
}

TEST_P(ReplaceCodeInLineProperty, EveryRemovalKernelMatchesTheProcedure) {
    RandomLines random(77u);
    for (int i = 0; i < 20000; ++i) {
        std::string line = random.line();
        float old_code = random.code(old_codes);
        std::string expected = replaced_by_procedure(line, old_code, 0);
        auto old_byte = static_cast<unsigned char>(values::character_for_code(old_code)[0]);

        std::string kept = line;
        kept.resize(kernels::remove_bytes(reinterpret_cast<unsigned char*>(kept.data()), kept.size(),
                                          old_byte, GetParam()));
        ASSERT_EQ(kept, expected) << "line of " << line.size() << " bytes";
    }
}

}  // namespace
}  // namespace chrsub::replacer
