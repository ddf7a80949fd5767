// Cost of the replacement in a block of whole lines, as the conversion run
// does it, against a plain copy of the same bytes; and in one line by
// itself, as the run does for every other line. At every vector level this
// processor runs: the portable level is the plain loop the others must beat.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "base/vectors.hpp"
#include "platform/processor.hpp"
#include "replacer/replace_line.hpp"

namespace {

constexpr float old_code = 65.0f;  // "A"
constexpr float new_code = 66.0f;  // "B"
constexpr float no_code = 0.0f;
constexpr std::size_t block_bytes = 64 * 1024;

// One byte in every `spacing` is the old character (0: none at all).
std::string make_line(std::size_t size, std::size_t spacing, std::mt19937& random) {
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string line(size, ' ');
    for (char& c : line) c = static_cast<char>(letter(random));
    if (spacing != 0) {
        std::uniform_int_distribution<std::size_t> place(0, spacing - 1);
        for (std::size_t start = 0; start < size; start += spacing) {
            std::size_t at = start + place(random);
            if (at < size) line[at] = 'A';
        }
    }
    return line;
}

// A block's worth of lines of one length, each ended with CR LF.
std::string make_lines(const benchmark::State& state) {
    std::mt19937 random(20240601u + static_cast<unsigned>(state.range(0) + state.range(1)));
    std::string lines;
    const auto size = static_cast<std::size_t>(state.range(0));
    while (lines.size() + size + 2 <= block_bytes) {
        lines += make_line(size, static_cast<std::size_t>(state.range(1)), random) + "\r\n";
    }
    return lines;
}

void set_figures(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_plain_copy(benchmark::State& state) {
    const std::string lines = make_lines(state);
    std::string out(lines.size(), ' ');
    for (auto _ : state) {
        std::memcpy(out.data(), lines.data(), lines.size());
        benchmark::ClobberMemory();
    }
    set_figures(state, lines.size());
}

void convert_block(benchmark::State& state, float replacement, chrsub::base::Vectors level) {
    const std::string lines = make_lines(state);
    std::string out(lines.size(), ' ');
    const chrsub::replacer::CodeBytes codes = chrsub::replacer::code_bytes(old_code, replacement, level);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chrsub::replacer::replace_code_in_lines(lines, out.data(), codes));
        benchmark::ClobberMemory();
    }
    set_figures(state, lines.size());
}

// One line in place, A to B and back to A, so every call finds the same
// occurrences.
void line_in_place(benchmark::State& state, chrsub::base::Vectors level) {
    std::mt19937 random(7u);
    std::string line = make_line(static_cast<std::size_t>(state.range(0)),
                                 static_cast<std::size_t>(state.range(1)), random);
    const chrsub::replacer::CodeBytes there = chrsub::replacer::code_bytes(old_code, new_code, level);
    const chrsub::replacer::CodeBytes back = chrsub::replacer::code_bytes(new_code, old_code, level);
    for (auto _ : state) {
        chrsub::replacer::replace_code_in_bytes(line, there);
        chrsub::replacer::replace_code_in_bytes(line, back);
        benchmark::ClobberMemory();
    }
    set_figures(state, 2 * line.size());
}

// Line length, then the spacing of the old character: none, sparse, dense, every byte.
void line_cases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"bytes", "every"});
    for (std::int64_t size : {0, 60, 20000}) {
        for (std::int64_t spacing : {0, 64, 4, 1}) bench->Args({size, spacing});
    }
}

// The kernels at each vector level this processor runs, named after it
// (BM_block_delete/avx2/bytes:60/every:4); the others are not registered.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_plain_copy", BM_plain_copy)->Apply(line_cases);
    for (chrsub::base::Vectors level : chrsub::base::every_vectors_level) {
        if (!chrsub::platform::runs_here(level)) continue;
        const std::string at = "/" + std::string(chrsub::base::name_of(level));
        benchmark::RegisterBenchmark(("BM_block_replace" + at).c_str(), [level](benchmark::State& state) {
            convert_block(state, new_code, level);
        })->Apply(line_cases);
        benchmark::RegisterBenchmark(("BM_block_delete" + at).c_str(), [level](benchmark::State& state) {
            convert_block(state, no_code, level);
        })->Apply(line_cases);
        benchmark::RegisterBenchmark(("BM_line_in_place" + at).c_str(), [level](benchmark::State& state) {
            line_in_place(state, level);
        })->Apply(line_cases);
    }
    return true;
}();

}  // namespace
