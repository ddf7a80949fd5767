// A run's look-up of the file's name among many: the opening of a short name
// in a directory of 10,000 entries, by a host that has learnt nothing yet
// (each run's own), which tries the name's few case spellings; against the
// same opening by a host that lists the directory instead, the plain way.
// (Like the terminal benchmark, this one changes directory with a POSIX call.)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files/channel_table.hpp"
#include "files/reader.hpp"
#include "files/writer.hpp"
#include "posix/posix_file_host.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int entries = 10'000;

// A directory of `entries` small files and data.txt among them, made once.
fs::path crowded_directory() {
    static const fs::path directory = [] {
        fs::path made = fs::temp_directory_path() / "chrsub-look-up-bench";
        fs::create_directories(made);
        for (int i = 0; i < entries; ++i) {
            fs::path file = made / ("entry" + std::to_string(i) + ".txt");
            if (!fs::exists(file)) std::ofstream(file) << "x\r\n";
        }
        std::ofstream(made / "data.txt") << "line\r\n";
        return made;
    }();
    return directory;
}

// Opens "DATA.TXT" there and closes it again, on a fresh host: with no
// weight given it weighs probes against a listing by the directory's size.
void open_among_many(benchmark::State& state, std::optional<std::size_t> probes_per_listing) {
    const fs::path before = fs::current_path();
    if (::chdir(crowded_directory().c_str()) != 0) {
        state.SkipWithError("cannot enter the directory");
        return;
    }
    for (auto _ : state) {
        std::optional<chrsub::posix::PosixFileHost> host;
        if (probes_per_listing) {
            host.emplace(*probes_per_listing);
        } else {
            host.emplace();
        }
        chrsub::files::ChannelTable channels(*host);
        chrsub::files::open_input(channels, "DATA.TXT", 1);
        chrsub::files::close_all(channels);
    }
    fs::current_path(before);
}

void BM_OpenByProbes(benchmark::State& state) { open_among_many(state, std::nullopt); }
BENCHMARK(BM_OpenByProbes)->Unit(benchmark::kMicrosecond);

// Zero probes weigh as much as a listing: the host always lists.
void BM_OpenByListing(benchmark::State& state) { open_among_many(state, 0); }
BENCHMARK(BM_OpenByListing)->Unit(benchmark::kMicrosecond);

}  // namespace
