/*
 * Drives text output on numbered channels against a fake file host and compares what ends up on
 * its disk and which calls it was asked for, in order. A typical test builds a ChannelTable on the
 * host, opens an output channel, writes lines and calls close_all before it looks at the content,
 * because lines wait in the channel's block until then. The host's data_calls log shows when the
 * old content is cut and when blocks go out, which the final content alone can't show. Failures
 * come from host.fail, from a limit on space or handles, or from a refused allocation, and
 * run_error_of turns the raised error into a value to compare. The last tests run close_all as an
 * end step of a whole program run instead of calling it directly.
 */
#include "files/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "files/reader.hpp"
#include "runtime/end_sequence.hpp"
#include "support/fake_console_host.hpp"
#include "support/fake_file_host.hpp"
#include "support/refused_allocations.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::files {
namespace {

using Lines = std::vector<std::string>;

using platform::FailReason;
using platform::file_block_size;
using testing::FakeFile;
using testing::FakeFileHost;
using testing::FileService;
using runtime::ErrorNumber;
using testing::run_error_of;

// Gives the one log entry that the fake host keeps for a single write of `count` bytes, for
// example "write 5".
std::string write_calls(std::size_t count) { return "write " + std::to_string(count); }

// Builds a string of 256 bytes, 0 to 255 in order, so that it holds a zero byte, CR, LF and 1Ah
// among the rest.
std::string all_bytes() {
    std::string all;
    // The counter is an int because an 8-bit one would wrap round before it reached 256 and the
    // loop would not end.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    return all;
}

// One run of the parameterised tests: the lines are given without their line ends, and on_disk is
// the whole file after the close, with a CR LF after each line.
struct WriteCase {
    std::string name;
    std::vector<std::string> lines;
    std::string on_disk;
};

// A case prints as its name, which is also what ctest calls it.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

// Both tests of this suite take the same cases, so a case added to the list is checked through
// write_line alone and through the block's room as well.
class WrittenBytes : public ::testing::TestWithParam<WriteCase> {};

// The file doesn't exist before the open, so its content comes from these lines alone. close_all
// has to come before the comparison, since a short line is still in the block until then.
TEST_P(WrittenBytes, ExactlyTheLinesAndCrLf) {
    FakeFileHost host;
    ChannelTable channels(host);
    open_output(channels, "out.txt", 2);
    for (const std::string& line : GetParam().lines) write_line(channels, 2, line);
    close_all(channels);
    EXPECT_EQ(host.content("/work/out.txt"), GetParam().on_disk);
    EXPECT_EQ(channels.lowest_open(), 0);
}

// A line as the line loop writes it: into the block's room, with its CR LF,
// when it fits there (copied in backwards, so that nothing but the room's
// own bytes can make it right), else by write_line.
bool write_through_room(ChannelTable& channels, int channel, const std::string& line) {
    // The span points into the channel's own block, just past the bytes already held. It has to be
    // asked for again for each line, as both fill_block_room and write_line move that place.
    const std::span<char> room = block_room(channels, channel);
    const std::string ended = line + "\r\n";
    // A line that fills the room to its last byte still goes into it. write_line draws the same
    // limit, text plus 2 against the free bytes, and that is why both ways write their blocks at
    // the same moments.
    if (ended.size() > room.size()) {
        write_line(channels, channel, line);
        return false;
    }
    // The test `i-- > 0` compares before it subtracts, so the body sees the indexes from size - 1
    // down to 0. An unsigned index with `i >= 0` as its condition would never stop.
    for (std::size_t i = ended.size(); i-- > 0;) room[i] = ended[i];
    fill_block_room(channels, channel, ended.size());
    return true;
}

// Two hosts keep two separate logs, one for each way of writing, while the file name, channel
// number and lines are the same on both sides.
TEST_P(WrittenBytes, ThroughTheRoomTheSameBytesAndCalls) {
    FakeFileHost by_line;
    FakeFileHost by_room;
    ChannelTable line_channels(by_line);
    ChannelTable room_channels(by_room);
    open_output(line_channels, "out.txt", 2);
    open_output(room_channels, "out.txt", 2);
    for (const std::string& line : GetParam().lines) {
        write_line(line_channels, 2, line);
        write_through_room(room_channels, 2, line);
        // Comparing after each line, not just at the end, catches a block that goes out one line
        // too early or too late even when the final bytes agree.
        EXPECT_EQ(by_room.data_calls, by_line.data_calls);
    }
    close_all(line_channels);
    close_all(room_channels);
    EXPECT_EQ(by_room.content("/work/out.txt"), GetParam().on_disk);
    EXPECT_EQ(by_room.data_calls, by_line.data_calls);
}

// The control byte case gives its lengths, 4 and 6, because a zero byte would otherwise end the
// literal early. "Nothing" writes no line, so only the cut at the close is at work. In
// "LongerThanABlock" the first 10 + 2 bytes after a full block stay in the new block, and the "d"
// line joins them there.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenBytes,
    ::testing::Values(
        WriteCase{"ThreeLines", {"abc", "", "xyz"}, "abc\r\n\r\nxyz\r\n"},
        WriteCase{"EmptyText", {""}, "\r\n"},
        WriteCase{"Nothing", {}, ""},
        WriteCase{"ThreeHundredBytes", {std::string(300, 'a')}, std::string(300, 'a') + "\r\n"},
        WriteCase{"TwentyThousandBytes", {std::string(20000, 'b')}, std::string(20000, 'b') + "\r\n"},
        WriteCase{"ControlBytesUnchanged",
                  {std::string("\x1a\0\r\n", 4)},
                  std::string("\x1a\0\r\n\r\n", 6)},
        WriteCase{"EveryByteValue", {all_bytes()}, all_bytes() + "\r\n"},
        WriteCase{"LongerThanABlock",
                  {std::string(file_block_size + 10, 'c'), "d"},
                  std::string(file_block_size + 10, 'c') + "\r\nd\r\n"}));

