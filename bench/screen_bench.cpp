// The running line count through the Screen: locate to column 15 and print
// the count, once per line (a line taken by itself), or the counts of a
// block of whole lines in one step. Reported per count.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "console/number_print.hpp"
#include "console/number_text.hpp"
#include "console/screen.hpp"
#include "posix/posix_console_host.hpp"

namespace {

using namespace chrsub;

// Does nothing at all: the Screen's own cost.
class NullHost : public platform::ConsoleHost {
public:
    bool input_is_terminal() override { return false; }
    bool output_is_terminal() override { return true; }
    bool display_possible() override { return true; }
    platform::CursorPosition start_cursor() override { return {5, 1}; }
    void present(platform::DisplayGrid&, bool) override {}
    void put_back_display() override {}
    void write_output(std::string_view) override {}
    void write_diagnostic(std::string_view) override {}
    void flush_output() override {}
    void begin_key_wait() override {}
    void end_key_wait() override {}
    std::optional<platform::KeyEvent> take_key() override { return std::nullopt; }
    void wait_for_key() override {}
    bool read_input_byte(char&) override { return false; }
    void flush_and_read_key() override {}
    bool in_foreground() override { return true; }
    platform::LocalTime local_time() override { return {}; }
    void hold_break(bool) override {}
};

// What the test fake's present does, every time: takes the scrolls and bells,
// clears the marks and keeps a copy of the grid (without the fake's event
// log, which would grow by millions of entries here).
class RecordingHost : public NullHost {
public:
    void present(platform::DisplayGrid& grid, bool) override {
        ++presents;
        scrolls += grid.pending_scrolls;
        bells += grid.pending_bells;
        platform::mark_drawn(grid);
        shown = grid;
        benchmark::DoNotOptimize(shown);
    }
    long presents = 0;
    long scrolls = 0;
    long bells = 0;
    platform::DisplayGrid shown;
};

// Standard output as a byte sink that keeps only the length.
class StreamSink : public NullHost {
public:
    void write_output(std::string_view bytes) override { written += bytes.size(); }
    std::size_t written = 0;
};

// Standard output held in one buffer and let go at 64 KiB, as the console
// host does (without the write): the copy of each item is counted too.
class BufferedStream : public NullHost {
public:
    void write_output(std::string_view bytes) override {
        buffer.append(bytes);
        if (buffer.size() >= 64 * 1024) {
            benchmark::DoNotOptimize(buffer.data());
            buffer.clear();
        }
    }
    std::string buffer;
};

// The counts of a run of up to 9,999,999 lines; past that the exponent form
// (1E+07 up to where adding one leaves the count as it is).
constexpr float last_whole = 9999999.0f;
constexpr float first_exponent = 10000000.0f;
constexpr float last_exponent = 16777215.0f;

void print_counts(benchmark::State& state, platform::ConsoleHost& host, bool stream_mode, float first = 1.0f,
                  float last = last_whole) {
    console::Screen screen(host, stream_mode);
    screen.print_text("   Processing: ", false);
    float count = first - 1.0f;
    // As the conversion run prints it.
    console::CountPrinter printer;
    for (auto _ : state) {
        // Keep the counts in one range, as a run does.
        count = count >= last ? first : count + 1.0f;
        screen.locate(std::nullopt, 15);
        printer.print(screen, count, false);
    }
    screen.flush();
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_count"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CountDisplayRecordingHost(benchmark::State& state) {
    RecordingHost host;
    print_counts(state, host, false);
}
BENCHMARK(BM_CountDisplayRecordingHost)->Iterations(1'000'000);

void BM_CountDisplayNullHost(benchmark::State& state) {
    NullHost host;
    print_counts(state, host, false);
}
BENCHMARK(BM_CountDisplayNullHost)->Iterations(1'000'000);

void BM_CountStream(benchmark::State& state) {
    StreamSink host;
    print_counts(state, host, true);
}
BENCHMARK(BM_CountStream)->Iterations(1'000'000);

void BM_CountStreamBuffered(benchmark::State& state) {
    BufferedStream host;
    print_counts(state, host, true);
}
BENCHMARK(BM_CountStreamBuffered)->Iterations(1'000'000);

void BM_CountDisplayNullHostExponent(benchmark::State& state) {
    NullHost host;
    print_counts(state, host, false, first_exponent, last_exponent);
}
BENCHMARK(BM_CountDisplayNullHostExponent)->Iterations(1'000'000);

void BM_CountStreamExponent(benchmark::State& state) {
    StreamSink host;
    print_counts(state, host, true, first_exponent, last_exponent);
}
BENCHMARK(BM_CountStreamExponent)->Iterations(1'000'000);

// The counts of a block of whole lines in one step, as the conversion run
// prints them: `state.range(0)` counts a step (32,768 are the empty lines of
// a block, about 1,000 its lines of 60 characters).
void print_count_runs(benchmark::State& state, platform::ConsoleHost& host, bool stream_mode, float first,
                      float last) {
    console::Screen screen(host, stream_mode);
    screen.print_text("   Processing: ", false);
    const auto lines = static_cast<std::size_t>(state.range(0));
    float count = first - 1.0f;
    console::CountPrinter printer;
    for (auto _ : state) {
        if (count + static_cast<float>(lines) > last) count = first - 1.0f;
        printer.print_run(screen, 15, count, lines);
    }
    screen.flush();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["ns_per_count"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Where the counts go (a stream held as the console host holds it, a stream
// let go at once, which leaves the making of the text alone, or the display
// as the test fake takes it) and which form they have.
enum class CountRunSink { buffered_stream, stream, display };
struct CountRunCase {
    const char* name;
    CountRunSink sink;
    float first;
    float last;
};
constexpr CountRunCase count_run_cases[] = {
    {"BM_CountRunStreamBuffered", CountRunSink::buffered_stream, 1.0f, last_whole},
    {"BM_CountRunStreamExponent", CountRunSink::buffered_stream, first_exponent, last_exponent},
    {"BM_CountRunStreamSink", CountRunSink::stream, 1.0f, last_whole},
    {"BM_CountRunDisplayRecordingHost", CountRunSink::display, 1.0f, last_whole},
    {"BM_CountRunDisplayExponent", CountRunSink::display, first_exponent, last_exponent},
};

const bool count_runs_registered = [] {
    for (const CountRunCase& c : count_run_cases) {
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state) {
            BufferedStream buffered;
            StreamSink stream;
            RecordingHost display;
            switch (c.sink) {
            case CountRunSink::buffered_stream: print_count_runs(state, buffered, true, c.first, c.last); break;
            case CountRunSink::stream: print_count_runs(state, stream, true, c.first, c.last); break;
            case CountRunSink::display: print_count_runs(state, display, false, c.first, c.last); break;
            }
        })->Arg(1000)->Arg(32768);
    }
    return true;
}();

// The layout alone: a stream's run of 9-byte items in stretches of ten (the
// counts from 1,000,000 on), ten at a time against one by one.
template <bool by_groups>
void item_run_layout(benchmark::State& state) {
    StreamSink host;
    console::Screen screen(host, true);
    screen.print_text("   Processing: ", false);
    constexpr std::uint64_t first = 0x3030303030303120;
    constexpr std::uint64_t second = 0x2020202020202020;
    constexpr std::uint64_t step = std::uint64_t{1} << 56;
    const auto stretches = static_cast<std::size_t>(state.range(0)) / 10;
    for (auto _ : state) {
        console::Screen::ItemRun run(screen);
        for (std::size_t i = 0; i < stretches; ++i) {
            const std::uint64_t stretch = first + (i & 0xFF) * 0x0100'0000'0000;
            if constexpr (by_groups) {
                run.add(stretch, second, step, 9, 10);
            } else {
                run.add_one_by_one(stretch, second, step, 9, 10);
            }
        }
        run.finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["ns_per_item"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ItemRunByGroups(benchmark::State& state) { item_run_layout<true>(state); }
void BM_ItemRunOneByOne(benchmark::State& state) { item_run_layout<false>(state); }
BENCHMARK(BM_ItemRunByGroups)->Arg(32760);
BENCHMARK(BM_ItemRunOneByOne)->Arg(32760);

// The counts of the empty lines of a block as the program puts them out with
// standard output on /dev/null: the console host's buffer and its writes
// counted too.
void BM_CountRunToDevNull(benchmark::State& state) {
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    {
        posix::PosixConsoleOptions options;
        options.input_fd = -1;
        options.output_fd = fd;
        options.terminal_path.clear();
        posix::PosixConsoleHost host(options);
        print_count_runs(state, host, true, 1.0f, last_whole);
    }
    close(fd);
}
BENCHMARK(BM_CountRunToDevNull)->Arg(32768);

// The number texts alone (exact decimal expansion): of the whole numbers a
// count shows, which the count printer makes anew only when its digits grow,
// and of singles of every size.
void BM_NumberTextWhole(benchmark::State& state) {
    char text[console::number_text_room];
    float value = 0;
    for (auto _ : state) {
        value = value >= 9999999.0f ? 0.0f : value + 1.0f;
        benchmark::DoNotOptimize(console::write_number_text(value, text));
    }
}
BENCHMARK(BM_NumberTextWhole);

void BM_NumberTextGeneral(benchmark::State& state) {
    char text[console::number_text_room];
    float value = 1.0e-30f;
    for (auto _ : state) {
        value = value > 1.0e30f ? 1.0e-30f : value * 1.37f;
        benchmark::DoNotOptimize(console::write_number_text(value, text));
    }
}
BENCHMARK(BM_NumberTextGeneral);

}  // namespace
