// The line loop's file side: a file of 60-byte lines read line by line on one
// channel and every line written to a second, against dd copying the same
// file in 64 KiB blocks. Peak memory is shown for two file sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/channel_table.hpp"
#include "files/reader.hpp"
#include "files/writer.hpp"
#include "posix/posix_file_host.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t megabyte = 1000 * 1000;

fs::path work_directory() {
    static const fs::path directory = [] {
        fs::path made = fs::temp_directory_path() / "chrsub-channels-bench";
        fs::create_directories(made);
        return made;
    }();
    return directory;
}

// A file of `megabytes` MB of lines of 58 printable bytes and CR LF, made once.
fs::path input_file(std::size_t megabytes) {
    fs::path path = work_directory() / ("lines-" + std::to_string(megabytes) + "mb.txt");
    std::size_t lines = megabytes * megabyte / 60;
    if (fs::exists(path) && fs::file_size(path) == lines * 60) return path;
    std::ofstream out(path, std::ios::binary);
    std::string line(58, ' ');
    for (std::size_t n = 0; n < lines; ++n) {
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('!' + (n + i) % 90);
        out << line << "\r\n";
    }
    return path;
}

void copy_by_channels(const fs::path& from, const fs::path& to) {
    chrsub::posix::PosixFileHost host;
    chrsub::files::ChannelTable channels(host);
    chrsub::files::open_input(channels, from.string(), 1);
    chrsub::files::open_output(channels, to.string(), 2);
    std::string line;
    while (!chrsub::files::at_end(channels, 1)) {
        chrsub::files::read_line(channels, 1, line);
        chrsub::files::write_line(channels, 2, line);
    }
    chrsub::files::close_all(channels);
}

void copy_by_dd(const fs::path& from, const fs::path& to) {
    std::string command = "dd if='" + from.string() + "' of='" + to.string() + "' bs=64k status=none";
    if (std::system(command.c_str()) != 0) std::abort();
}

double seconds_of(void (*copy)(const fs::path&, const fs::path&), const fs::path& from,
                  const fs::path& to) {
    auto start = std::chrono::steady_clock::now();
    copy(from, to);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident memory since the last reset, in KiB.
double peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string field; status >> field;) {
        if (field == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_CopyByChannels(benchmark::State& state) {
    std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    fs::path from = input_file(megabytes);
    fs::path to = work_directory() / "copy-by-channels.txt";
    reset_peak_memory();
    double channel_seconds = 0;
    for (auto _ : state) channel_seconds += seconds_of(copy_by_channels, from, to);
    state.counters["peak_KiB"] = peak_memory_kib();
    if (fs::file_size(to) != fs::file_size(from)) state.SkipWithError("the copy differs in size");

    // dd on the same file in the same run, as often.
    fs::path dd_to = work_directory() / "copy-by-dd.txt";
    double dd_seconds = 0;
    for (std::int64_t i = 0; i < state.iterations(); ++i) dd_seconds += seconds_of(copy_by_dd, from, dd_to);
    state.counters["times_dd"] = channel_seconds / dd_seconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabytes * megabyte));
    fs::remove(to);
    fs::remove(dd_to);
}
BENCHMARK(BM_CopyByChannels)->Arg(13)->Arg(130)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_CopyByDd(benchmark::State& state) {
    std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    fs::path from = input_file(megabytes);
    fs::path to = work_directory() / "copy-by-dd.txt";
    for (auto _ : state) copy_by_dd(from, to);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabytes * megabyte));
    fs::remove(to);
}
BENCHMARK(BM_CopyByDd)->Arg(130)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
