// The line loop's file side: a file of 60-byte lines read line by line on one
// channel and every line written to a second, against dd copying the same
// file in 64 KiB blocks; and the same copy a block of whole lines at a time,
// as the conversion run makes it. Peak memory is shown for two file sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "base/vectors.hpp"
#include "platform/processor.hpp"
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

// The same copy as the conversion run makes it: the whole lines of a block
// found by one scan at `level` and put into the free part of the output
// block, and only the lines the scan stops at taken one by one.
void copy_by_blocks(const fs::path& from, const fs::path& to, chrsub::base::Vectors level) {
    chrsub::posix::PosixFileHost host;
    chrsub::files::ChannelTable channels(host);
    chrsub::files::open_input(channels, from.string(), 1, level);
    chrsub::files::open_output(channels, to.string(), 2);
    std::string line;
    for (;;) {
        const std::span<char> room = chrsub::files::block_room(channels, 2);
        const chrsub::files::WholeLines lines = chrsub::files::whole_lines_in_block(channels, 1, room.size());
        if (lines.count != 0) {
            std::memcpy(room.data(), lines.bytes.data(), lines.bytes.size());
            chrsub::files::take_whole_lines(channels, 1, lines);
            chrsub::files::fill_block_room(channels, 2, lines.bytes.size());
        }
        if (chrsub::files::at_end(channels, 1)) break;
        chrsub::files::read_line(channels, 1, line);
        chrsub::files::write_line(channels, 2, line);
    }
    chrsub::files::close_all(channels);
}

void copy_by_dd(const fs::path& from, const fs::path& to) {
    std::string command = "dd if='" + from.string() + "' of='" + to.string() + "' bs=64k status=none";
    if (std::system(command.c_str()) != 0) std::abort();
}

template <typename Copy>
double seconds_of(Copy copy, const fs::path& from, const fs::path& to) {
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
BENCHMARK(BM_CopyByChannels)->Arg(13)->Arg(130)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy by blocks at each vector level this processor runs (the others
// are not registered), against BM_CopyByChannels, its plain twin.
void copy_by_blocks_at(benchmark::State& state, chrsub::base::Vectors level) {
    std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    fs::path from = input_file(megabytes);
    fs::path to = work_directory() / "copy-by-blocks.txt";
    for (auto _ : state) copy_by_blocks(from, to, level);
    if (fs::file_size(to) != fs::file_size(from)) state.SkipWithError("the copy differs in size");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabytes * megabyte));
    fs::remove(to);
}

const bool copy_by_blocks_registered = [] {
    for (chrsub::base::Vectors level : chrsub::base::every_vectors_level) {
        if (!chrsub::platform::runs_here(level)) continue;
        const std::string name = "BM_CopyByBlocks/" + std::string(chrsub::base::name_of(level));
        benchmark::RegisterBenchmark(name.c_str(), [level](benchmark::State& state) {
            copy_by_blocks_at(state, level);
        })->Arg(13)->Arg(130)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

void BM_CopyByDd(benchmark::State& state) {
    std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    fs::path from = input_file(megabytes);
    fs::path to = work_directory() / "copy-by-dd.txt";
    for (auto _ : state) copy_by_dd(from, to);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabytes * megabyte));
    fs::remove(to);
}
BENCHMARK(BM_CopyByDd)->Arg(130)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