// --- emptying and blocks ---

TEST(OutputFile, TheOldContentGoesJustBeforeTheFirstBlock) {
    // The log fixes the order: the cut comes first, then one write of 5 bytes ("new" and CR LF),
    // then the close. A cut at the open would lose the old content of a run that stops before it
    // has anything to write.
    FakeFileHost host;
    host.add_file("/work/out.txt", "old content");
    ChannelTable channels(host);
    open_output(channels, "out.txt", 2);
    write_line(channels, 2, "new");
    EXPECT_EQ(host.content("/work/out.txt"), "old content") << "nothing written yet";
    close_all(channels);
    EXPECT_EQ(host.content("/work/out.txt"), "new\r\n");
    EXPECT_EQ(host.data_calls, (Lines{"cut", write_calls(5), "close"}));
}

// With nothing held, the close takes the path through empty_if_still_to_do, which cuts without
// writing. One file has old content to lose and the other was made by the open; both must exist
// afterwards with length 0.
TEST(OutputFile, NothingWrittenLeavesItEmpty) {
    FakeFileHost host;
    host.add_file("/work/old.txt", "old content");
    ChannelTable channels(host);
    open_output(channels, "old.txt", 2);
    open_output(channels, "new.txt", 3);
    close_all(channels);
    EXPECT_EQ(host.content("/work/old.txt"), "");
    EXPECT_EQ(host.content("/work/new.txt"), "");
    close_all(channels);  // the second does nothing
    EXPECT_EQ(channels.lowest_open(), 0);
}

TEST(OutputFile, AFullBlockIsWrittenWhenTheNextByteComes) {
    FakeFileHost host;
    ChannelTable channels(host);
    open_output(channels, "out.txt", 2);
    // Half a block less 2 leaves space for CR LF, so each such line takes exactly half a block and
    // two of them fill it.
    std::string line(file_block_size / 2 - 2, 'x');
    write_line(channels, 2, line);
    write_line(channels, 2, line);  // the block is exactly full
    EXPECT_EQ(host.data_calls, (Lines{})) << "no system call per line";
    // An empty line still needs 2 bytes. They don't fit, so the full block goes out first and the
    // CR LF starts the next one; the close then writes just those 2 bytes.
    write_line(channels, 2, "");
    EXPECT_EQ(host.data_calls, (Lines{"cut", write_calls(file_block_size)}));
    close_all(channels);
    EXPECT_EQ(host.data_calls, (Lines{"cut", write_calls(file_block_size), write_calls(2), "close"}));
    EXPECT_EQ(host.content("/work/out.txt")->size(), file_block_size + 2);
}

// The room is the rest of the block, down to the last two bytes for the
// line end; a line that would not fit goes through write_line, which writes
// the full block out first.
TEST(OutputFile, TheRoomIsTheRestOfTheBlock) {
    FakeFileHost host;
    ChannelTable channels(host);
    open_output(channels, "out.txt", 2);
    const std::string half(file_block_size / 2 - 2, 'x');
    EXPECT_TRUE(write_through_room(channels, 2, half));
    // After the first line half a block is free, which is again the text's size plus 2, so the
    // second line fits with nothing to spare.
    EXPECT_EQ(block_room(channels, 2).size(), half.size() + 2);
    EXPECT_TRUE(write_through_room(channels, 2, half)) << "the block exactly full";
    EXPECT_EQ(block_room(channels, 2).size(), 0u);
    EXPECT_EQ(host.data_calls, (Lines{})) << "asking for room writes nothing";
    // The room is now 0 bytes, so the helper turns to write_line and gives false. That call writes
    // the full block and leaves "next" at the start of an empty one, which makes room for "more".
    EXPECT_FALSE(write_through_room(channels, 2, "next"));
    EXPECT_EQ(host.data_calls, (Lines{"cut", write_calls(file_block_size)}));
    EXPECT_TRUE(write_through_room(channels, 2, "more"));
    close_all(channels);
    EXPECT_EQ(host.content("/work/out.txt"), half + "\r\n" + half + "\r\nnext\r\nmore\r\n");
}

TEST(OutputFile, ALineLongerThanABlockSpansBlocks) {
    FakeFileHost host;
    ChannelTable channels(host);
    open_output(channels, "out.txt", 2);
    // The text fills two blocks, each written when the byte after it comes. Its last 5 bytes wait
    // in the third with CR LF, which makes the 7 bytes written at the close.
    write_line(channels, 2, std::string(2 * file_block_size + 5, 'y'));
    close_all(channels);
    EXPECT_EQ(host.data_calls, (Lines{"cut", write_calls(file_block_size),
                                             write_calls(file_block_size), write_calls(7), "close"}));
}

// --- a full disk ---

struct DiskFull {
    // The host has to be declared before the channel table: members are built in the order of
    // their declaration, and the table is built on the host.
    FakeFileHost host;
    ChannelTable channels{host};
    // `space` is the number of bytes the disk still takes. One output file is opened on channel 2
    // at once, so a test can begin by writing lines.
    explicit DiskFull(std::size_t space) {
        host.set_space(space);
        open_output(channels, "out.txt", 2);
    }
    // Takes the value out of the optional without a check, so the file must exist. The
    // constructor's open has made it, and it stays on the disk after a failure.
    std::string on_disk() { return *host.content("/work/out.txt"); }
};

