// The running count of a conversion through the real console host: columns
// 15-24 of one row change, then present(grid, false), once per line. The host
// draws at most about 30 times a second, so a count costs a clock read, not a
// drawing. Written to /dev/null and to a pseudo-terminal whose other side is
// read by a thread, as a terminal emulator would. (Like the terminal test
// harness, this benchmark makes its own descriptors with POSIX calls.)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <string>
#include <iterator>
#include <thread>

#include "posix/posix_console_host.hpp"
#include "terminal/terminal_renderer.hpp"

namespace {

using chrsub::platform::Cell;
using chrsub::platform::DisplayGrid;

// The count as the conversion run shows it: digits from column 15, blanks
// after them to column 24, the cursor after the digits.
void show_count(DisplayGrid& grid, std::uint32_t count) {
    char digits[10];
    const int length = static_cast<int>(std::to_chars(std::begin(digits), std::end(digits), count).ptr - digits);
    auto& row = grid.cells[4];
    for (int i = 0; i < 10; ++i) {
        row[14 + i] = Cell{static_cast<std::uint8_t>(i < length ? digits[i] : ' '), 0x07};
        grid.dirty[4][14 + i] = true;
    }
    grid.cursor_row = 5;
    grid.cursor_column = 15 + length;
    grid.changed = true;
}

// A console host that only draws, on `output_fd`: no keyboard, no cursor
// question, UTF-8 glyphs.
chrsub::posix::PosixConsoleOptions drawing_only(int output_fd) {
    chrsub::posix::PosixConsoleOptions options;
    options.input_fd = -1;
    options.output_fd = output_fd;
    options.terminal_path.clear();
    options.utf8 = true;
    return options;
}

void run_counts(benchmark::State& state, int output_fd) {
    chrsub::posix::PosixConsoleHost host(drawing_only(output_fd));
    DisplayGrid grid;
    std::uint32_t count = 0;
    for (auto _ : state) {
        show_count(grid, ++count);
        host.present(grid, false);
    }
    host.present(grid, true);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("time per count");
}

void BM_CountToDevNull(benchmark::State& state) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    run_counts(state, fd);
    close(fd);
}
BENCHMARK(BM_CountToDevNull)->Iterations(1'000'000)->Repetitions(3)->ReportAggregatesOnly(true);

// A pseudo-terminal of 80 x 25 whose output a thread reads and throws away.
class DrainedTerminal {
public:
    DrainedTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ioctl(master_, TIOCSWINSZ, &size);
        reader_ = std::thread([this] {
            char bytes[65536];
            while (!stop_) {
                pollfd ready{master_, POLLIN, 0};
                if (poll(&ready, 1, 20) > 0 && read(master_, bytes, sizeof bytes) > 0) {
                    drained_ += 1;
                }
            }
        });
    }
    ~DrainedTerminal() {
        stop_ = true;
        reader_.join();
        close(slave_);
        close(master_);
    }
    int slave() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long> drained_{0};
    std::thread reader_;
};

void BM_CountToTerminal(benchmark::State& state) {
    DrainedTerminal terminal;
    run_counts(state, terminal.slave());
}
BENCHMARK(BM_CountToTerminal)->Iterations(1'000'000)->Repetitions(3)->ReportAggregatesOnly(true);

// The call that does not draw, alone: a changed grid, the batch not yet due.
void BM_PresentNotDue(benchmark::State& state) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    chrsub::posix::PosixConsoleHost host(drawing_only(fd));
    DisplayGrid grid;
    show_count(grid, 1);
    host.present(grid, true);
    for (auto _ : state) {
        grid.changed = true;
        host.present(grid, false);
        benchmark::ClobberMemory();
    }
    close(fd);
}
BENCHMARK(BM_PresentNotDue);

// What one drawing of a count costs the renderer alone, for comparison: the
// price every count would pay without the batching.
void BM_RenderOneCount(benchmark::State& state) {
    chrsub::terminal::TerminalRenderer renderer({25, 80}, {5, 1}, true);
    DisplayGrid grid;
    std::string out;
    std::uint32_t count = 0;
    for (auto _ : state) {
        show_count(grid, ++count);
        out.clear();
        renderer.render(grid, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderOneCount);

}  // namespace
