// The line loop's two ways, block by block and line by line, run side by side
// on the same disk and console: nothing seen from outside may tell them apart.
#include "replacer/program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_console_host.hpp"
#include "support/fake_file_host.hpp"
#include "support/vector_levels.hpp"

namespace chrsub::replacer {
namespace {

using platform::FailReason;
using platform::file_block_size;
using testing::FileService;

constexpr std::size_t block = file_block_size;

// One run's conditions.
struct RunSetup {
    std::string content;
    std::vector<std::string> codes;  // the words after the file name
    bool display = false;
    int start_row = 1;
    std::size_t read_limit = SIZE_MAX;
    std::optional<std::size_t> space;
    struct Failure {
        FileService service;
        FailReason reason;
        int after;
    };
    std::vector<Failure> failures;
};

// Everything a run leaves that can be seen from outside.
struct Outcome {
    int status = -1;
    std::string output;
    platform::DisplayGrid shown;
    int scrolls = 0;
    int bells = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    std::vector<std::string> data_calls;
    std::vector<std::string> effects;
    std::size_t open_handles = 0;
    int console_writes = 0;  // not compared: the block way hands over fewer, larger pieces
};

Outcome run_way(const RunSetup& setup, LineLoop loop, base::Vectors vectors) {
    testing::FakeFileHost files;
    testing::FakeConsoleHost console;
    files.add_file("/work/R.TXT", setup.content);
    files.read_limit = setup.read_limit;
    if (setup.space) files.set_space(*setup.space);
    for (const RunSetup::Failure& failure : setup.failures) {
        files.fail(failure.service, failure.reason, failure.after);
    }
    console.output_terminal = setup.display;
    console.input_terminal = setup.display;
    console.cursor_at_start = {setup.start_row, 1};
    std::vector<std::string> arguments{"R.TXT"};
    arguments.insert(arguments.end(), setup.codes.begin(), setup.codes.end());

    Outcome outcome;
    outcome.status = run_chrsub({files, console}, arguments, RunOptions{loop, vectors});
    outcome.output = console.output;
    outcome.shown = console.shown;
    outcome.scrolls = console.scrolls;
    outcome.bells = console.bells;
    for (const std::string& name : files.names("/work")) {
        outcome.files.emplace_back(name, files.content("/work/" + name));
    }
    outcome.data_calls = files.data_calls;
    outcome.effects = files.effects;
    outcome.open_handles = files.open_handles();
    outcome.console_writes = static_cast<int>(std::count(console.events.begin(), console.events.end(), "write"));
    return outcome;
}

std::string printable(std::string_view bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte >= 32 && byte < 127) {
            text.push_back(static_cast<char>(byte));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

// Where two byte strings first differ, with a little of each around it.
std::string first_difference(std::string_view a, std::string_view b) {
    const auto parted = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    const auto at = static_cast<std::size_t>(parted.first - a.begin());
    const std::size_t from = at < 20 ? 0 : at - 20;
    std::ostringstream out;
    out << "sizes " << a.size() << " and " << b.size() << ", first difference at " << at << ":\n  per line: \""
        << printable(a.substr(std::min(from, a.size()), 60)) << "\"\n  blocks:   \""
        << printable(b.substr(std::min(from, b.size()), 60)) << '"';
    return out.str();
}

std::string row_text(const platform::DisplayGrid& grid, int row) {
    std::string text;
    for (const platform::Cell& cell : grid.cells[static_cast<std::size_t>(row)]) {
        text.push_back(static_cast<char>(cell.code));
    }
    return printable(text);
}

void expect_same(const Outcome& per_line, const Outcome& blocks, const std::string& what) {
    EXPECT_EQ(per_line.status, blocks.status) << what;
    EXPECT_TRUE(per_line.output == blocks.output) << what << "\nstandard output: "
                                                  << first_difference(per_line.output, blocks.output);
    for (int row = 0; row < platform::screen_rows; ++row) {
        const auto index = static_cast<std::size_t>(row);
        EXPECT_TRUE(per_line.shown.cells[index] == blocks.shown.cells[index])
            << what << "\nrow " << row + 1 << ":\n  per line: \"" << row_text(per_line.shown, row)
            << "\"\n  blocks:   \"" << row_text(blocks.shown, row) << '"';
    }
    EXPECT_EQ(per_line.shown.cursor_row, blocks.shown.cursor_row) << what;
    EXPECT_EQ(per_line.shown.cursor_column, blocks.shown.cursor_column) << what;
    EXPECT_EQ(per_line.scrolls, blocks.scrolls) << what;
    EXPECT_EQ(per_line.bells, blocks.bells) << what;
    ASSERT_EQ(per_line.files.size(), blocks.files.size()) << what;
    for (std::size_t i = 0; i < per_line.files.size(); ++i) {
        const auto& [name, content] = per_line.files[i];
        EXPECT_EQ(name, blocks.files[i].first) << what;
        EXPECT_EQ(content.has_value(), blocks.files[i].second.has_value()) << what << " " << name;
        if (content && blocks.files[i].second && *content != *blocks.files[i].second) {
            ADD_FAILURE() << what << "\n" << name << ": " << first_difference(*content, *blocks.files[i].second);
        }
    }
    EXPECT_EQ(per_line.data_calls, blocks.data_calls) << what;
    EXPECT_EQ(per_line.effects, blocks.effects) << what;
    EXPECT_EQ(per_line.open_handles, blocks.open_handles) << what;
}

// --- generated files ---

// A byte that a line keeps as it is; the old codes often, so that there is
// something to replace.
char plain_byte(std::mt19937& random) {
    static constexpr std::string_view often = "AAAAB \xff";
    if (random() % 3 == 0) return often[random() % often.size()];
    for (;;) {
        const auto byte = static_cast<unsigned char>(random() % 256);
        if (byte != 0 && byte != '\r' && byte != '\n' && byte != 0x1A) return static_cast<char>(byte);
    }
}

std::string plain_bytes(std::mt19937& random, std::size_t length) {
    std::string bytes;
    bytes.reserve(length);
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(plain_byte(random));
    return bytes;
}

// What breaks a run of whole lines, or ends one at an odd place.
const std::string stops[] = {
    "\n", "\r", "\r\r", "\n\r", std::string(1, '\0'), "\r\n", "\r\r\n", "\n\r\n", "\n\n", std::string("\r\0\n", 3),
};

std::string random_stop(std::mt19937& random) { return stops[random() % std::size(stops)]; }

// Every byte value but 1Ah, which would end the file.
std::string every_byte() {
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != 0x1A) bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}

struct FileKind {
    std::size_t long_line = 0;  // 0, 32766 or 32767 bytes
    // Where it starts: near the start of the file, across the first edge,
    // or just after it (where a block holds it whole).
    enum class Place { start, across_edge, after_edge } long_place = Place::start;
    bool end_mark = false;         // a 1Ah somewhere near an edge
    std::size_t edge = block;      // where the reads end, and the stops are thickest
    std::size_t size = 0;          // 0: any size from 1.5 to 3 blocks
    std::size_t short_line = 200;  // the longest of the usual lines
    bool lone_ends = false;        // most lines ended by a CR alone
};

// A file of 2 to 3 blocks: lines of every length, every byte, the odd stops,
// and more of them at and around the block edges.
std::string generated_file(std::mt19937& random, const FileKind& kind) {
    auto line_end = [&] { return kind.lone_ends && random() % 3 != 0 ? "\r" : "\r\n"; };
    // Some files end right at or next to an edge.
    const std::size_t size = kind.size != 0    ? kind.size
                             : random() % 4 == 0 ? (2 + random() % 2) * block - 3 + random() % 7
                                                 : 3 * block / 2 + random() % (3 * block / 2 + 1);
    std::string content;
    content.reserve(size + 40000);
    std::size_t long_from = std::string::npos;
    const std::size_t long_at = kind.long_line == 0                       ? std::string::npos
                                : kind.long_place == FileKind::Place::start ? random() % 100
                                : kind.long_place == FileKind::Place::across_edge
                                    ? block - 20000 - random() % 10000
                                    : block + random() % 1000;
    while (content.size() < size) {
        if (long_from == std::string::npos && content.size() >= long_at) {
            long_from = content.size();
            content += plain_bytes(random, kind.long_line) + "\r\n";
            continue;
        }
        const unsigned pick = random() % 100;
        if (pick < 93) {
            const std::size_t length = pick < 90   ? random() % (kind.short_line + 1)
                                       : pick < 92 ? 1000 + random() % 4000
                                                   : random() % 20000;
            content += plain_bytes(random, length) + line_end();
        } else if (pick < 94) {
            content += every_byte() + line_end();
        } else {
            content += random_stop(random);
        }
    }
    const std::size_t long_end = long_from == std::string::npos ? 0 : long_from + kind.long_line + 2;
    content.resize(std::max(size, long_end));
    // Stops at and around the edges: right at them, and some multiples of
    // 64 bytes before and after.
    auto stamp = [&](std::size_t at, const std::string& bytes) {
        if (at + bytes.size() > content.size()) return;
        if (at < long_end && at + bytes.size() > long_from) return;
        content.replace(at, bytes.size(), bytes);
    };
    for (std::size_t edge = kind.edge; edge < content.size(); edge += kind.edge) {
        for (int i = 0; i < 3; ++i) stamp(edge - 3 + random() % 7, random_stop(random));
        const int pieces = static_cast<int>(random() % 9) - 4;
        stamp(static_cast<std::size_t>(static_cast<long>(edge) + 64 * pieces + static_cast<int>(random() % 3) - 1),
              random_stop(random));
    }
    if (kind.end_mark) {
        const std::size_t edge = kind.edge * (1 + random() % std::max<std::size_t>(1, size / kind.edge));
        stamp(std::min(edge, size - 1) - 3 + random() % 7, "\x1a");
    }
    return content;
}

// The codes: a substitution, the deletions, old codes that only a line's own
// bytes hold, the end mark, and new codes at the top and among the stops.
const std::vector<std::vector<std::string>> code_cases = {
    {"65", "66"}, {"65"}, {"65", "0"}, {"13", "65"}, {"10", "65"}, {"26", "65"}, {"65", "255"}, {"255", "13"},
    // Codes that stand for NUL: as the old one it is never met, as the new one it is put in.
    {"0.3", "65"}, {"65", "0.3"},
};

std::string describe(const RunSetup& setup) {
    std::ostringstream out;
    out << setup.content.size() << " bytes, codes";
    for (const std::string& code : setup.codes) out << ' ' << code;
    out << (setup.display ? ", display" : ", stream");
    if (setup.read_limit != SIZE_MAX) out << ", reads of " << setup.read_limit;
    for (const RunSetup::Failure& failure : setup.failures) {
        out << ", service " << static_cast<int>(failure.service) << " fails (reason "
            << static_cast<int>(failure.reason) << ") after " << failure.after;
    }
    if (setup.space) out << ", room for " << *setup.space << " bytes";
    return out.str();
}

class LineLoopWays : public testing::EveryVectorLevel {};

TEST_P(LineLoopWays, GeneratedFilesLookTheSame) {
    std::mt19937 random(20261224);
    int per_line_writes = 0;
    int block_writes = 0;
    for (std::size_t file = 0; file < 30; ++file) {
        FileKind kind;
        kind.lone_ends = file >= 20;
        kind.long_line = file % 4 == 1 ? 32766 : file % 4 == 3 ? 32767 : 0;
        kind.long_place = static_cast<FileKind::Place>(file / 4 % 3);
        kind.end_mark = file % 3 == 2 && kind.long_line != 32767;
        // Some hosts give less than a block at a time.
        if (file % 6 == 5) kind.edge = 4096 + 17;
        // Tens of thousands of counts in a block.
        if (file % 5 == 4) kind.short_line = 2;
        RunSetup setup;
        setup.content = generated_file(random, kind);
        if (kind.edge != block) setup.read_limit = kind.edge;
        // And less than one piece of the scan.
        if (file % 10 == 8) setup.read_limit = 61;
        setup.start_row = file % 2 == 0 ? 25 : 3;
        for (const std::vector<std::string>& codes : code_cases) {
            for (bool display : {false, true}) {
                setup.codes = codes;
                setup.display = display;
                const std::string what = "file " + std::to_string(file) + ": " + describe(setup);
                const Outcome per_line = run_way(setup, LineLoop::per_line, base::Vectors::portable);
                const Outcome blocks = run_way(setup, LineLoop::blocks, GetParam());
                expect_same(per_line, blocks, what);
                if (kind.long_line == 32767) {
                    EXPECT_EQ(per_line.status, runtime::number_of(runtime::ErrorNumber::illegal_function_call)) << what;
                }
                if (HasFailure()) return;
                if (!display) {
                    per_line_writes += per_line.console_writes;
                    block_writes += blocks.console_writes;
                }
            }
        }
    }
    // Else the block way never took a run of lines, and nothing was compared.
    EXPECT_LT(block_writes * 2, per_line_writes);
}

// Each stop, and the end mark, at each place of the few bytes around the
// first block edge, and around the 64-byte pieces of the scans on either
// side of it, in a file of short lines just over one block long: a CR at
// the block's last byte, its LF in the next block, a lone CR before 1Ah.
TEST_P(LineLoopWays, EveryStopAtEveryPlaceAroundAnEdge) {
    // Lines ended by CR LF, then by a CR alone, then by either.
    for (int ends = 0; ends < 3; ++ends) {
        std::string lines;
        for (int i = 0; lines.size() < block + 300; ++i) {
            const bool lone = ends == 1 || (ends == 2 && i % 3 != 0);
            lines += std::string(static_cast<std::size_t>(i * 7 % 97), i % 3 == 0 ? 'A' : 'x');
            lines += lone ? "A\r" : "A\r\n";
        }
        std::vector<std::size_t> places;
        for (std::size_t at = block - 3; at <= block + 3; ++at) places.push_back(at);
        // The first scan starts at the file's start; the next one after the
        // line that the edge cuts, which is read by itself.
        const std::size_t cut_end = lines.find('\r', block - 1);
        const std::size_t next_scan = cut_end + (lines[cut_end + 1] == '\n' ? 2 : 1);
        for (std::size_t piece : {block - 192, block - 128, block - 64, next_scan + 64, next_scan + 128}) {
            for (std::size_t at = piece - 1; at <= piece + 1; ++at) places.push_back(at);
        }
        std::vector<std::string> kinds(std::begin(stops), std::end(stops));
        kinds.emplace_back("\x1a");
        kinds.emplace_back("\r\x1a");
        for (const std::string& kind : kinds) {
            for (std::size_t place : places) {
                RunSetup setup;
                setup.content = lines;
                setup.content.replace(place, kind.size(), kind);
                for (const std::vector<std::string>& codes : {std::vector<std::string>{"65", "66"}, {"65"}}) {
                    setup.codes = codes;
                    const std::string what = "\"" + printable(kind) + "\" at " + std::to_string(place) +
                                             " among lines of ends " + std::to_string(ends) + ": " + describe(setup);
                    expect_same(run_way(setup, LineLoop::per_line, base::Vectors::portable),
                                run_way(setup, LineLoop::blocks, GetParam()), what);
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// Files of a few bytes: empty, ended by the mark at once, a last line
// without its end or with half of it, lines ended by a lone CR.
TEST_P(LineLoopWays, FilesOfAFewBytes) {
    const std::string files[] = {
        "", "\x1a", "A", "A\r", "A\r\n", "A\n", "\r\n", "\r\n\x1a", "A\r\nB", "A\r\nA\x1a\r\n", "\n\r",
        std::string("A\0\r\n", 4), std::string(1, '\0'), "\r", "\r\r", "A\rB\r", "A\rB", "A\r\x1a", "A\r\x1a\r",
        "\r\r\n\r", std::string("A\r\0\r", 4), "A\r\nB\rC\r\n",
    };
    for (const std::string& content : files) {
        for (bool display : {false, true}) {
            RunSetup setup;
            setup.content = content;
            setup.codes = {"65", "66"};
            setup.display = display;
            const std::string what = "\"" + printable(content) + "\": " + describe(setup);
            expect_same(run_way(setup, LineLoop::per_line, base::Vectors::portable),
                        run_way(setup, LineLoop::blocks, GetParam()), what);
        }
    }
}

// Blocks of the shortest lines: the most counts that one run of a block
// prints, handed to the console in several pieces.
TEST_P(LineLoopWays, BlocksOfTheShortestLines) {
    for (std::string_view line : {"\r\n", "A\r\n", "\r", "A\r"}) {
        RunSetup setup;
        while (setup.content.size() < 2 * block + 5) setup.content += line;
        for (const std::vector<std::string>& codes : {std::vector<std::string>{"65", "66"}, {"65"}}) {
            for (bool display : {false, true}) {
                setup.codes = codes;
                setup.display = display;
                const std::string what = printable(line) + " lines: " + describe(setup);
                expect_same(run_way(setup, LineLoop::per_line, base::Vectors::portable),
                            run_way(setup, LineLoop::blocks, GetParam()), what);
            }
        }
    }
}

// --- failures ---

// The sizes of the host's calls of one kind ("write", "read") in a run.
std::vector<std::size_t> call_sizes(const Outcome& outcome, std::string_view kind) {
    std::vector<std::size_t> sizes;
    for (const std::string& call : outcome.data_calls) {
        if (call.starts_with(kind) && call.size() > kind.size() && call[kind.size()] == ' ') {
            sizes.push_back(std::stoul(call.substr(kind.size() + 1)));
        }
    }
    return sizes;
}

// Every failure of a write, a cut and a read that the run of a 3-block
// file meets (of lines ended by CR LF, or mostly by a CR alone, which grow
// when written): the counts shown until then, the files left and the status
// must be the same both ways.
TEST(LineLoopFailures, EveryWriteAndReadFailsTheSameBothWays) {
    std::mt19937 random(61);
    const std::vector<std::vector<std::string>> codes_cases = {{"65", "66"}, {"65", "0"}};
    for (const auto& [read_limit, lone_ends] : {std::pair{SIZE_MAX, false}, std::pair{std::size_t{4096 + 17}, false},
                                                std::pair{SIZE_MAX, true}, std::pair{std::size_t{4096 + 17}, true}}) {
        FileKind kind;
        kind.lone_ends = lone_ends;
        kind.size = 3 * block + 1000;
        if (read_limit != SIZE_MAX) kind.edge = read_limit;
        const std::string content = generated_file(random, kind);
        for (const std::vector<std::string>& codes : codes_cases) {
            for (bool display : {false, true}) {
                RunSetup clean;
                clean.content = content;
                clean.codes = codes;
                clean.display = display;
                clean.read_limit = read_limit;
                const Outcome plain = run_way(clean, LineLoop::per_line, platform::processor_vectors());
                ASSERT_EQ(plain.status, 0);
                const std::vector<std::size_t> writes = call_sizes(plain, "write");
                const std::vector<std::size_t> reads = call_sizes(plain, "read");
                ASSERT_GE(writes.size(), 3u);

                std::vector<RunSetup> setups;
                auto failing = [&](FileService service, FailReason reason, std::size_t after) {
                    RunSetup setup = clean;
                    setup.failures.push_back({service, reason, static_cast<int>(after)});
                    setups.push_back(setup);
                };
                std::size_t written = 0;
                for (std::size_t n = 0; n < writes.size(); ++n) {
                    failing(FileService::write, FailReason::disk_full, n);
                    failing(FileService::write, FailReason::io_error, n);
                    // A short write: no room at all, or room for half.
                    for (std::size_t room : {std::size_t{0}, writes[n] / 2}) {
                        RunSetup setup = clean;
                        setup.space = written + room;
                        setups.push_back(setup);
                    }
                    written += writes[n];
                }
                failing(FileService::cut, FailReason::io_error, 0);
                for (std::size_t n = 0; n < reads.size(); ++n) {
                    failing(FileService::read, FailReason::io_error, n);
                    failing(FileService::read, FailReason::locked, n);
                }
                for (const RunSetup& setup : setups) {
                    const std::string what = describe(setup);
                    const Outcome per_line = run_way(setup, LineLoop::per_line, platform::processor_vectors());
                    const Outcome blocks = run_way(setup, LineLoop::blocks, platform::processor_vectors());
                    EXPECT_NE(per_line.status, 0) << what;
                    expect_same(per_line, blocks, what);
                    if (HasFailure()) return;
                }
            }
        }
    }
}

CHRSUB_AT_EVERY_VECTOR_LEVEL(LineLoopWays);

}  // namespace
}  // namespace chrsub::replacer