TEST(DiskFullWhileWriting, InTheMiddleOfABlock) {
    DiskFull disk(1000);
    std::string line(98, 'l');  // 100 bytes with CR LF
    // With a block of 65536 bytes the loop writes 655 lines, 65500 bytes in all. The next line
    // adds 34 + 2 = 36 and makes the block exactly full, so still nothing has reached the disk.
    for (std::size_t i = 0; i < file_block_size / 100; ++i) write_line(disk.channels, 2, line);
    // 65500 bytes wait in the block; this line fills it and needs one more byte.
    write_line(disk.channels, 2, std::string(34, 'm'));
    // Only this line sends the block out. The host takes 1000 of its bytes, and the short count is
    // what the writer reports as a full disk.
    EXPECT_EQ(run_error_of([&] { write_line(disk.channels, 2, "n"); }), ErrorNumber::disk_full);
    EXPECT_EQ(disk.on_disk(), std::string(
        [&] {
            // The 1000 bytes that fit are the first ten lines of 100 bytes. The part written is
            // kept as it is, neither cut back nor removed.
            std::string all;
            for (int i = 0; i < 10; ++i) all += line + "\r\n";
            return all;
        }()));
    EXPECT_EQ(disk.channels.find(2), nullptr) << "closed at once";
    EXPECT_EQ(disk.host.open_handles(), 0u);
    // The channel has already left the table, so closing all must not write the block again or
    // change the 1000 bytes.
    close_all(disk.channels);
    EXPECT_EQ(disk.on_disk().size(), 1000u);
}

TEST(DiskFullWhileWriting, InALineLongerThanABlock) {
    // There is space for one whole block and 4464 bytes of the second. The first write succeeds
    // and the second comes back short in the middle of the same line, so the third block's worth
    // of text is never put anywhere.
    DiskFull disk(file_block_size + 4464);
    std::string line(3 * file_block_size, 'z');
    EXPECT_EQ(run_error_of([&] { write_line(disk.channels, 2, line); }), ErrorNumber::disk_full);
    EXPECT_EQ(disk.on_disk(), std::string(file_block_size + 4464, 'z'));
    EXPECT_EQ(disk.channels.find(2), nullptr);
}

TEST(DiskFullWhileWriting, AtTheCloseEachCallReportsOneFullChannelUntilAllAreClosed) {
    // Channel 2 holds 5 + 7 = 12 bytes for 10 bytes of space, so its file ends after "defgh",
    // without the line end. That leaves nothing for channel 3, whose file stays empty.
    DiskFull disk(10);
    open_output(disk.channels, "other.txt", 3);
    write_line(disk.channels, 2, "abc");
    write_line(disk.channels, 2, "defgh");
    write_line(disk.channels, 3, "ijk");
    // Channel 2 fails first and has left the table; calling again closes the rest.
    EXPECT_EQ(run_error_of([&] { close_all(disk.channels); }), ErrorNumber::disk_full);
    EXPECT_EQ(disk.on_disk(), "abc\r\ndefgh");
    EXPECT_EQ(disk.channels.find(2), nullptr);
    // The first failure leaves close_all at once, so channel 3 hasn't been touched yet and its
    // pending line is still there for the second call.
    ASSERT_NE(disk.channels.find(3), nullptr);
    EXPECT_EQ(run_error_of([&] { close_all(disk.channels); }), ErrorNumber::disk_full);
    EXPECT_EQ(disk.host.content("/work/other.txt"), "");
    EXPECT_EQ(disk.channels.lowest_open(), 0);
    EXPECT_EQ(disk.host.open_handles(), 0u);
}

// --- other failures ---

TEST(WriteFailure, WhileWritingALineTheChannelStaysOpen) {
    // The last pair is the exception to the test's name: a write that the host refuses for lack of
    // space closes the channel, just as a short write does.
    const std::pair<FailReason, ErrorNumber> cases[] = {
        {FailReason::locked, ErrorNumber::permission_denied},
        {FailReason::io_error, ErrorNumber::device_io_error},
        {FailReason::refused, ErrorNumber::path_file_access_error},
        {FailReason::other, ErrorNumber::path_file_access_error},
        {FailReason::disk_full, ErrorNumber::disk_full},
    };
    for (const auto& [reason, error] : cases) {
        FakeFileHost host;
        // The failure is spent on one write. The later write at the close goes through, which is
        // how the test can see what the channel does afterwards.
        host.fail(FileService::write, reason);
        ChannelTable channels(host);
        open_output(channels, "out.txt", 2);
        // Text and CR LF fill the block exactly, so this line raises nothing and the next one has
        // to write the block out.
        write_line(channels, 2, std::string(file_block_size - 2, 'a'));
        EXPECT_EQ(run_error_of([&] { write_line(channels, 2, "b"); }), error);
        // The block whose write failed is gone, and so is the line that
        // asked for it; the channel goes on (but after a full disk).
        ASSERT_EQ(channels.find(2) != nullptr, error != ErrorNumber::disk_full);
        // write_out sets the held count to 0 before it asks for the write, so "c" goes to the
        // start of an empty block. The close then writes "c" and CR LF alone, with nothing of the
        // lost lines.
        if (error != ErrorNumber::disk_full) write_line(channels, 2, "c");
        close_all(channels);
        EXPECT_EQ(host.content("/work/out.txt"), error == ErrorNumber::disk_full ? "" : "c\r\n");
    }
}

// No line is written, so the cut is asked for by the close itself. Its failure is raised only
// after the handle is released, hence no open channel and no open handle.
TEST(WriteFailure, ACutThatFails) {
    FakeFileHost host;
    host.add_file("/work/out.txt", "old");
    host.fail(FileService::cut, FailReason::refused);
    ChannelTable channels(host);
    open_output(channels, "out.txt", 2);
    EXPECT_EQ(run_error_of([&] { close_all(channels); }), ErrorNumber::path_file_access_error);
    EXPECT_EQ(channels.lowest_open(), 0);
    EXPECT_EQ(host.open_handles(), 0u);
}

