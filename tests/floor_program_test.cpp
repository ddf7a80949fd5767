// The floor of the whole-program bench (bench/floor.c) against the built
// chrsub: the same bytes in the converted file, the old content under the
// same backup name, the file's permission bits kept, no work file left.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

#if defined(CHRSUB_FLOOR)
constexpr const char* floor_program = CHRSUB_FLOOR;
#else
// With no floor built the path is null. Both tests check for that first and skip, because
// appending a null pointer to a std::string is undefined.
constexpr const char* floor_program = nullptr;
#endif

// The name ends up in the test's own name, so it must be unique and hold only letters, digits and
// underscores.
struct FloorCase {
    std::string name;
    std::string content;
};

// GoogleTest finds this by its name and prints the case with it, which keeps contents of many
// kilobytes out of the output.
void PrintTo(const FloorCase& c, std::ostream* out) { *out << c.name; }

std::string repeated(const std::string& piece, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += piece;
    return all;
}

// Bytes of a few kinds, stops among them, in lines of every length around the
// sixteen-byte steps.
std::string mixed_lines(const std::string& bytes, unsigned seed) {
    // A fixed seed gives the same content on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(seed);
    std::string all;
    for (int line = 0; line < 3000; ++line) {
        std::size_t length = std::uniform_int_distribution<std::size_t>(0, 70)(random);
        for (std::size_t i = 0; i < length; ++i) {
            all += bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
        }
        // Bytes may itself hold CR and LF, so a drawn stretch can break into several shorter lines
        // before this end.
        all += "\r\n";
    }
    return all;
}

std::vector<FloorCase> floor_cases() {
    const std::string sixty = "a black cat and a gray bat sat at a table, as a naval band p";
    return {
        {"SixtyCharacterLines", repeated(sixty + "\r\n", 3000)},
        {"EmptyLines", repeated("\r\n", 100000)},
        {"LongLines", repeated(std::string(20000, 'a') + "\r\n", 8)},
        // The CR the last byte of the first 64 KiB block, its LF the first of the next.
        {"CrLfAcrossABlockEnd", repeated(std::string(998, 'a') + "\r\n", 65) + std::string(535, 'a') + "\r\nafter\r\n"},
        {"LineRules", "lone\rcr\nlf\n\rcr after lf\r\n\0nul\r\n\n\r\n\r\r\nno end"s},
        {"NoLineEndAtTheEndOfASixteenByteStep", std::string(14, 'a') + "\r\n\r\n" + std::string(14, 'b')},
        {"TheLongestLines", repeated("a\r\n" + std::string(32766, 'a') + "\r\n", 3)},
        {"EndMark", "one a\r\ntwo\r\x1a" "after the end\r\n"},
        {"StopsEverywhere", mixed_lines("aaab\r\n\0xy"s, 7u)},
        {"OnlyCrLfStops", mixed_lines("aaabcdxy\r\n", 8u)},
    };
}

// Whether floor's file holds chrsub's bytes; where they part if not, in a
// message short enough to read.
::testing::AssertionResult same_bytes(const fs::path& by_floor, const fs::path& by_chrsub) {
    const std::string got = read_file(by_floor);
    const std::string want = read_file(by_chrsub);
    if (got == want) return ::testing::AssertionSuccess();
    // If one file is a prefix of the other, this stops at the shorter one's size, where substr
    // still gives an empty string: "ab" against "abc" parts at byte 2, "" against "c".
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure()
           << "floor's file has " << got.size() << " bytes, chrsub's " << want.size() << "; they part at byte "
           << at << ": " << ::testing::PrintToString(got.substr(at, 16)) << " against "
           << ::testing::PrintToString(want.substr(at, 16));
}

class FloorProgram : public ::testing::TestWithParam<FloorCase> {};

TEST_P(FloorProgram, MakesTheBytesChrsubMakes) {
    if (floor_program == nullptr) {
        GTEST_SKIP() << "SKIPPED: there was no C compiler when this was built: bench/floor.c did NOT run";
    }
    const FloorCase& c = GetParam();
    // Besides an ordinary letter, with and without a second code, the pairs name CR (13) and LF
    // (10), the bytes that also end lines.
    const std::vector<std::vector<std::string>> codes = {{"97", "98"}, {"97"}, {"13", "65"}, {"10", "0"}};
    for (const std::vector<std::string>& pair : codes) {
        // Each pair needs fresh directories, since a run rewrites data.txt and leaves a DATA.OLD
        // behind.
        TempDirectory by_chrsub;
        TempDirectory by_floor;
        write_file(by_chrsub / "data.txt", c.content, 0640);
        write_file(by_floor / "data.txt", c.content, 0640);
        std::vector<std::string> arguments = {"data.txt"};
        std::string command = "cd '" + by_floor.path().string() + "' && '" + floor_program + "' data.txt";
        for (const std::string& code : pair) {
            arguments.push_back(code);
            command += " " + code;
        }
        SCOPED_TRACE(command);
        // Both runs must succeed before anything is compared: two failures that left data.txt
        // alone would also give equal bytes.
        ASSERT_EQ(run_chrsub_program(arguments, in_directory(by_chrsub.path())).exit_status, 0);
        ASSERT_TRUE(shell_output(command).has_value());

        EXPECT_TRUE(same_bytes(by_floor / "data.txt", by_chrsub / "data.txt"));
        // Compared inside EXPECT_TRUE so that a failure does not print both contents whole.
        EXPECT_TRUE(read_file(by_floor / "DATA.OLD") == c.content) << "the backup is not the old content";
        EXPECT_EQ(names_in(by_floor.path()), names_in(by_chrsub.path()));
        EXPECT_EQ(fs::status(by_floor / "data.txt").permissions(), fs::perms(0640));
    }
}

// Both refuse a line of 32,767 bytes and leave the file as it was.
TEST(FloorProgramLimit, ALineTooLongFailsAndChangesNothing) {
    if (floor_program == nullptr) {
        GTEST_SKIP() << "SKIPPED: there was no C compiler when this was built: bench/floor.c did NOT run";
    }
    // The short first line holds an "a" to convert, so a program that had already changed the file
    // on reaching the long line would be caught.
    const std::string content = "a\r\n" + std::string(32767, 'a') + "\r\nb\r\n";
    TempDirectory by_chrsub;
    TempDirectory by_floor;
    write_file(by_chrsub / "data.txt", content);
    write_file(by_floor / "data.txt", content);
    EXPECT_EQ(run_chrsub_program({"data.txt", "97", "98"}, in_directory(by_chrsub.path())).exit_status, 5);
    // Only the failure is checked for floor, not its exit status; its error text is dropped to
    // keep it out of the test's output.
    EXPECT_FALSE(shell_output("cd '" + by_floor.path().string() + "' && '" + floor_program +
                              "' data.txt 97 98 2>/dev/null"));
    EXPECT_EQ(read_file(by_floor / "data.txt"), content);
    EXPECT_EQ(read_file(by_chrsub / "data.txt"), content);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FloorProgram, ::testing::ValuesIn(floor_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace chrsub::testing
