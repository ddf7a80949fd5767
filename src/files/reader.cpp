#include "files/reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "files/failure_table.hpp"
#include "files/open_request.hpp"
#include "base/vectors.hpp"
#include "runtime/run_error.hpp"

#if CHRSUB_X86_VECTORS
#include <immintrin.h>
#endif

namespace chrsub::files {
namespace {

using platform::FailReason;
using runtime::raise_run_error;
using runtime::raise_run_error_because;

constexpr std::size_t longest_line = 32766;
constexpr unsigned char nul = 0x00;
constexpr unsigned char line_feed = 0x0A;
constexpr unsigned char carriage_return = 0x0D;
constexpr unsigned char end_of_file_mark = 0x1A;

constexpr ErrorNumber open_failure_otherwise = ErrorNumber::file_not_found;
constexpr auto open_failures = failure_table(
    {
        {FailReason::missing_path, ErrorNumber::path_not_found},
        {FailReason::refused, ErrorNumber::path_file_access_error},
        {FailReason::ambiguous, ErrorNumber::bad_file_name},
    },
    open_failure_otherwise);

// A read has no rows of its own: a device failure, or else 75.
constexpr auto read_failures = failure_table(ErrorNumber::path_file_access_error);

// What 64 bytes hold of the bytes that end a run of line bytes: one bit per
// byte, the first byte in the lowest bit. A device has no 1Ah stop: NUL
// stands in for it in `others`, so the same four compares serve both.
struct StopBits {
    std::uint64_t carriage_returns = 0;
    std::uint64_t line_feeds = 0;
    std::uint64_t others = 0;  // NUL, and 1Ah on a disk file

    std::uint64_t any() const { return carriage_returns | line_feeds | others; }
};

constexpr std::size_t stretch = 64;

StopBits stop_bits_portable(const char* p, bool device) {
    StopBits bits;
    for (std::size_t i = 0; i < stretch; ++i) {
        const auto byte = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (byte == carriage_return) bits.carriage_returns |= bit;
        if (byte == line_feed) bits.line_feeds |= bit;
        if (byte == nul || (byte == end_of_file_mark && !device)) bits.others |= bit;
    }
    return bits;
}

#if CHRSUB_X86_VECTORS
[[gnu::always_inline]] inline StopBits stop_bits_sse2(const char* p, bool device) {
    const __m128i carriage_returns = _mm_set1_epi8(static_cast<char>(carriage_return));
    const __m128i line_feeds = _mm_set1_epi8(static_cast<char>(line_feed));
    const __m128i fourth = _mm_set1_epi8(static_cast<char>(device ? nul : end_of_file_mark));
    StopBits bits;
    for (unsigned at = 0; at < stretch; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        auto mask = [](__m128i hits) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))};
        };
        bits.carriage_returns |= mask(_mm_cmpeq_epi8(bytes, carriage_returns)) << at;
        bits.line_feeds |= mask(_mm_cmpeq_epi8(bytes, line_feeds)) << at;
        bits.others |= mask(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                                         _mm_cmpeq_epi8(bytes, fourth))) << at;
    }
    return bits;
}

// Inlined into the loops that take the bits: a call for every 64 bytes
// costs as much as the compares.
[[gnu::always_inline]] inline __attribute__((target("avx2"))) StopBits stop_bits_avx2(const char* p, bool device) {
    const __m256i carriage_returns = _mm256_set1_epi8(static_cast<char>(carriage_return));
    const __m256i line_feeds = _mm256_set1_epi8(static_cast<char>(line_feed));
    const __m256i fourth = _mm256_set1_epi8(static_cast<char>(device ? nul : end_of_file_mark));
    StopBits bits;
    for (unsigned at = 0; at < stretch; at += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
        auto mask = [](__m256i hits) __attribute__((target("avx2"))) {
            return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))};
        };
        bits.carriage_returns |= mask(_mm256_cmpeq_epi8(bytes, carriage_returns)) << at;
        bits.line_feeds |= mask(_mm256_cmpeq_epi8(bytes, line_feeds)) << at;
        bits.others |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()),
                                            _mm256_cmpeq_epi8(bytes, fourth))) << at;
    }
    return bits;
}