TEST(WriteFailure, InTheCloseTheChannelLeavesTheTableFirst) {
    const std::pair<FailReason, ErrorNumber> cases[] = {
        {FailReason::locked, ErrorNumber::permission_denied},
        {FailReason::io_error, ErrorNumber::device_io_error},
        {FailReason::other, ErrorNumber::path_file_access_error},
        };
    for (const auto& [reason, error] : cases) {
        // A failed write and a failed close give the same errors. The close is attempted even when
        // the write before it has failed, so in both cases no handle is left over.
        for (FileService service : {FileService::write, FileService::close}) {
            FakeFileHost host;
            host.fail(service, reason);
            ChannelTable channels(host);
            open_output(channels, "out.txt", 2);
            // The input channel has the higher number, so it comes after the failing one. It must
            // still be open after the first close_all and gone after the second.
            open_input(channels, "out.txt", 3);
            write_line(channels, 2, "abc");
            EXPECT_EQ(run_error_of([&] { close_all(channels); }), error);
            EXPECT_EQ(channels.find(2), nullptr);
            EXPECT_NE(channels.find(3), nullptr);
            close_all(channels);
            EXPECT_EQ(host.open_handles(), 0u);
        }
    }
}

TEST(WriteChannel, ChannelsThatAreNotOpenOrNotForOutput) {
    FakeFileHost host;
    host.add_file("/work/in.txt", "x");
    ChannelTable channels(host);
    open_input(channels, "in.txt", 1);
    // Channel 1 is open but for input, which gives "Bad file mode". The three numbers below have
    // no open channel and give "Bad file name or number" instead; block_room makes the same two
    // checks as write_line.
    EXPECT_EQ(run_error_of([&] { write_line(channels, 1, "x"); }), ErrorNumber::bad_file_mode);
    EXPECT_EQ(run_error_of([&] { (void)block_room(channels, 1); }), ErrorNumber::bad_file_mode);
    for (int channel : {0, 2, 256}) {
        EXPECT_EQ(run_error_of([&] { write_line(channels, channel, "x"); }), ErrorNumber::bad_file_name_or_number);
        EXPECT_EQ(run_error_of([&] { (void)block_room(channels, channel); }), ErrorNumber::bad_file_name_or_number);
    }
}

// --- opening ---

TEST(OpenOutput, TheSameFileUnderAnyFormOfItsName) {
    // The names differ in case, slashes, drive letter and a detour through "sub", a directory that
    // was never added to the host. They still lead to one full name, and the comparison with the
    // open channels comes before anything is opened or cut.
    FakeFileHost host;
    host.add_file("/work/report.txt", "keep me");
    ChannelTable channels(host);
    open_input(channels, "report.txt", 1);
    for (std::string_view name : {"REPORT.TXT", ".\\report.txt", "c:report.txt", "C:\\WORK\\REPORT.TXT",
                                  "/work/Report.txt", "sub\\..\\report.txt"}) {
        EXPECT_EQ(run_error_of([&] { open_output(channels, name, 2); }), ErrorNumber::file_already_open) << name;
    }
    EXPECT_EQ(host.content("/work/report.txt"), "keep me");
    EXPECT_EQ(host.data_calls, (Lines{})) << "nothing on the disk touched";
    EXPECT_EQ(channels.find(2), nullptr);
}

TEST(OpenOutput, TheOpeningChecks) {
    FakeFileHost host;
    host.add_file("/work/ro.txt", "x", FakeFile{.mode = 0444});
    host.add_file("/work/held.txt", "x", FakeFile{.locked = true});
    // Two entries that differ only in case make the name ambiguous. That holds even though
    // "twice.txt" matches one of them exactly, so the open fails with "Bad file name" and doesn't
    // pick one.
    host.add_file("/work/twice.txt", "x");
    host.add_file("/work/Twice.txt", "x");
    host.add_directory("/work/dir");
    ChannelTable channels(host);
    // Channel 9 stays open throughout. It makes "OPEN.TXT" a name already in use and 9 a number
    // already in use, and it is the one handle counted at the end.
    open_output(channels, "open.txt", 9);
    struct Case {
        std::string_view name;
        ErrorNumber error;
    };
    const Case cases[] = {
        {"", ErrorNumber::bad_file_name_or_number},
        {"*.txt", ErrorNumber::bad_file_name},
        {"a?", ErrorNumber::bad_file_name},
        {"ro.txt", ErrorNumber::path_file_access_error},
        {"dir", ErrorNumber::path_file_access_error},
        {"dir\\", ErrorNumber::path_file_access_error},
        {"nodir\\x", ErrorNumber::path_not_found},
        {"held.txt", ErrorNumber::permission_denied},
        {"twice.txt", ErrorNumber::bad_file_name},
        {"e:x", ErrorNumber::device_unavailable},
        {"OPEN.TXT", ErrorNumber::file_already_open},
        {"KYBD:", ErrorNumber::bad_file_mode},
        {"LPT1:", ErrorNumber::device_unavailable},     {"PIPE:", ErrorNumber::device_unavailable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_error_of([&] { open_output(channels, c.name, 2); }), c.error) << c.name;
        EXPECT_EQ(channels.find(2), nullptr);
    }
    // The number is checked before the file is made: neither of these two calls leaves an "x.txt"
    // behind.
    EXPECT_EQ(run_error_of([&] { open_output(channels, "x.txt", 0); }), ErrorNumber::bad_file_name_or_number);
    EXPECT_EQ(run_error_of([&] { open_output(channels, "x.txt", 9); }), ErrorNumber::file_already_open);
    EXPECT_EQ(host.content("/work/ro.txt"), "x");
    EXPECT_FALSE(host.exists("/work/x.txt"));
    EXPECT_EQ(host.open_handles(), 1u);
}

