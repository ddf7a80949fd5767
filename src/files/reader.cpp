#include "files/reader.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>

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

constexpr std::size_t longest_line = 32766;
constexpr unsigned char nul = 0x00;
constexpr unsigned char line_feed = 0x0A;
constexpr unsigned char carriage_return = 0x0D;
constexpr unsigned char end_of_file_mark = 0x1A;

constexpr std::array<ReasonError, 3> open_failures{{
    {FailReason::missing_path, 76},
    {FailReason::refused, 75},
    {FailReason::ambiguous, 64},
}};
constexpr int open_failure_otherwise = 53;

// A read has no rows of its own: a device failure, or else 75.
constexpr std::array<ReasonError, 0> read_failures{};
constexpr int read_failure_otherwise = 75;
constexpr int device_failure = 57;

// The bytes that stop the scan for the end of a run of line bytes.
using ByteClass = std::array<bool, 256>;
constexpr ByteClass make_stops(bool end_of_file_mark_stops) {
    ByteClass stops{};
    stops[nul] = stops[line_feed] = stops[carriage_return] = true;
    stops[end_of_file_mark] = end_of_file_mark_stops;
    return stops;
}
constexpr ByteClass disk_stops = make_stops(true);
constexpr ByteClass device_stops = make_stops(false);

// A device has no 1Ah stop: in the vector loops NUL stands in for it, so the
// same four compares serve both.
const char* find_stop_portable(const char* p, const char* end, bool device) {
    const ByteClass& stops = device ? device_stops : disk_stops;
    for (; p < end; ++p) {
        if (stops[static_cast<unsigned char>(*p)]) return p;
    }
    return end;
}

#if CHRSUB_X86_VECTORS
// Thirty-two bytes at a time (a line of 60 bytes in two steps), each byte
// compared with every stop at once; only the last few bytes of a block go
// one by one.
constexpr std::ptrdiff_t stretch = 32;

struct StopVectors {
    explicit StopVectors(bool end_of_file_mark_stops)
        : line_feeds(_mm_set1_epi8(static_cast<char>(line_feed))),
          carriage_returns(_mm_set1_epi8(static_cast<char>(carriage_return))),
          fourth(_mm_set1_epi8(static_cast<char>(end_of_file_mark_stops ? end_of_file_mark : nul))) {}

    // One bit per byte of the sixteen at `p`: set where the byte stops the scan.
    unsigned in_sixteen(const char* p) const {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()), _mm_cmpeq_epi8(bytes, line_feeds)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, carriage_returns), _mm_cmpeq_epi8(bytes, fourth)));
        return static_cast<unsigned>(_mm_movemask_epi8(stops));
    }

    __m128i line_feeds;
    __m128i carriage_returns;
    __m128i fourth;
};

const char* find_stop_sse2(const char* p, const char* end, bool device) {
    const StopVectors vectors(!device);
    for (; end - p >= stretch; p += stretch) {
        const unsigned bits = vectors.in_sixteen(p) | vectors.in_sixteen(p + 16) << 16;
        if (bits != 0) return p + std::countr_zero(bits);
    }
    return find_stop_portable(p, end, device);
}

// By 64 bytes (two vectors) at a time.
__attribute__((target("avx2"))) const char* find_stop_avx2(const char* p, const char* end, bool device) {
    const __m256i line_feeds = _mm256_set1_epi8(static_cast<char>(line_feed));
    const __m256i carriage_returns = _mm256_set1_epi8(static_cast<char>(carriage_return));
    const __m256i fourth = _mm256_set1_epi8(static_cast<char>(device ? nul : end_of_file_mark));
    auto stops_in = [&](const char* at) __attribute__((target("avx2"))) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i stops = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()), _mm256_cmpeq_epi8(bytes, line_feeds)),
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, carriage_returns), _mm256_cmpeq_epi8(bytes, fourth)));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(stops));
    };
    // A line of up to 63 bytes in one step.
    for (; end - p >= 2 * stretch; p += 2 * stretch) {
        const std::uint64_t bits = stops_in(p) | std::uint64_t{stops_in(p + stretch)} << 32;
        if (bits != 0) return p + std::countr_zero(bits);
    }
    for (; end - p >= stretch; p += stretch) {
        if (const std::uint32_t bits = stops_in(p)) return p + std::countr_zero(bits);
    }
    return find_stop_portable(p, end, device);
}
#endif

// The first byte in [p, end) that stops the scan, or `end`, by the loops of
// `vectors`.
const char* find_stop(base::Vectors vectors, const char* p, const char* end, bool device) {
#if CHRSUB_X86_VECTORS
    if (vectors == base::Vectors::avx2) return find_stop_avx2(p, end, device);
    if (vectors != base::Vectors::portable) return find_stop_sse2(p, end, device);
#endif
    return find_stop_portable(p, end, device);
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
        if (!byte_ready()) raise_run_error(62);
        const char* stop = find_stop_in_block();
        if (!take_line_ended_by_cr_lf(line, stop)) collect_rest_of_line(line, stop);
    }

    // Nothing at the end; else the line where it lies in the block when it is
    // a common line (see take_line_ended_by_cr_lf), any other collected in
    // `spill`.
    std::optional<std::span<char>> read_next_line_in_place(std::string& spill) {
        if (!byte_ready()) return std::nullopt;
        return take_line_in_place(spill);
    }

