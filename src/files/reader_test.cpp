#include "files/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "files/writer.hpp"
#include "support/fake_file_host.hpp"
#include "support/refused_allocations.hpp"
#include "support/run_error_of.hpp"
#include "support/vector_levels.hpp"

namespace chrsub::files {
namespace {

using Lines = std::vector<std::string>;

using base::Vectors;
using platform::FailReason;
using platform::file_block_size;
using testing::FakeFile;
using testing::FakeFileHost;
using testing::FileService;
using runtime::ErrorNumber;
using testing::run_error_of;

enum class Taking { copied, whole_lines };

// The lines of a run of whole lines, each without its CR LF or lone CR; and
// the size they take written each with CR LF must be what the run says.
std::vector<std::string> split_whole_lines(const WholeLines& whole) {
    std::vector<std::string> lines;
    std::string_view bytes(whole.bytes.data(), whole.bytes.size());
    std::size_t written = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\r');
        EXPECT_NE(end, std::string_view::npos) << "a whole line without its end";
        if (end == std::string_view::npos) break;
        lines.emplace_back(bytes.substr(0, end));
        written += end + 2;
        bytes.remove_prefix(bytes.substr(end).starts_with("\r\n") ? end + 2 : end + 1);
    }
    EXPECT_EQ(lines.size(), whole.count);
    EXPECT_EQ(whole.written, written);
    return lines;
}

// Every line of channel 1 until the end test says the end; each end test
// is asked twice, and the two must agree. Taking whole lines, the lines
// that lie whole in the block are taken at once, and each line that stops
// them by read_line: they must be the lines that read_line alone gives.
std::vector<std::string> read_all(ChannelTable& channels, Taking taking = Taking::copied) {
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        if (taking == Taking::whole_lines) {
            const WholeLines whole = whole_lines_in_block(channels, 1, SIZE_MAX);
            for (std::string& taken : split_whole_lines(whole)) lines.push_back(std::move(taken));
            take_whole_lines(channels, 1, whole);
        }
        bool end = at_end(channels, 1);
        EXPECT_EQ(at_end(channels, 1), end) << "an end test consumed something";
        if (end) break;
        read_line(channels, 1, line);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> lines_of(const std::string& content, std::size_t read_limit, Vectors vectors,
                                  Taking taking = Taking::copied) {
    FakeFileHost host;
    host.read_limit = read_limit;
    host.add_file("/work/in.txt", content);
    ChannelTable channels(host);
    open_input(channels, "in.txt", 1, vectors);
    std::vector<std::string> lines = read_all(channels, taking);
    EXPECT_EQ(run_error_of([&] {
                  std::string line;
                  read_line(channels, 1, line);
              }),
              ErrorNumber::input_past_end_of_file);
    EXPECT_TRUE(at_end(channels, 1)) << "the end stays";
    return lines;
}

struct LineCase {
    std::string name;
    std::string in;
    std::vector<std::string> lines;
};

// A case prints as its name, which is also what ctest calls it.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

std::string every_line_byte() {
    std::string all;
    for (int c = 1; c < 256; ++c) {
        if (c != 0x0A && c != 0x0D && c != 0x1A) all += static_cast<char>(c);
    }
    return all;
}

std::vector<LineCase> line_cases() {
    using std::string_literals::operator""s;
    return {
        {"Empty", "", {}},
        {"OnlyEndMark", "\x1a", {}},
        {"NoTerminator", "abc", {"abc"}},
        {"CrLf", "abc\r\ndef\r\n", {"abc", "def"}},
        {"LoneCrEndsALine", "abc\rdef\r\n", {"abc", "def"}},
        {"LfIsData", "abc\ndef\r\n", {"abc\ndef"}},
        {"CrAfterLfIsData", "abc\n\rdef\r\n", {"abc\n\rdef"}},
        {"NulSeparatesLfFromCr", "abc\n\0\r\n"s, {"abc\n"}},
        {"CrCrLf", "\r\r\n", {"", ""}},
        {"CrLfCrLf", "\r\n\r\n", {"", ""}},
        {"OnlyLfs", "a\nb\nc\n", {"a\nb\nc\n"}},
        {"NulSkipped", "a\0b\r\n"s, {"ab"}},
        {"OnlyNuls", "\0\0\0"s, {""}},
        {"EndMarkStopsTheFile", "abc\x1a" "def\r\n", {"abc"}},
        {"EndMarkAfterCr", "abc\r\x1a" "def\r\n", {"abc"}},
        {"EndMarkAfterCrLf", "ab\r\n\x1a", {"ab"}},
        {"EndMarkAfterLf", "abc\n\x1a", {"abc\n"}},
        {"EndMarkFirst", "\x1a\r\n", {}},
        {"LfsThenCr", "abc\n\n\rx\r", {"abc\n\n\rx"}},
        {"SecondCrAfterLfCrEnds", "abc\n\r\rdef", {"abc\n\r", "def"}},
        {"LfAfterLfCrStartsTheRuleAgain", "abc\n\r\ndef\r", {"abc\n\r\ndef"}},
        {"LfCrLf", "\n\r\n", {"\n\r\n"}},
        {"JustLf", "\n", {"\n"}},
        {"JustCr", "\r", {""}},
        {"CrLfThenCr", "abc\r\n\r", {"abc", ""}},
        {"CrTakesOneLfOnly", "a\r\n\nb\r", {"a", "\nb"}},
        {"QuotesAndCommas", "\"a\",b\r\n", {"\"a\",b"}},
        {"EveryOtherByte", every_line_byte() + "\r\n", {every_line_byte()}},
        {"ThousandBytes", std::string(1000, 'x') + "\r\n", {std::string(1000, 'x')}},
    };
}

constexpr std::size_t whole_file = std::numeric_limits<std::size_t>::max();

// Each case at every vector level of the scan.
class LineRules : public ::testing::TestWithParam<std::tuple<LineCase, Vectors>> {
protected:
    void SetUp() override { testing::skip_unless_processor_runs(vectors()); }
    const LineCase& line_case() const { return std::get<0>(GetParam()); }
    Vectors vectors() const { return std::get<1>(GetParam()); }
};

TEST_P(LineRules, BytesInLinesOut) {
    const LineCase& c = line_case();
    EXPECT_EQ(lines_of(c.in, whole_file, vectors()), c.lines);
}

TEST_P(LineRules, TakenAsWholeLinesTheSameLines) {
    const LineCase& c = line_case();
    EXPECT_EQ(lines_of(c.in, whole_file, vectors(), Taking::whole_lines), c.lines);
    EXPECT_EQ(lines_of(c.in, 3, vectors(), Taking::whole_lines), c.lines);
}

// A host that gives fewer bytes than asked must not change a line.
TEST_P(LineRules, ShortReadsChangeNothing) {
    const LineCase& c = line_case();
    EXPECT_EQ(lines_of(c.in, 1, vectors()), c.lines);
    EXPECT_EQ(lines_of(c.in, 3, vectors()), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRules,
                         ::testing::Combine(::testing::ValuesIn(line_cases()),
                                            ::testing::ValuesIn(base::every_vectors_level)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::string(base::name_of(std::get<1>(info.param)));
                         });

// --- the scan ---

// A stop at every place of the scan's vector steps (16, 32 and 64 bytes),
// with bytes enough around it for the vector loops to be the ones that find
// it: runs A of 0 to 129 bytes, then the stop, then runs B of the rest of
// 130 bytes and CR LF, all in one file. In `lines`, A and B stand for the
// runs and '|' parts two lines.
struct StopCase {
    std::string_view stop;
    std::string_view lines;
};

Lines expected_lines(std::string_view pattern, const std::string& a, const std::string& b) {
    Lines lines(1);
    for (char c : pattern) {
        if (c == '|') {
            lines.emplace_back();
        } else {
            lines.back() += c == 'A' ? a : c == 'B' ? b : std::string(1, c);
        }
    }
    return lines;
}

class StopScan : public testing::EveryVectorLevel {};
CHRSUB_AT_EVERY_VECTOR_LEVEL(StopScan);

TEST_P(StopScan, AStopAtEveryPlaceOfTheVectorSteps) {
    using std::string_view_literals::operator""sv;
    const StopCase cases[] = {
        {"\r\n", "A|B"},      {"\r", "A|B"},          {"\r\r", "A||B"},  {"\n", "A\nB"},
        {"\0"sv, "AB"},      {"\n\0"sv, "A\nB"},     {"\n\r", "A\n\rB"}, {"\n\n\r", "A\n\n\rB"},
        {"\n\r\r", "A\n\r|B"}, {"\0\r\0"sv, "A|B"},
    };
    for (const StopCase& c : cases) {
        std::string file;
        Lines lines;
        for (std::size_t a = 0; a < 130; ++a) {
            const std::string run_a(a, 'a');
            const std::string run_b(130 - a, 'b');
            file += run_a + std::string(c.stop) + run_b + "\r\n";
            Lines more = expected_lines(c.lines, run_a, run_b);
            lines.insert(lines.end(), more.begin(), more.end());
        }
        EXPECT_EQ(lines_of(file, whole_file, GetParam()), lines) << ::testing::PrintToString(c.stop);
        EXPECT_EQ(lines_of(file, whole_file, GetParam(), Taking::whole_lines), lines)
            << ::testing::PrintToString(c.stop);
    }
}

// 1Ah ends the file wherever it lies.
TEST_P(StopScan, AnEndMarkAtEveryPlaceOfTheVectorSteps) {
    for (std::size_t a = 0; a < 130; ++a) {
        const std::string run_a(a, 'a');
        const Lines lines = a == 0 ? Lines{} : Lines{run_a};
        EXPECT_EQ(lines_of(run_a + "\x1a" + std::string(130, 'b') + "\r\n", whole_file, GetParam()), lines)
            << a;
    }
}

// --- blocks ---

struct Reading {
    std::vector<std::string> lines;
    std::vector<std::string> calls;
};

Reading reading_of(const std::string& content, Vectors vectors) {
    FakeFileHost host;
    host.add_file("/work/in.txt", content);
    ChannelTable channels(host);
    open_input(channels, "in.txt", 1, vectors);
    Reading reading{read_all(channels), {}};
    reading.calls = host.data_calls;
    return reading;
}

std::string block_read() { return "read " + std::to_string(file_block_size); }

// Whole lines of 998 bytes, then a last run of "a" without its line end, in
// all `length` bytes: what follows begins at byte `length` of the file.
struct Filler {
    std::string bytes;
    std::vector<std::string> lines;  // the lines before the last run
    std::string last_run;
};

Filler filler_to(std::size_t length) {
    Filler filler;
    while (length - filler.bytes.size() > 1000) {
        filler.lines.emplace_back(998, 'x');
        filler.bytes += filler.lines.back() + "\r\n";
    }
    filler.last_run.assign(length - filler.bytes.size(), 'a');
    filler.bytes += filler.last_run;
    return filler;
}

std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return lines;
}

// The block edges at every vector level of the scan.
class ReadBlocks : public testing::EveryVectorLevel {
protected:
    Reading read_with_calls(const std::string& content) { return reading_of(content, GetParam()); }
};
CHRSUB_AT_EVERY_VECTOR_LEVEL(ReadBlocks);

TEST_P(ReadBlocks, TheFileIsReadInBlocksAndOnceOnly) {
    Filler before = filler_to(file_block_size - 1);
    Reading reading = read_with_calls(before.bytes + "\r" + "\nb\r\n");
    EXPECT_EQ(reading.lines, with(before.lines, {before.last_run, "b"}));
    EXPECT_EQ(reading.calls, (Lines{block_read(), block_read(), block_read()}));
}

TEST_P(ReadBlocks, TheByteAfterACrIsPutBackAcrossABlockEnd) {
    Filler before = filler_to(file_block_size - 1);
    Reading reading = read_with_calls(before.bytes + "\rxyz\r\n");
    EXPECT_EQ(reading.lines, with(before.lines, {before.last_run, "xyz"}));
    EXPECT_EQ(reading.calls.size(), 3u) << "the byte put back is never read again";
}

TEST_P(ReadBlocks, LfRulesAcrossABlockEnd) {
    Filler before = filler_to(file_block_size - 1);
    const std::string& run = before.last_run;
    EXPECT_EQ(read_with_calls(before.bytes + "\n\rb\r").lines, with(before.lines, {run + "\n\rb"}));
    EXPECT_EQ(read_with_calls(before.bytes + "\n\n\r\rb").lines,
              with(before.lines, {run + "\n\n\r", "b"}));
    EXPECT_EQ(read_with_calls(before.bytes + std::string("\n\0\rb", 4)).lines,
              with(before.lines, {run + "\n", "b"}));
    Filler at_end = filler_to(file_block_size);
    EXPECT_EQ(read_with_calls(at_end.bytes + "\r\nc").lines,
              with(at_end.lines, {at_end.last_run, "c"}));
    EXPECT_EQ(read_with_calls(at_end.bytes + "\x1a" + "c").lines, with(at_end.lines, {at_end.last_run}));
}

// One block of whole lines, then a block that begins with 1Ah: the end.
TEST_P(ReadBlocks, AnEndMarkAtTheStartOfABlock) {
    std::string block;
    while (block.size() < file_block_size) block += std::string(62, 'a') + "\r\n";
    ASSERT_EQ(block.size(), file_block_size);
    Reading reading = read_with_calls(block + "\x1a" + "more\r\n");
    EXPECT_EQ(reading.lines.size(), file_block_size / 64);
    EXPECT_EQ(reading.lines.back(), std::string(62, 'a'));
    EXPECT_EQ(reading.calls.size(), 2u) << "nothing behind the 1Ah is read";
}

TEST_P(ReadBlocks, ALineAcrossABlockEndIsOnePiece) {
    std::string filler;
    for (int i = 0; i < 65; ++i) filler += std::string(998, 'x') + "\r\n";
    std::string line(30000, 'y');
    ASSERT_LT(filler.size(), file_block_size);
    ASSERT_GT(filler.size() + line.size(), file_block_size);
    Reading reading = read_with_calls(filler + line + "\r\n");
    ASSERT_EQ(reading.lines.size(), 66u);
    EXPECT_EQ(reading.lines.back(), line);

    FakeFileHost host;
    host.add_file("/work/in.txt", filler + line + "\r\n");
    ChannelTable channels(host);
    open_input(channels, "in.txt", 1, GetParam());
    Lines in_place = read_all(channels, Taking::whole_lines);
    ASSERT_EQ(in_place.size(), 66u);
    EXPECT_EQ(in_place.front(), std::string(998, 'x'));
    EXPECT_EQ(in_place.back(), line);
}

// --- the longest line ---

class LineLength : public testing::EveryVectorLevel {};
CHRSUB_AT_EVERY_VECTOR_LEVEL(LineLength);

TEST_P(LineLength, The32766ByteLineIsWholeAndOneMoreIsAnError) {
    std::string longest(32766, 'q');
    EXPECT_EQ(lines_of(longest + "\r\n" + "next", whole_file, GetParam()), (Lines{longest, "next"}));
    // Across a block end, with NULs (which are not part of it) and LFs (which are).
    std::string with_lfs = std::string(32764, 'q') + "\n\r";
    EXPECT_EQ(lines_of(std::string(std::string_view("\0\0", 2)) + with_lfs + "\r", whole_file, GetParam()),
              (Lines{with_lfs}));

    for (std::string too_long : {longest + "q", std::string(32766, 'q') + "\n\r", longest + "\n"}) {
        FakeFileHost host;
        host.add_file("/work/in.txt", "first\r\n" + too_long + "\r\n");
        ChannelTable channels(host);
        open_input(channels, "in.txt", 1, GetParam());
        std::string line;
        read_line(channels, 1, line);
        EXPECT_EQ(run_error_of([&] { read_line(channels, 1, line); }), ErrorNumber::illegal_function_call);

        // Never taken as a whole line.
        open_input(channels, "in.txt", 2, GetParam());
        EXPECT_EQ(whole_lines_in_block(channels, 2, SIZE_MAX).count, 0u) << "nothing read yet";
        (void)at_end(channels, 2);
        const WholeLines whole = whole_lines_in_block(channels, 2, SIZE_MAX);
        EXPECT_EQ(split_whole_lines(whole), (Lines{"first"}));
        take_whole_lines(channels, 2, whole);
        EXPECT_EQ(whole_lines_in_block(channels, 2, SIZE_MAX).count, 0u);
        EXPECT_EQ(run_error_of([&] { read_line(channels, 2, line); }), ErrorNumber::illegal_function_call);
    }
}

TEST_P(LineLength, ALineReusesTheCapacityOfTheString) {
    FakeFileHost host;
    std::string content;
    for (int i = 0; i < 100; ++i) content += std::string(static_cast<std::size_t>(i % 50), 'z') + "\r\n";
    host.add_file("/work/in.txt", content);
    ChannelTable channels(host);
    open_input(channels, "in.txt", 1, GetParam());
    std::string line;
    line.reserve(100);
    const char* storage = line.data();
    while (!at_end(channels, 1)) read_line(channels, 1, line);
    EXPECT_EQ(line.data(), storage);
}

// --- devices ---

TEST(DeviceInput, ACharacterDeviceIsReadByteByByteAndRaw) {
    FakeFileHost host;
    FakeFile device;
    device.device = true;
    host.add_file("/dev/tty", "abc\r\ndef\x1a\rg", device);
    ChannelTable channels(host);
    open_input(channels, "\\dev\\tty", 1);
    // A CR ends a line without a look at the byte after it; 1Ah is data.
    EXPECT_EQ(read_all(channels), (Lines{"abc", "\ndef\x1a", "g"}));
    for (const std::string& call : host.data_calls) EXPECT_EQ(call, "read 1");
}

TEST(DeviceInput, KeyboardAndConsoleReadStandardInput) {
    for (std::string_view name : {"KYBD:", "cons:"}) {
        FakeFileHost host;
        host.standard_input = "hi\rthere";
        ChannelTable channels(host);
        open_input(channels, name, 1);
        EXPECT_EQ(read_all(channels), (Lines{"hi", "there"})) << name;
    }
}

TEST(DeviceInput, DevicesThatCannotBeRead) {
    FakeFileHost host;
    ChannelTable channels(host);
    EXPECT_EQ(run_error_of([&] { open_input(channels, "SCRN:", 1); }), ErrorNumber::bad_file_mode);
    for (std::string_view name : {"COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:", "PIPE:"}) {
        EXPECT_EQ(run_error_of([&] { open_input(channels, name, 1); }), ErrorNumber::device_unavailable) << name;
    }
    EXPECT_EQ(channels.lowest_open(), 0);
}

// --- opening ---

struct OpenCase {
    std::string name;
    int channel;
    ErrorNumber error;
};

TEST(OpenInput, TheOpeningChecks) {
    FakeFileHost host;
    host.add_file("/work/a.txt", "x");
    host.add_file("/work/b.txt", "x");
    host.add_file("/work/twice.txt", "x");
    host.add_file("/work/TWICE.TXT", "x");
    host.add_directory("/work/dir");
    host.add_file("/work/held.txt", "x", FakeFile{.locked = true});
    ChannelTable channels(host);
    open_input(channels, "b.txt", 7);
    const OpenCase cases[] = {
        {"", 1, ErrorNumber::bad_file_name_or_number},
        {"a.txt", 0, ErrorNumber::bad_file_name_or_number},
        {"a.txt", 256, ErrorNumber::bad_file_name_or_number},
        {"a.txt", -1, ErrorNumber::bad_file_name_or_number},
        {"a.txt", 7, ErrorNumber::file_already_open},
        {"*.txt", 1, ErrorNumber::bad_file_name},
        {"a?txt", 1, ErrorNumber::bad_file_name},
        {"*.txt", 0, ErrorNumber::bad_file_name},
        {"missing.txt", 1, ErrorNumber::file_not_found},
        {"nodir\\a.txt", 1, ErrorNumber::path_not_found},
        {"a.txt\\x", 1, ErrorNumber::path_not_found},
        {"dir", 1, ErrorNumber::path_file_access_error},
        {"held.txt", 1, ErrorNumber::permission_denied},
        {"twice.txt", 1, ErrorNumber::bad_file_name},
        {"d:a.txt", 1, ErrorNumber::device_unavailable},
        {"a+b", 1, ErrorNumber::bad_file_name},
    };
    for (const OpenCase& c : cases) {
        EXPECT_EQ(run_error_of([&] { open_input(channels, c.name, c.channel); }), c.error)
            << c.name << " on " << c.channel;
        EXPECT_EQ(channels.find(1), nullptr) << c.name;
    }
    EXPECT_EQ(host.open_handles(), 1u);
}

TEST(OpenInput, TheHostsReasonsForAFailedOpen) {
    const std::pair<FailReason, ErrorNumber> cases[] = {
        {FailReason::missing_file, ErrorNumber::file_not_found},
        {FailReason::missing_path, ErrorNumber::path_not_found},
        {FailReason::locked, ErrorNumber::permission_denied},
        {FailReason::refused, ErrorNumber::path_file_access_error},
        {FailReason::no_handle, ErrorNumber::file_not_found},
        {FailReason::other, ErrorNumber::file_not_found},
        {FailReason::io_error, ErrorNumber::device_io_error},
        {FailReason::ambiguous, ErrorNumber::bad_file_name},
        {FailReason::disk_full, ErrorNumber::file_not_found},
        {FailReason::no_device, ErrorNumber::device_unavailable},
        {FailReason::not_ready, ErrorNumber::disk_not_ready},
        {FailReason::bad_medium, ErrorNumber::disk_media_error},
    };
    for (const auto& [reason, error] : cases) {
        FakeFileHost host;
        host.add_file("/work/a.txt", "x");
        host.fail(FileService::open_file, reason);
        ChannelTable channels(host);
        EXPECT_EQ(run_error_of([&] { open_input(channels, "a.txt", 1); }), error);
        EXPECT_EQ(channels.lowest_open(), 0);
    }
}

TEST(OpenInput, AFileMayBeOpenSeveralTimesAndWhileItIsWritten) {
    FakeFileHost host;
    host.add_file("/work/a.txt", "one\r\n");
    ChannelTable channels(host);
    open_input(channels, "a.txt", 1);
    open_input(channels, "A.TXT", 2);
    open_output(channels, "out.txt", 3);
    open_input(channels, "out.txt", 4);
    EXPECT_TRUE(channels.is_open("C:\\WORK\\A.TXT"));
    std::string line;
    read_line(channels, 2, line);
    EXPECT_EQ(line, "one");
    EXPECT_FALSE(at_end(channels, 1));
}

// No memory for the channel's block: 7 "Out of memory", before the file is
// reached, so nothing is left open.
TEST(OpenInput, NoMemoryForTheBlockIsOutOfMemory) {
    FakeFileHost host;
    host.add_file("/work/a.txt", "keep\r\n");
    ChannelTable channels(host);
    {
        testing::RefusedAllocations refused(file_block_size, file_block_size);
        EXPECT_EQ(run_error_of([&] { open_input(channels, "a.txt", 1); }), ErrorNumber::out_of_memory);
        EXPECT_EQ(refused.refused(), 1u);
    }
    EXPECT_EQ(channels.find(1), nullptr);
    EXPECT_EQ(host.open_handles(), 0u);
    EXPECT_EQ(host.content("/work/a.txt"), "keep\r\n");
    open_input(channels, "a.txt", 1);  // with memory again
    std::string line;
    read_line(channels, 1, line);
    EXPECT_EQ(line, "keep");
}

TEST(OpenInput, NoFreeHandle) {
    FakeFileHost host;
    host.add_file("/work/a.txt", "x");
    host.max_handles = 1;
    ChannelTable channels(host);
    open_input(channels, "a.txt", 1);
    EXPECT_EQ(run_error_of([&] { open_input(channels, "a.txt", 2); }), ErrorNumber::file_not_found);
    EXPECT_EQ(channels.find(2), nullptr);
}

// --- whole lines of a block ---

// What whole_lines_in_block must give, found line by line: the lines from
// the start, each a run without NUL, CR, LF or 1Ah of at most 32,766 bytes
// and then CR LF, or a CR and a byte that is no LF, while they take up to
// `most` bytes written with CR LF: their size, count and size so written.
struct ByHand {
    std::size_t size = 0;
    std::size_t count = 0;
    std::size_t written = 0;
};
ByHand whole_lines_by_hand(std::string_view bytes, std::size_t most) {
    ByHand lines;
    for (;;) {
        const std::size_t stop = bytes.find_first_of(std::string_view("\0\n\r\x1a", 4), lines.size);
        if (stop == std::string_view::npos || bytes[stop] != '\r' || stop + 1 == bytes.size() ||
            stop - lines.size > 32766 || lines.written + stop - lines.size + 2 > most) {
            return lines;
        }
        lines.written += stop - lines.size + 2;
        lines.size = bytes[stop + 1] == '\n' ? stop + 2 : stop + 1;
        ++lines.count;
    }
}

class WholeLinesOfABlock : public testing::EveryVectorLevel {
protected:
    // The whole lines of `content`, read as one block, up to `most` bytes.
    WholeLines whole_lines_of(const std::string& content, std::size_t most) {
        host_ = std::make_unique<FakeFileHost>();
        host_->add_file("/work/in.txt", content);
        channels_ = std::make_unique<ChannelTable>(*host_);
        open_input(*channels_, "in.txt", 1, GetParam());
        (void)at_end(*channels_, 1);
        return whole_lines_in_block(*channels_, 1, most);
    }

    void expect_as_by_hand(const std::string& content, std::size_t most, const std::string& what) {
        (void)whole_lines_of(content, most);
        expect_as_by_hand_again(content, most, what);
    }

    // On the content that whole_lines_of last read, with another limit.
    void expect_as_by_hand_again(const std::string& content, std::size_t most, const std::string& what) {
        const WholeLines whole = whole_lines_in_block(*channels_, 1, most);
        const auto [size, count, written] = whole_lines_by_hand(content, most);
        EXPECT_EQ(whole.bytes.size(), size) << what;
        EXPECT_EQ(whole.count, count) << what;
        EXPECT_EQ(whole.written, written) << what;
        if (size > 0) {
            EXPECT_EQ(whole.bytes.data(), channels_->find(1)->block.get()) << what;
        }
    }

    std::unique_ptr<FakeFileHost> host_;
    std::unique_ptr<ChannelTable> channels_;
};

// Every byte that stops a run, and every pair that does not end a line, at
// every place across the first three 64-byte pieces of the scan, and every
// limit around it.
TEST_P(WholeLinesOfABlock, StopAtTheFirstLineThatIsNotWhole) {
    std::string lines;
    for (int i = 0; lines.size() < 200; ++i) lines += std::string(static_cast<std::size_t>(i % 7), 'a') + "\r\n";
    const std::string stoppers[] = {std::string(1, '\0'), "\n", "\r", "\x1a", "\r\r", "\n\r", "\r\n\n"};
    for (const std::string& stopper : stoppers) {
        for (std::size_t place = 0; place <= 192; ++place) {
            std::string content = lines;
            content.insert(place, stopper);
            for (std::size_t most : {place, place + 1, place + 2, std::size_t{64}, std::size_t{127}, content.size()}) {
                expect_as_by_hand(content, most, "stopper " + std::to_string(stopper[0] + 0) + " at " +
                                                     std::to_string(place) + ", most " + std::to_string(most));
            }
        }
    }
}

// Lines ended by a lone CR among those ended by CR LF: a CR that is the
// block's last byte, a CR and the LF in the next piece of the scan, CR CR,
// and a CR before each stop, at every place of the first three pieces, and
// every limit, which a lone CR's line passes by one byte more when written.
TEST_P(WholeLinesOfABlock, LinesEndedByALoneCr) {
    std::string lines;
    for (int i = 0; lines.size() < 200; ++i) {
        lines += std::string(static_cast<std::size_t>(i % 5), 'a') + (i % 3 == 1 ? "\r\n" : "\r");
    }
    const std::string stoppers[] = {"", std::string(1, '\0'), "\n", "\r", "\x1a", "\r\r", "\r\n", "\r\n\n",
                                    "\r\x1a", std::string("\r\0", 2), "\r\r\n"};
    for (const std::string& stopper : stoppers) {
        for (std::size_t place = 0; place <= 192; ++place) {
            std::string content = lines.substr(0, place) + stopper + lines.substr(place);
            (void)whole_lines_of(content, SIZE_MAX);
            std::string what = "stopper";
            for (const char byte : stopper) what += " " + std::to_string(static_cast<unsigned char>(byte));
            what += " at " + std::to_string(place);
            for (std::size_t most = 0; most <= content.size() * 2; ++most) {
                expect_as_by_hand_again(content, most, what + ", most " + std::to_string(most));
                if (HasFailure()) return;
            }
            // Cut just after the place: the block ends there.
            content.resize(place + stopper.size());
            expect_as_by_hand(content, SIZE_MAX, what + ", the block's end after it");
            if (HasFailure()) return;
        }
    }
}

// A whole block of lines (CR LF and lone CR, lengths 0 to 90) taken far
// into it before a stop, a limit, a long line or the block's end: the pieces
// that need no care are taken on their own first, and where one does, the
// scan goes on from there as it would have.
TEST_P(WholeLinesOfABlock, FarIntoAFullBlock) {
    std::string lines;
    for (int i = 0; lines.size() < 65536; ++i) {
        lines += std::string(static_cast<std::size_t>(i * 37 % 91), static_cast<char>('a' + i % 26));
        lines += i % 11 == 3 ? "\r" : "\r\n";
    }
    lines.resize(65536);
    const std::size_t places[] = {4095, 4096, 4097, 40000, 65470, 65471, 65534, 65535};
    const std::string stoppers[] = {"", std::string(1, '\0'), "\n", "\r\n\n", std::string(33000, 'q')};
    for (const std::string& stopper : stoppers) {
        for (std::size_t place : places) {
            std::string content = lines;
            content.replace(place, std::min(stopper.size(), content.size() - place), stopper);
            content.resize(65536);
            const std::string what = "stopper of " + std::to_string(stopper.size()) + " at " + std::to_string(place);
            (void)whole_lines_of(content, SIZE_MAX);
            for (std::size_t most : {std::size_t{0}, std::size_t{100}, place - 3, place, place + 5, std::size_t{65536},
                                     SIZE_MAX}) {
                expect_as_by_hand_again(content, most, what + ", most " + std::to_string(most));
            }
            if (HasFailure()) return;
        }
    }
}

// Every byte value inside a line: only the four stops end the run.
TEST_P(WholeLinesOfABlock, EveryOtherByteIsALineByte) {
    for (int value = 0; value < 256; ++value) {
        for (std::size_t place : {0, 5, 63, 64, 100}) {
            std::string content(130, 'x');
            content[place] = static_cast<char>(value);
            content += "\r\nnext\r\n";
            expect_as_by_hand(content, content.size(), "byte " + std::to_string(value) + " at " + std::to_string(place));
        }
    }
}

// The longest line is whole, one more byte is not, wherever it starts.
TEST_P(WholeLinesOfABlock, TheLineLimitWhereverTheLineLies) {
    // A line of `before` bytes with its CR LF first, so that the long one
    // starts at every place of a piece.
    for (std::size_t before : {0, 2, 62, 63, 64, 65, 100}) {
        for (std::size_t length : {32765, 32766, 32767, 32830}) {
            std::string content = before == 0 ? "" : std::string(before - 2, 'b') + "\r\n";
            content += std::string(length, 'q') + "\r\nlast\r\n";
            expect_as_by_hand(content, SIZE_MAX, std::to_string(before) + " + " + std::to_string(length));
        }
    }
}

// Taking them is reading them: the next read goes on behind them; nothing on
// a device, nor after the end.
TEST_P(WholeLinesOfABlock, TakenAsReadLineWouldTakeThem) {
    const WholeLines whole = whole_lines_of("one\r\ntwo\r\nthree\nfour\r\n", SIZE_MAX);
    EXPECT_EQ(split_whole_lines(whole), (Lines{"one", "two"}));
    take_whole_lines(*channels_, 1, whole);
    std::string line;
    read_line(*channels_, 1, line);
    EXPECT_EQ(line, "three\nfour");
    EXPECT_TRUE(at_end(*channels_, 1));
    EXPECT_EQ(whole_lines_in_block(*channels_, 1, SIZE_MAX).count, 0u);

    FakeFileHost host;
    host.standard_input = "a\r\nb\r\n";
    ChannelTable channels(host);
    open_input(channels, "KYBD:", 1, GetParam());
    (void)at_end(channels, 1);
    EXPECT_EQ(whole_lines_in_block(channels, 1, SIZE_MAX).count, 0u) << "a device goes byte by byte";
}

CHRSUB_AT_EVERY_VECTOR_LEVEL(WholeLinesOfABlock);

// --- the end test and reading on the wrong channel ---

TEST(ReadChannel, ChannelsThatAreNotOpenOrNotForInput) {
    FakeFileHost host;
    ChannelTable channels(host);
    open_output(channels, "out.txt", 2);
    std::string line = "kept";
    for (int channel : {0, 1, 256}) {
        EXPECT_EQ(run_error_of([&] { at_end(channels, channel); }), ErrorNumber::bad_file_name_or_number);
        EXPECT_EQ(run_error_of([&] { read_line(channels, channel, line); }), ErrorNumber::bad_file_name_or_number);
        EXPECT_EQ(run_error_of([&] { (void)whole_lines_in_block(channels, channel, 1); }), ErrorNumber::bad_file_name_or_number);
    }
    EXPECT_EQ(run_error_of([&] { at_end(channels, 2); }), ErrorNumber::bad_file_mode);
    EXPECT_EQ(run_error_of([&] { read_line(channels, 2, line); }), ErrorNumber::input_past_end_of_file);
    EXPECT_EQ(run_error_of([&] { (void)whole_lines_in_block(channels, 2, 1); }), ErrorNumber::bad_file_mode);
}

// --- read failures ---

TEST(ReadFailure, TheHostsReasonAndTheChannelStaysOpen) {
    const std::pair<FailReason, ErrorNumber> cases[] = {
        {FailReason::locked, ErrorNumber::permission_denied},
        {FailReason::io_error, ErrorNumber::device_io_error},
        {FailReason::refused, ErrorNumber::path_file_access_error},
        {FailReason::other, ErrorNumber::path_file_access_error},
        {FailReason::disk_full, ErrorNumber::path_file_access_error},
    };
    for (const auto& [reason, error] : cases) {
        FakeFileHost host;
        host.add_file("/work/a.txt", std::string(100, 'a') + "\r\nb");
        host.read_limit = 102;  // the first read ends with the first line
        host.fail(FileService::read, reason, 1);
        ChannelTable channels(host);
        open_input(channels, "a.txt", 1);
        std::string line;
        read_line(channels, 1, line);
        EXPECT_EQ(line, std::string(100, 'a'));
        EXPECT_EQ(run_error_of([&] { read_line(channels, 1, line); }), error);
        ASSERT_NE(channels.find(1), nullptr);
        // The next read goes on with the rest of the file.
        read_line(channels, 1, line);
        EXPECT_EQ(line, "b");
        EXPECT_TRUE(at_end(channels, 1));
    }
}

// The end test reads when the block is used up, so it meets a failed read
// first. The next try reads.
TEST(ReadFailure, TheEndTestReportsItToo) {
    FakeFileHost host;
    host.add_file("/work/a.txt", "abc");
    host.fail(FileService::read, FailReason::locked);
    ChannelTable channels(host);
    open_input(channels, "a.txt", 1);
    EXPECT_EQ(run_error_of([&] { at_end(channels, 1); }), ErrorNumber::permission_denied);
    EXPECT_FALSE(at_end(channels, 1));
}

TEST(ReadFailure, OnADeviceChannelEveryFailureIsADeviceError) {
    FakeFileHost host;
    host.standard_input = "x";
    host.fail(FileService::read, FailReason::locked);
    ChannelTable channels(host);
    open_input(channels, "KYBD:", 1);
    EXPECT_EQ(run_error_of([&] { at_end(channels, 1); }), ErrorNumber::device_io_error);
}

std::string lines_of_length(int count, std::size_t length) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += std::string(length, 'a') + "\r\n";
    return lines;
}

// Memory that runs out while a line is collected is 14 "Out of string
// space", raised where the line grows: in one piece, or in its piece from
// the next block. The channel stays open and the file as it was.
TEST(ReadLine, NoMemoryForTheLineIsOutOfStringSpace) {
    struct Case {
        const char* name;
        std::string before;  // whole lines read first
        std::string line;
    };
    const std::string long_run(20000, 'x');
    const Case cases[] = {
        {"in one block", "ok\r\n", long_run},
        // Three lines of 20,000 bytes and one to 100 bytes before the end.
        {"across the block's end",
         lines_of_length(3, 20000) + std::string(file_block_size - 100 - 3 * 20002 - 2, 'a') + "\r\n", long_run},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = c.before + c.line + "\r\nafter\r\n";
        FakeFileHost host;
        host.add_file("/work/in.txt", content);
        ChannelTable channels(host);
        open_input(channels, "in.txt", 1);
        std::string line;
        std::string read;
        while (read.size() < c.before.size()) {
            read_line(channels, 1, line);
            read += line + "\r\n";
        }
        ASSERT_EQ(read, c.before);
        line.clear();
        line.shrink_to_fit();
        std::optional<runtime::RunError> raised;
        {
            testing::RefusedAllocations refused(1024);  // the line's growth only: the block is there
            try {
                read_line(channels, 1, line);
            } catch (const runtime::RunError& error) {
                raised = error;
            }
            EXPECT_GT(refused.refused(), 0u);
        }
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->number, ErrorNumber::out_of_string_space);
        EXPECT_EQ(runtime::number_of(raised->number), 14);
        EXPECT_EQ(runtime::run_error_text(raised->number), "Out of string space");
        EXPECT_NE(channels.find(1), nullptr);
        EXPECT_EQ(host.content("/work/in.txt"), content);
        close_all(channels);
        EXPECT_EQ(host.open_handles(), 0u);
    }
}

}  // namespace
}  // namespace chrsub::files