TEST(OpenOutput, ANewFileGetsTheSpellingGiven) {
    FakeFileHost host;
    // The directory is found as "Sub" although the name says "SUB", while the new file has no
    // entry to match and so keeps the capitals it was given.
    host.add_directory("/work/Sub");
    ChannelTable channels(host);
    open_output(channels, "SUB\\New.Txt", 2);
    close_all(channels);
    EXPECT_EQ(host.names("/work/Sub"), (Lines{"New.Txt"}));
}

// Ties a host service and the reason it fails with to the run-time error that open_output has to
// raise for it.
struct HostFailureCase {
    FileService service;
    FailReason reason;
    ErrorNumber error;
};

TEST(OpenOutput, TheHostsReasonsForAFailedOpenAndCreate) {
    const HostFailureCase cases[] = {
        {FileService::open_file, FailReason::missing_path, ErrorNumber::path_not_found},
        {FileService::open_file, FailReason::locked, ErrorNumber::permission_denied},
        {FileService::open_file, FailReason::refused, ErrorNumber::path_file_access_error},
        {FileService::open_file, FailReason::no_handle, ErrorNumber::too_many_files},
        {FileService::open_file, FailReason::other, ErrorNumber::too_many_files},
        {FileService::open_file, FailReason::io_error, ErrorNumber::device_io_error},
        {FileService::create_file, FailReason::refused, ErrorNumber::path_file_access_error},
        {FileService::create_file, FailReason::locked, ErrorNumber::permission_denied},
        {FileService::create_file, FailReason::missing_file, ErrorNumber::file_not_found},
        {FileService::create_file, FailReason::no_handle, ErrorNumber::too_many_files},
        {FileService::create_file, FailReason::disk_full, ErrorNumber::too_many_files},
        {FileService::create_file, FailReason::other, ErrorNumber::too_many_files},
        {FileService::open_file, FailReason::no_device, ErrorNumber::device_unavailable},
        {FileService::create_file, FailReason::not_ready, ErrorNumber::disk_not_ready},
        {FileService::open_file, FailReason::bad_medium, ErrorNumber::disk_media_error},
    };
    for (const HostFailureCase& c : cases) {
        FakeFileHost host;
        // The open tries an existing file first and creates one only when the host says the file
        // is missing. The file must therefore be there for the open to fail for the given reason,
        // and must be absent for the creation to be reached.
        if (c.service == FileService::open_file) host.add_file("/work/out.txt", "old");
        host.fail(c.service, c.reason);
        ChannelTable channels(host);
        EXPECT_EQ(run_error_of([&] { open_output(channels, "out.txt", 2); }), c.error)
            << static_cast<int>(c.service) << " " << static_cast<int>(c.reason);
        EXPECT_EQ(channels.lowest_open(), 0);
    }
}

// No memory for the channel's block: 7 "Out of memory" before the name is
// reached, so an existing file keeps its content and no file is made.
TEST(OpenOutput, NoMemoryForTheBlockIsOutOfMemory) {
    FakeFileHost host;
    host.add_file("/work/old.txt", "keep\r\n");
    // The marked "temp" is the telling case here: opening it as a work file would empty it, so its
    // content shows that the allocation comes before that step.
    host.add_file("/work/temp", "partial\r\n", FakeFile{.work_file_mark = true});
    ChannelTable channels(host);
    const std::pair<std::string, OutputKind> opens[] = {
        {"old.txt", OutputKind::ordinary}, {"new.txt", OutputKind::ordinary}, {"temp", OutputKind::work_file}};
    for (const auto& [name, kind] : opens) {
        // The limits single out a request of exactly the block's size. A count of 1 shows that the
        // block is asked for once and that the open gives up without a second try.
        testing::RefusedAllocations refused(file_block_size, file_block_size);
        EXPECT_EQ(run_error_of([&] { open_output(channels, name, 2, kind); }), ErrorNumber::out_of_memory) << name;
        EXPECT_EQ(refused.refused(), 1u) << name;
    }
    EXPECT_EQ(channels.lowest_open(), 0);
    EXPECT_EQ(host.open_handles(), 0u);
    EXPECT_EQ(host.content("/work/old.txt"), "keep\r\n");
    EXPECT_EQ(host.content("/work/temp"), "partial\r\n");
    EXPECT_TRUE(host.work_file_mark("/work/temp"));
    EXPECT_FALSE(host.exists("/work/new.txt"));
}

TEST(OpenOutput, NoFreeHandle) {
    FakeFileHost host;
    host.max_handles = 1;
    host.add_file("/work/old.txt", "x");
    ChannelTable channels(host);
    // This channel takes the only handle. The error that follows is the same whether the file is
    // already there or would have to be made.
    open_output(channels, "a.txt", 1);
    EXPECT_EQ(run_error_of([&] { open_output(channels, "old.txt", 2); }), ErrorNumber::too_many_files);
    EXPECT_EQ(run_error_of([&] { open_output(channels, "new.txt", 2); }), ErrorNumber::too_many_files);
    EXPECT_EQ(channels.find(2), nullptr);
}

// --- the work file ---

struct WorkFileCase {
    // An empty `error` means that the open succeeds. With extended_attributes false the host can't
    // keep the mark of a work file, so what a stopped run left can't be told from any other file
    // with content and is refused.
    std::string name;
    std::optional<FakeFile> temp;  // nothing: no temp yet
    std::string content;
    std::optional<ErrorNumber> error = std::nullopt;
    bool extended_attributes = true;
};

