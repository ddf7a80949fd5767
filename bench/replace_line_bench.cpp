// Cost of the line replacement per line, against a plain copy of the same
// bytes. The line reader fills the line buffer before every replacement, so
// each iteration first copies a batch of original lines back into place (about
// 16 KB, so it stays in the first-level cache) and then converts them; the
// copy alone is the baseline to subtract. Working on a batch keeps each line's
// copy well before its conversion, as in the conversion run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "replacer/replace_line.hpp"

namespace {

constexpr float old_code = 65.0f;  // "A"
constexpr float new_code = 66.0f;  // "B"
constexpr float no_code = 0.0f;
constexpr std::size_t batch_bytes = 16 * 1024;

// One byte in every `spacing` is the old character (0: none at all).
std::string make_line(std::size_t size, std::size_t spacing) {
    std::mt19937 random(20240601u + static_cast<unsigned>(size + spacing));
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

struct Batch {
    std::string source;
    std::vector<std::string> lines;

    explicit Batch(const benchmark::State& state)
        : source(make_line(static_cast<std::size_t>(state.range(0)),
                           static_cast<std::size_t>(state.range(1)))),
          lines(std::max<std::size_t>(1, batch_bytes / source.size()), source) {}

    void restore() {
        for (std::string& line : lines) line.assign(source);
    }
};

void set_figures(benchmark::State& state, const Batch& batch) {
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(batch.lines.size() * batch.source.size()));
    state.counters["per_line"] =
        benchmark::Counter(static_cast<double>(batch.lines.size()),
                           benchmark::Counter::kIsIterationInvariantRate |
                               benchmark::Counter::kInvert);
}

void BM_plain_copy(benchmark::State& state) {
    Batch batch(state);
    for (auto _ : state) {
        batch.restore();
        benchmark::ClobberMemory();
    }
    set_figures(state, batch);
}

void convert_batch(benchmark::State& state, float replacement) {
    Batch batch(state);
    for (auto _ : state) {
        batch.restore();
        for (std::string& line : batch.lines) {
            chrsub::replacer::replace_code_in_line(line, old_code, replacement);
        }
        benchmark::ClobberMemory();
    }
    set_figures(state, batch);
}

void BM_copy_and_replace(benchmark::State& state) { convert_batch(state, new_code); }
void BM_copy_and_delete(benchmark::State& state) { convert_batch(state, no_code); }

// Replacing alone, with no copy: A to B and back to A, so every call finds
// the same occurrences. Figures are per call.
void BM_replace_alone(benchmark::State& state) {
    Batch batch(state);
    for (auto _ : state) {
        for (std::string& line : batch.lines) {
            chrsub::replacer::replace_code_in_line(line, old_code, new_code);
            chrsub::replacer::replace_code_in_line(line, new_code, old_code);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 *
                            static_cast<std::int64_t>(batch.lines.size() * batch.source.size()));
    state.counters["per_line"] =
        benchmark::Counter(2.0 * static_cast<double>(batch.lines.size()),
                           benchmark::Counter::kIsIterationInvariantRate |
                               benchmark::Counter::kInvert);
}

// Line length, then the spacing of the old character: none, sparse, dense, every byte.
void line_cases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"bytes", "every"});
    for (std::int64_t size : {60, 20000}) {
        for (std::int64_t spacing : {0, 64, 4, 1}) bench->Args({size, spacing});
    }
}

BENCHMARK(BM_plain_copy)->Apply(line_cases);
BENCHMARK(BM_copy_and_replace)->Apply(line_cases);
BENCHMARK(BM_copy_and_delete)->Apply(line_cases);
BENCHMARK(BM_replace_alone)->Apply(line_cases);

}  // namespace