private:
    // The line at `next`, a byte being ready there.
    std::span<char> take_line_in_place(std::string& spill) {
        const char* stop = find_stop_in_block();
        char* begin = channel_.block.get() + channel_.next;
        auto count = static_cast<std::size_t>(stop - begin);
        if (ends_common_line(stop, count)) {
            channel_.next += count + 2;
            return {begin, count};
        }
        spill.clear();
        collect_rest_of_line(spill, stop);
        return {spill.data(), spill.size()};
    }

    // Refilled once per block only: kept out of the line's path.
    [[gnu::noinline]] bool fill() {
        channel_.next = channel_.held = 0;
        std::size_t want = channel_.device ? 1 : channel_.block_size;
        auto got = host_.read(channel_.handle, {channel_.block.get(), want});
        if (!got.ok()) {
            raise_run_error(channel_.device ? device_failure
                                            : run_error_for(read_failures, got.reason(),
                                                            read_failure_otherwise));
        }
        if (got.value() == 0) {
            channel_.end_flag = true;
            return false;
        }
        channel_.held = got.value();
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

    // The common line: a disk file's run of line bytes up to `stop`, then CR
    // LF, all in the block, and a run that fits both the line limit and the
    // capacity `line` already has, so nothing can fail. False, nothing
    // taken, for any other line.
    bool take_line_ended_by_cr_lf(std::string& line, const char* stop) {
        const char* begin = here();
        auto count = static_cast<std::size_t>(stop - begin);
        if (!ends_common_line(stop, count) || count > line.capacity()) return false;
        channel_.next += count + 2;
        line.append(begin, count);
        return true;
    }

    // Whether the run of `count` line bytes up to `stop` is a whole line of a
    // disk file, CR LF after it in the block, within the line limit.
    bool ends_common_line(const char* stop, std::size_t count) const {
        return !channel_.device && block_end() - stop >= 2 && stop[0] == carriage_return &&
               stop[1] == line_feed && count <= longest_line;
    }

    // Every other line, from its first run, up to `stop`, on.
    [[gnu::noinline]] void collect_rest_of_line(std::string& line, const char* stop) {
        try {
            while (take_run(line, stop) && bytes_in_block()) stop = find_stop_in_block();
        } catch (const std::bad_alloc&) {
            raise_run_error(14);
        }
    }

    // Whether the block has a byte at `next` (refilled if need be) while the
    // end flag is clear; 1Ah is left to the scan.
    bool bytes_in_block() {
        if (channel_.end_flag) return false;
        return channel_.next < channel_.held || fill();
    }

    static void append(std::string& line, const char* bytes, std::size_t count) {
        if (line.size() + count > longest_line) raise_run_error(5);
        line.append(bytes, count);
    }

    static void append(std::string& line, char byte) {
        if (line.size() == longest_line) raise_run_error(5);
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
    auto opened = host.open_file(entry, platform::OpenMode::read);
    if (!opened.ok()) {
        raise_run_error(run_error_for(open_failures, opened.reason(), open_failure_otherwise));
    }
    return opened.value();
}

}  // namespace

void open_input(ChannelTable& channels, std::string_view name, int channel, base::Vectors vectors) {
    OpenRequest request = check_open_request(channels, name, channel);
    platform::FileHost& host = channels.host();
    auto open = std::make_unique<Channel>();
    open->mode = ChannelMode::input;
    open->vectors = vectors;
    if (!allocate_block(*open, request.device ? 1 : platform::file_block_size)) raise_run_error(7);
    if (request.device) {
        open->handle = open_device(host, *request.device, ChannelMode::input);
        open->device = true;
    } else {
        open->entry = resolve_entry(host, request.file, open_failure_otherwise);
        open->handle = open_disk_file(host, open->entry);
        open->full_name = std::move(request.file.text);
        switch_to_raw_if_device(host, *open);
    }
    channels.enter(channel, std::move(open));
}

bool at_end_by_every_rule(ChannelTable& channels, int channel) {
    return !TextReader(channels.host(), channel_in_mode(channels, channel, ChannelMode::input, 54)).byte_ready();
}

void read_line(ChannelTable& channels, int channel, std::string& line) {
    TextReader(channels.host(), channel_in_mode(channels, channel, ChannelMode::input, 62)).read_line(line);
}

std::optional<std::span<char>> read_next_line_in_place(ChannelTable& channels, int channel,
                                                       std::string& spill) {
    return TextReader(channels.host(), channel_in_mode(channels, channel, ChannelMode::input, 54))
        .read_next_line_in_place(spill);
}

}  // namespace chrsub::files