// A work file that is taken is empty and marked from its opening on; a
// refused one keeps its content and its mark.
TEST(WorkFile, RefusalsInTheirOrder) {
    // Several cases give a file two reasons to be refused, and the expected error shows which one
    // counts first. A locked link gives "File already exists", a locked file with text gives
    // "Permission denied", and a read-only file with text gives "File already exists", not the
    // access error.
    const FakeFile stopped_run{.work_file_mark = true};
    const WorkFileCase cases[] = {
        {"Missing", std::nullopt, "", std::nullopt},
        {"EmptyIsReused", FakeFile{}, "", std::nullopt},
        {"Link", FakeFile{.symbolic_link = true}, "", ErrorNumber::file_already_exists},
        {"AnotherUsers", FakeFile{.foreign = true}, "", ErrorNumber::file_already_exists},
        {"NotAFile", FakeFile{.system = true}, "", ErrorNumber::file_already_exists},
        {"Locked", FakeFile{.locked = true}, "", ErrorNumber::permission_denied},
        {"NotEmpty", FakeFile{}, "text", ErrorNumber::file_already_exists},
        {"ReadOnlyEmpty", FakeFile{.mode = 0444}, "", ErrorNumber::path_file_access_error},
        {"ReadOnlyNotEmpty", FakeFile{.mode = 0444}, "text", ErrorNumber::file_already_exists},
        {"LinkBeforeLock", FakeFile{.symbolic_link = true, .locked = true}, "text", ErrorNumber::file_already_exists},
        {"LockBeforeContent", FakeFile{.locked = true}, "text", ErrorNumber::permission_denied},
        {"StoppedRunIsEmptied", stopped_run, "partial", std::nullopt},
        {"StoppedRunHeldByARun", FakeFile{.locked = true, .work_file_mark = true}, "partial", ErrorNumber::permission_denied},
        {"StoppedRunThroughALink", FakeFile{.symbolic_link = true, .work_file_mark = true}, "partial", ErrorNumber::file_already_exists},
        {"StoppedRunOfAnotherUser", FakeFile{.foreign = true, .work_file_mark = true}, "partial", ErrorNumber::file_already_exists},
        {"StoppedRunReadOnly", FakeFile{.mode = 0444, .work_file_mark = true}, "partial", ErrorNumber::file_already_exists},
        {"NoAttributesMissing", std::nullopt, "", std::nullopt, false},
        {"NoAttributesEmptyIsReused", FakeFile{}, "", std::nullopt, false},
        {"NoAttributesNotEmpty", stopped_run, "partial", ErrorNumber::file_already_exists, false},
    };
    for (const WorkFileCase& c : cases) {
        FakeFileHost host;
        host.extended_attributes = c.extended_attributes;
        if (c.temp) host.add_file("/work/temp", c.content, *c.temp);
        ChannelTable channels(host);
        EXPECT_EQ(run_error_of([&] { open_output(channels, "temp", 2, OutputKind::work_file); }), c.error)
            << c.name;
        bool taken = !c.error;
        // Looks before close_all on purpose: a "temp" that this open made and nobody wrote to is
        // removed at the close and would have no content to compare.
        EXPECT_EQ(host.content("/work/temp"), taken ? "" : c.content) << c.name;
        // The order of the conditions matters. Cases without a "temp" are all taken, so the test
        // never reaches into an empty optional; each refused case has a file whose own mark must
        // be unchanged.
        EXPECT_EQ(host.work_file_mark("/work/temp"),
                  c.extended_attributes && (taken || c.temp->work_file_mark))
            << c.name;
        EXPECT_EQ(channels.find(2) != nullptr, taken) << c.name;
        close_all(channels);
        // A refused open leaves the log empty, with no cut, write or close even after close_all,
        // while a taken file may have its cut and close there.
        EXPECT_TRUE(host.data_calls.empty() || taken) << c.name;
    }
}

TEST(WorkFile, CreatedPrivateWithItsOwnSpelling) {
    FakeFileHost host;
    ChannelTable channels(host);
    open_output(channels, "temp", 2, OutputKind::work_file);
    // Without a line the file would be removed at the close, and there would be no name or mode
    // left to check.
    write_line(channels, 2, "x");
    close_all(channels);
    EXPECT_EQ(host.names("/work"), (Lines{"temp"}));
    EXPECT_EQ(host.mode("/work/temp"), 0600u);
    EXPECT_EQ(host.content("/work/temp"), "x\r\n");
}

// In `left`, an empty string and no value are different results: the first is a file that stays
// with length 0, the second is no file at all.
struct UnwrittenCase {
    std::string name;
    std::optional<FakeFile> temp;  // there before the open, holding `content`
    std::string content;
    std::function<void(FakeFileHost&, ChannelTable&)> meanwhile;  // between the open and the close
    std::optional<std::string> left;  // what `temp` holds after the close; nothing: gone
    std::optional<ErrorNumber> error = std::nullopt;  // of the close
};