// One compare a stop kind, straight into the bits.
[[gnu::always_inline]] inline __attribute__((target("avx512f,avx512bw"))) StopBits stop_bits_avx512(const char* p,
                                                                                                  bool device) {
    const __m512i bytes = _mm512_loadu_si512(p);
    auto hits = [&](unsigned char byte) __attribute__((target("avx512f,avx512bw"))) {
        return std::uint64_t{_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(byte)))};
    };
    StopBits bits;
    bits.carriage_returns = hits(carriage_return);
    bits.line_feeds = hits(line_feed);
    bits.others = hits(nul) | hits(device ? nul : end_of_file_mark);
    return bits;
}
#endif

// The stop bits of [p, end), 64 bytes at a time; the last piece is read from
// a copy padded with NULs, which stop everything at the end.
class StopScan {
public:
    StopScan(const char* p, const char* end, std::size_t from = 0)
        : p_(p), size_(static_cast<std::size_t>(end - p)), at_(from) {}
    std::size_t offset() const { return at_; }
    bool done() const { return at_ >= size_; }

    template <class Classify>
    [[gnu::always_inline]] StopBits next(Classify classify, bool device) {
        const char* piece = p_ + at_;
        if (size_ - at_ < stretch) {
            std::memset(padded_, 0, sizeof padded_);
            std::memcpy(padded_, piece, size_ - at_);
            piece = padded_;
        }
        at_ += stretch;
        return classify(piece, device);
    }

private:
    const char* p_;
    std::size_t size_;
    std::size_t at_;
    char padded_[stretch];
};

template <class Classify>
[[gnu::always_inline]] inline const char* find_stop_by(Classify classify, const char* p, const char* end,
                                                       bool device) {
    StopScan scan(p, end);
    const auto size = static_cast<std::size_t>(end - p);
    while (!scan.done()) {
        const std::size_t offset = scan.offset();
        if (const std::uint64_t stops = scan.next(classify, device).any()) {
            return p + std::min(size, offset + static_cast<std::size_t>(std::countr_zero(stops)));
        }
    }
    return end;
}