// A work file that its open made goes at the close when nothing was ever
// written to it; one that was there before, or that got lines, stays, and
// so does whatever the name leads to by then if it is not that file.
TEST(WorkFile, OneThisOpenMadeAndNothingWroteToGoesAtTheClose) {
    // The cases that open a new "temp" and do nothing else show the removal; the others each
    // change one thing that must prevent it, from a single empty line to a host that can't look
    // the name up.
    const auto nothing = [](FakeFileHost&, ChannelTable&) {};
    const FakeFile stopped_run{.work_file_mark = true};
    const UnwrittenCase cases[] = {
        {"Made", std::nullopt, "", nothing, std::nullopt},
        {"ReusedEmpty", FakeFile{}, "", nothing, ""},
        {"ReusedStoppedRun", stopped_run, "partial", nothing, ""},
        {"MadeAndALineWritten", std::nullopt, "",
         [](FakeFileHost&, ChannelTable& channels) { write_line(channels, 2, "x"); }, "x\r\n"},
        {"MadeAndALineOfNothing", std::nullopt, "",
         [](FakeFileHost&, ChannelTable& channels) { write_line(channels, 2, ""); }, "\r\n"},
        {"MadeAndABlockWritten", std::nullopt, "",
         [](FakeFileHost&, ChannelTable& channels) {
             // The text alone fills the block, so its CR LF forces a write while the channel is
             // still open, and the close has only 2 bytes left to write.
             write_line(channels, 2, std::string(file_block_size, 'x'));
         },
         std::string(file_block_size, 'x') + "\r\n"},
        {"MadeAndAFailedWrite", std::nullopt, "",
         [](FakeFileHost& host, ChannelTable& channels) {
             write_line(channels, 2, "x");
             // The writer notes that it has written before it asks the host, since a failed write
             // may have put something there. So the file stays, though here it is empty, and the
             // close raises the error.
             host.fail(FileService::write, FailReason::io_error);
         },
         "", ErrorNumber::device_io_error},
        {"MadeThenReplacedFromOutside", std::nullopt, "",
         [](FakeFileHost& host, ChannelTable&) {
             // The name now leads to a different file from the one the channel holds. The close
             // compares the identity of the two and leaves the newcomer alone.
             host.remove("/work/temp");
             host.add_file("/work/temp", "theirs");
         },
         "theirs"},
        {"MadeThenReplacedByAnEmptyFile", std::nullopt, "",
         [](FakeFileHost& host, ChannelTable&) {
             // The replacement is empty like the file it replaces, so its size or content could
             // not tell them apart; only the identity does.
             host.remove("/work/temp");
             host.add_file("/work/temp");
         },
         ""},
        {"MadeThenRemovedFromOutside", std::nullopt, "",
         [](FakeFileHost& host, ChannelTable&) { host.remove("/work/temp"); }, std::nullopt},
        {"MadeAndTheLookFails", std::nullopt, "",
         [](FakeFileHost& host, ChannelTable&) { host.fail(FileService::look_at, FailReason::io_error); }, ""},
        {"MadeAndTheRemovalFails", std::nullopt, "",
         [](FakeFileHost& host, ChannelTable&) { host.fail(FileService::remove_entry, FailReason::io_error); },
         ""},
    };
    for (const UnwrittenCase& c : cases) {
        FakeFileHost host;
        if (c.temp) host.add_file("/work/temp", c.content, *c.temp);
        ChannelTable channels(host);
        open_output(channels, "temp", 2, OutputKind::work_file);
        c.meanwhile(host, channels);
        EXPECT_EQ(run_error_of([&] { close_all(channels); }), c.error) << c.name;
        EXPECT_EQ(host.content("/work/temp"), c.left) << c.name;
        // The content can't tell a removal by the close from one made by the test, as both leave
        // no file. The host's list of effects can: the close's own removal must appear there
        // exactly once for "Made" and not for the others.
        bool removed = std::count(host.effects.begin(), host.effects.end(), "remove /work/temp") == 1;
        EXPECT_EQ(removed, c.name == "Made") << c.name;
        EXPECT_EQ(host.open_handles(), 0u) << c.name;
        EXPECT_EQ(channels.lowest_open(), 0) << c.name;
    }
}

TEST(WorkFile, AFileNamedTempOpenForInputComesFirst) {
    FakeFileHost host;
    // The file has text and no mark, so as a work file it would be refused with "File already
    // exists". The error is "File already open" instead, because the table of channels is asked
    // first.
    host.add_file("/work/temp", "text", FakeFile{.locked = false});
    ChannelTable channels(host);
    open_input(channels, "temp", 1);
    EXPECT_EQ(run_error_of([&] { open_output(channels, "temp", 2, OutputKind::work_file); }), ErrorNumber::file_already_open);
}

TEST(WorkFile, TheHostsReasons) {
    const std::pair<FailReason, ErrorNumber> cases[] = {
        {FailReason::exists, ErrorNumber::file_already_exists},
        {FailReason::locked, ErrorNumber::permission_denied},
        {FailReason::refused, ErrorNumber::path_file_access_error},
        {FailReason::missing_path, ErrorNumber::path_not_found},
        {FailReason::no_handle, ErrorNumber::too_many_files},
        {FailReason::ambiguous, ErrorNumber::bad_file_name},
    };
    for (const auto& [reason, error] : cases) {
        FakeFileHost host;
        host.fail(FileService::open_work_file, reason);
        ChannelTable channels(host);
        EXPECT_EQ(run_error_of([&] { open_output(channels, "temp", 2, OutputKind::work_file); }), error);
    }
}

// The finish flushes the work file: its write-back is asked for as it is
// written, in steps of whole blocks already written, each range once and in
// order; a file that nothing flushes is left to the host.
TEST(WorkFile, ItsWriteBackIsStartedAsItIsWritten) {
    // Asking for write-back happens after a block is written, so with a step that is a whole
    // number of blocks each request covers exactly one step.
    const std::size_t blocks_per_step = platform::write_back_step / file_block_size;
    for (OutputKind kind : {OutputKind::work_file, OutputKind::ordinary}) {
        SCOPED_TRACE(kind == OutputKind::work_file ? "the work file" : "an ordinary file");
        FakeFileHost host;
        ChannelTable channels(host);
        open_output(channels, "temp", 2, kind);
        const std::string line(file_block_size - 2, 'w');  // a block a line
        // Writes two whole steps and three blocks more. Each line fills a block that the next line
        // sends out, and the close sends the last one.
        for (std::size_t i = 0; i < 2 * blocks_per_step + 3; ++i) write_line(channels, 2, line);
        close_all(channels);
        Lines expected{"cut"};
        for (std::size_t block = 1; block <= 2 * blocks_per_step + 3; ++block) {
            expected.push_back(write_calls(file_block_size));
            // If n blocks make a step, the request after block n starts at offset 0 and the one
            // after block 2n at n blocks, each one step long. An ordinary file has the same writes
            // without these entries.
            if (kind == OutputKind::work_file && block % blocks_per_step == 0) {
                expected.push_back("write back " + std::to_string((block - blocks_per_step) * file_block_size) + " " +
                                   std::to_string(platform::write_back_step));
            }
        }
        expected.push_back("close");
        EXPECT_EQ(host.data_calls, expected);
        EXPECT_EQ(host.content("/work/temp")->size(), (2 * blocks_per_step + 3) * file_block_size);
    }
}

// --- devices ---

TEST(DeviceOutput, EveryByteAtOnceButNever1Ah) {
    for (std::string_view name : {"SCRN:", "CONS:"}) {
        FakeFileHost host;
        ChannelTable channels(host);
        open_output(channels, name, 2);
        EXPECT_TRUE(block_room(channels, 2).empty()) << "a device takes every line itself";
        // The literal is split because "\x1ab" would be read as one longer hexadecimal escape. The
        // writer passes on "a", "b" and CR LF as separate writes and drops each 1Ah between them,
        // without ending the line there.
        write_line(channels, 2, "a\x1a" "b\x1a");
        EXPECT_EQ(host.standard_output, "ab\r\n") << "not held back";
        // A line as long as a block takes the same direct path, as a device channel has no block
        // to fill.
        write_line(channels, 2, std::string(file_block_size, 'c'));
        close_all(channels);
        EXPECT_EQ(host.standard_output, "ab\r\n" + std::string(file_block_size, 'c') + "\r\n");
    }
}

TEST(DeviceOutput, ACharacterDeviceFileAndItsFailures) {
    FakeFileHost host;
    FakeFile device;
    device.device = true;
    host.add_file("/dev/lp0", "", device);
    // The 2 lets two writes through before the failure. The empty piece after the 1Ah makes no
    // write of its own, so the first line uses up exactly those two.
    host.fail(FileService::write, FailReason::locked, 2);  // "x", CR LF, then "y"
    ChannelTable channels(host);
    open_output(channels, "\\dev\\lp0", 2);
    write_line(channels, 2, "x\x1a");
    EXPECT_EQ(host.content("/dev/lp0"), "x\r\n");
    // The same reason gives "Permission denied" on an ordinary file; on a device a failed or short
    // write is an I/O error whatever the host's reason, and the channel stays open.
    EXPECT_EQ(run_error_of([&] { write_line(channels, 2, "y"); }), ErrorNumber::device_io_error);
    EXPECT_NE(channels.find(2), nullptr);
}

// --- closing as the first end step ---

struct EndSequence {
    // The order of the members matters, since the table is built on the files and the closing step
    // refers to the table. That step captures `this`, so the object has to stay where it was
    // built.
    FakeFileHost files;
    testing::FakeConsoleHost console;
    ChannelTable channels{files};
    runtime::EndSteps steps{{}, [this] { close_all(channels); }, {}, {}};

    // Runs `flow` as the program with the closing of the channels as its only end step, and gives
    // the exit status.
    int run(const std::function<void()>& flow) {
        return runtime::run_program(console, runtime::ConsoleFlags{}, steps, flow);
    }
};

TEST(CloseAllAtTheEnd, PendingOutputIsWrittenAfterARunTimeError) {
    EndSequence end;
    int status = end.run([&] {
        // The work file is new and would go at the close if nothing were written. The pending line
        // is written out in the closing, so the file stays with its text although the run ended in
        // an error.
        open_output(end.channels, "temp", 2, OutputKind::work_file);
        write_line(end.channels, 2, "converted");
        runtime::raise_run_error(ErrorNumber::file_not_found);
    });
    EXPECT_EQ(status, runtime::number_of(ErrorNumber::file_not_found));
    EXPECT_EQ(end.files.content("/work/temp"), "converted\r\n");
    EXPECT_EQ(end.channels.lowest_open(), 0);
}

TEST(CloseAllAtTheEnd, AFullDiskInTheClosingIsReportedAndTheRestClosed) {
    EndSequence end;
    // Each file needs 4 + 2 = 6 bytes. The first takes the 4 bytes there are and loses its line
    // end, and the second gets none.
    end.files.set_space(4);
    int status = end.run([&] {
        open_output(end.channels, "a.txt", 2);
        open_output(end.channels, "b.txt", 3);
        write_line(end.channels, 2, "aaaa");
        write_line(end.channels, 3, "bbbb");
        runtime::end_program(0);
    });
    // The program asked to end with 0, but the failure in the closing replaces that status with
    // the number of "Disk full".
    EXPECT_EQ(status, runtime::number_of(ErrorNumber::disk_full));
    EXPECT_EQ(end.files.content("/work/a.txt"), "aaaa");
    EXPECT_EQ(end.files.content("/work/b.txt"), "");
    EXPECT_EQ(end.channels.lowest_open(), 0);
    EXPECT_EQ(end.files.open_handles(), 0u);
    // Two reports: one for each channel that did not fit.
    std::string report(runtime::run_error_text(ErrorNumber::disk_full));
    std::size_t first = end.console.output.find(report);
    ASSERT_NE(first, std::string::npos);
    // Searching from one place past the first match finds a second report, which shows that the
    // closing went on to channel 3 after channel 2 had failed.
    EXPECT_NE(end.console.output.find(report, first + 1), std::string::npos);
}

}  // namespace
}  // namespace chrsub::files