// The bits of a piece from `from` up to but not including `to` (both 0 to 63).
constexpr std::uint64_t bits_between(unsigned from, unsigned to) {
    return ((std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
}

// The lines at the front of the bytes `size` from `p` of a disk file that
// read_line takes without a look past them: every CR ends a line, with the
// LF after it if there is one (so the byte after the CR must be here); no
// LF stands apart, no NUL and no 1Ah, no line over the limit; and the lines
// put with CR LF take at most `most` bytes.
template <class Classify>
[[gnu::always_inline]] inline WholeLines whole_lines_by(Classify classify, const char* p, std::size_t size,
                                                        std::size_t most) {
    WholeLines lines;
    std::uint64_t carry = 0;     // the piece before ended in a CR
    bool line_feed_owed = false;  // and that CR ended the last line taken
    std::size_t line_start = 0;
    // First the pieces that need no care, as long as they come: whole, with a
    // line end, every LF after a CR, nothing else that stops. Their every LF
    // is taken, so the bytes written are the bytes taken, less their LFs, and
    // a CR LF for each line: no count within a piece waits on the one before.
    std::size_t offset = 0;
    std::size_t line_feeds_taken = 0;
    while (size - offset > stretch) {
        const StopBits bits = classify(p + offset, false);
        const std::uint64_t wrong = bits.others | (bits.line_feeds & ~(bits.carriage_returns << 1 | carry));
        if (wrong != 0 || bits.carriage_returns == 0) break;
        // Each line here began in this piece or the one before, so none is
        // long; a piece without an end hands over to the loop below.
        const auto last = static_cast<unsigned>(63 - std::countl_zero(bits.carriage_returns));
        const std::size_t next_start = offset + last + 1 + (bits.line_feeds >> last >> 1 & 1);
        const std::size_t count = lines.count + static_cast<std::size_t>(std::popcount(bits.carriage_returns));
        const std::size_t line_feeds = line_feeds_taken + static_cast<std::size_t>(std::popcount(bits.line_feeds));
        if (next_start - line_feeds + count > most) break;
        lines.count = count;
        line_feeds_taken = line_feeds;
        line_start = next_start;
        line_feed_owed = last == 63;
        carry = bits.carriage_returns >> 63;
        offset += stretch;
    }
    lines.written = line_start - line_feeds_taken + lines.count;
    StopScan scan(p, p + size, offset);
    while (!scan.done()) {
        const std::size_t offset = scan.offset();
        const StopBits bits = scan.next(classify, false);
        const std::uint64_t wrong = bits.others | (bits.line_feeds & ~(bits.carriage_returns << 1 | carry));
        carry = bits.carriage_returns >> 63;
        if (line_feed_owed && (bits.line_feeds & 1) != 0) line_start = offset + 1;
        line_feed_owed = false;
        std::uint64_t ends = wrong == 0 ? bits.carriage_returns : bits.carriage_returns & ((wrong & -wrong) - 1);
        // What comes after the last byte is not known yet.
        if (size - offset <= stretch) ends &= ~(std::uint64_t{1} << (size - offset - 1));
        if (ends == 0) {
            if (wrong != 0) break;
            continue;
        }
        // Only the first line that ends here can be long.
        const auto first = static_cast<unsigned>(std::countr_zero(ends));
        if (offset + first - line_start > longest_line) break;
        const unsigned from = line_start > offset ? static_cast<unsigned>(line_start - offset) : 0;
        // Each line put takes its bytes and CR LF: the bytes up to the last CR
        // here, less the LFs among them, and an LF for each CR.
        auto written_to = [&](unsigned end, std::size_t count) {
            return lines.written + (offset + end + 1 - line_start) -
                   static_cast<std::size_t>(std::popcount(bits.line_feeds & bits_between(from, end))) + count;
        };
        auto last = static_cast<unsigned>(63 - std::countl_zero(ends));
        std::size_t count = static_cast<std::size_t>(std::popcount(ends));
        std::size_t written = written_to(last, count);
        const bool full = written > most;
        if (full) {
            // The lines that fit, one by one: once a block at most.
            count = 0;
            for (std::uint64_t rest = ends; rest != 0; rest &= rest - 1) {
                const auto end = static_cast<unsigned>(std::countr_zero(rest));
                const std::size_t written_here = written_to(end, count + 1);
                if (written_here > most) break;
                last = end;
                written = written_here;
                ++count;
            }
            if (count == 0) break;
        }
        lines.count += count;
        lines.written = written;
        line_start = offset + last + 1;
        if (last == 63) {
            line_feed_owed = true;
        } else if ((bits.line_feeds >> (last + 1) & 1) != 0) {
            ++line_start;
        }
        if (wrong != 0 || full) break;
    }
    lines.bytes = {p, line_start};
    return lines;
}

const char* find_stop_portable(const char* p, const char* end, bool device) {
    return find_stop_by(stop_bits_portable, p, end, device);
}

WholeLines whole_lines_portable(const char* p, std::size_t size, std::size_t most) {
    return whole_lines_by(stop_bits_portable, p, size, most);
}

#if CHRSUB_X86_VECTORS
const char* find_stop_sse2(const char* p, const char* end, bool device) {
    return find_stop_by(stop_bits_sse2, p, end, device);
}

WholeLines whole_lines_sse2(const char* p, std::size_t size, std::size_t most) {
    return whole_lines_by(stop_bits_sse2, p, size, most);
}

// The bit counts in single instructions too.
__attribute__((target("avx2,popcnt,bmi"))) const char* find_stop_avx2(const char* p, const char* end,
                                                                     bool device) {
    return find_stop_by([](const char* at, bool on_device) __attribute__((target("avx2"))) {
        return stop_bits_avx2(at, on_device);
    }, p, end, device);
}

__attribute__((target("avx2,popcnt,bmi"))) WholeLines whole_lines_avx2(const char* p, std::size_t size,
                                                                          std::size_t most) {
    return whole_lines_by([](const char* at, bool on_device) __attribute__((target("avx2"))) {
        return stop_bits_avx2(at, on_device);
    }, p, size, most);
}

__attribute__((target("avx2,popcnt,bmi,avx512f,avx512bw"))) const char* find_stop_avx512(const char* p,
                                                                                         const char* end,
                                                                                         bool device) {
    return find_stop_by([](const char* at, bool on_device) __attribute__((target("avx512f,avx512bw"))) {
        return stop_bits_avx512(at, on_device);
    }, p, end, device);
}

__attribute__((target("avx2,popcnt,bmi,avx512f,avx512bw"))) WholeLines whole_lines_avx512(const char* p,
                                                                                          std::size_t size,
                                                                                          std::size_t most) {
    return whole_lines_by([](const char* at, bool on_device) __attribute__((target("avx512f,avx512bw"))) {
        return stop_bits_avx512(at, on_device);
    }, p, size, most);
}
#endif

// The first byte in [p, end) that stops the scan, or `end`, by the loops of
// `vectors`.
const char* find_stop([[maybe_unused]] base::Vectors vectors, const char* p, const char* end, bool device) {
#if CHRSUB_X86_VECTORS
    if (vectors == base::Vectors::avx512) return find_stop_avx512(p, end, device);
    if (vectors == base::Vectors::avx2) return find_stop_avx2(p, end, device);
    if (vectors != base::Vectors::portable) return find_stop_sse2(p, end, device);
#endif
    return find_stop_portable(p, end, device);
}

WholeLines whole_lines([[maybe_unused]] base::Vectors vectors, const char* p, std::size_t size, std::size_t most) {
#if CHRSUB_X86_VECTORS
    if (vectors == base::Vectors::avx512) return whole_lines_avx512(p, size, most);
    if (vectors == base::Vectors::avx2) return whole_lines_avx2(p, size, most);
    if (vectors != base::Vectors::portable) return whole_lines_sse2(p, size, most);
#endif
    return whole_lines_portable(p, size, most);
}

// Takes bytes from an input channel's block, refilling it from the host.
class TextReader {
public:
    TextReader(platform::FileHost& host, Channel& channel) : host_(host), channel_(channel) {}

    // Whether a byte is there to take, at `next`: false when the end flag is
    // set, the file is used up, or (on a disk file) the byte is 1Ah, which
    // stays in place and sets the end flag. Consumes nothing.
    bool byte_ready() {
        if (channel_.end_flag) return false;
        if (channel_.next == channel_.held && !fill()) return false;
        if (next_byte() == end_of_file_mark && !channel_.device) {
            channel_.end_flag = true;
            return false;
        }
        return true;
    }

    void read_line(std::string& line) {
        line.clear();
        if (!byte_ready()) raise_run_error(ErrorNumber::input_past_end_of_file);
        collect_rest_of_line(line, find_stop_in_block());
    }

    // The whole lines from `next` on that take up to `most` bytes as
    // written: none on a device or once the end is met.
    WholeLines whole_lines_in_block(std::size_t most) const {
        if (channel_.device || channel_.end_flag) return {};
        return whole_lines(channel_.vectors, here(), channel_.held - channel_.next, most);
    }

private:
    // Refilled once per block only: kept out of the line's path.
    [[gnu::noinline]] bool fill() {
        channel_.next = channel_.held = 0;
        std::size_t want = channel_.device ? 1 : channel_.block_size;
        auto got = host_.read(channel_.handle, {channel_.block.get(), want});
        if (!got.ok() && channel_.device) {
            raise_run_error_because(ErrorNumber::device_io_error, got.failure().system_error);
        }
        const std::size_t count = checked(got, read_failures);
        if (count == 0) {
            channel_.end_flag = true;
            return false;
        }
        channel_.held = count;
        return true;
    }

    const char* here() const { return channel_.block.get() + channel_.next; }
    const char* block_end() const { return channel_.block.get() + channel_.held; }
    unsigned char next_byte() const { return static_cast<unsigned char>(*here()); }

    // The next byte from `next` on that a line can't just take: the end of
    // the block when there is none.
    const char* find_stop_in_block() const {
        return find_stop(channel_.vectors, here(), block_end(), channel_.device);
    }

    // Every other line, from its first run, up to `stop`, on.
    [[gnu::noinline]] void collect_rest_of_line(std::string& line, const char* stop) {
        try {
            while (take_run(line, stop) && bytes_in_block()) stop = find_stop_in_block();
        } catch (const std::bad_alloc&) {
            raise_run_error(ErrorNumber::out_of_string_space);
        }
    }

    // Whether the block has a byte at `next` (refilled if need be) while the
    // end flag is clear; 1Ah is left to the scan.
    bool bytes_in_block() {
        if (channel_.end_flag) return false;
        return channel_.next < channel_.held || fill();
    }

    static void append(std::string& line, const char* bytes, std::size_t count) {
        if (line.size() + count > longest_line) raise_run_error(ErrorNumber::illegal_function_call);
        line.append(bytes, count);
    }

    static void append(std::string& line, char byte) {
        if (line.size() == longest_line) raise_run_error(ErrorNumber::illegal_function_call);
        line.push_back(byte);
    }

    // Appends the run of line bytes from `next` up to `stop` and takes the
    // byte at `stop` by the line rules; false when the line has ended.
    bool take_run(std::string& line, const char* stop) {
        const char* begin = here();
        append(line, begin, static_cast<std::size_t>(stop - begin));
        channel_.next = static_cast<std::size_t>(stop - channel_.block.get());
        if (stop == block_end()) return true;
        switch (static_cast<unsigned char>(*stop)) {
            case nul:
                ++channel_.next;
                return true;
            case end_of_file_mark:
                channel_.end_flag = true;
                return false;
            case carriage_return:
                ++channel_.next;
                take_line_feed_after_carriage_return();
                return false;
            default:  // line_feed
                ++channel_.next;
                append(line, '\n');
                take_bytes_after_line_feed(line);
                return true;
        }
    }

    // An LF right after the CR that ends a line goes with it. A device's CR
    // ends the line without a look at the byte after it.
    void take_line_feed_after_carriage_return() {
        if (!channel_.device && byte_ready() && next_byte() == line_feed) ++channel_.next;
    }

    // Directly after an LF, further LFs and one CR are line bytes; anything
    // else, a NUL too, goes back to the ordinary rules.
    void take_bytes_after_line_feed(std::string& line) {
        while (byte_ready()) {
            unsigned char byte = next_byte();
            if (byte != line_feed && byte != carriage_return) return;
            ++channel_.next;
            append(line, static_cast<char>(byte));
            if (byte == carriage_return) return;
        }
    }

    platform::FileHost& host_;
    Channel& channel_;
};

platform::FileHandle open_disk_file(platform::FileHost& host, const platform::HostName& entry) {
    return checked(host.open_file(entry, platform::OpenMode::read), open_failures);
}

}  // namespace

void open_input(ChannelTable& channels, std::string_view name, int channel, base::Vectors vectors) {
    OpenRequest request = check_open_request(channels, name, channel);
    platform::FileHost& host = channels.host();
    auto open = std::make_unique<Channel>();
    open->mode = ChannelMode::input;
    open->vectors = vectors;
    if (!allocate_block(*open, request.device ? 1 : platform::file_block_size)) {
        raise_run_error(ErrorNumber::out_of_memory);
    }
    if (request.device) {
        open->handle = open_device(host, *request.device, ChannelMode::input);
        open->device = true;
    } else {
        channels.activity = {"opening", platform::host_path(request.file.host)};
        open->entry = resolve_entry(host, request.file, open_failure_otherwise);
        channels.activity.path = platform::host_path(open->entry);
        open->handle = open_disk_file(host, open->entry);
        if (auto state = host.file_state(open->handle); state.ok()) open->opened = state.value();
        open->full_name = std::move(request.file.text);
        mark_if_device(host, *open);
    }
    channels.enter(channel, std::move(open));
}

bool at_end(ChannelTable& channels, int channel) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::input, ErrorNumber::bad_file_mode);
    return !TextReader(channels.host(), open).byte_ready();
}

void read_line(ChannelTable& channels, int channel, std::string& line) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::input, ErrorNumber::input_past_end_of_file);
    TextReader(channels.host(), open).read_line(line);
}

WholeLines whole_lines_in_block(ChannelTable& channels, int channel, std::size_t most) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::input, ErrorNumber::bad_file_mode);
    return TextReader(channels.host(), open).whole_lines_in_block(most);
}

void take_whole_lines(ChannelTable& channels, int channel, const WholeLines& lines) {
    channel_in_mode(channels, channel, ChannelMode::input, ErrorNumber::bad_file_mode).next += lines.bytes.size();
}

}  // namespace chrsub::files
