// Any bytes as a file read line by line: every line keeps the line rules (no
// NUL, no 1Ah on a disk file, CR only directly after LF, at most 32,766
// bytes) and equals what a byte-by-byte reading of the rules gives, however
// the host cuts the reads, whether a line is copied or taken in place, at
// every vector level of the scan that this processor runs. The first byte
// picks the read size and whether the file is a device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/vectors.hpp"
#include "files/channel_table.hpp"
#include "files/reader.hpp"
#include "platform/processor.hpp"
#include "refusing_file_host.hpp"
#include "runtime/run_error.hpp"

namespace {

using namespace chrsub;
using platform::FailReason;

constexpr std::size_t longest_line = 32766;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One file in memory; reads give at most `chunk` bytes.
class OneFileHost final : public fuzzing::RefusingFileHost {
public:
    OneFileHost(std::string_view content, std::size_t chunk, bool device)
        : content_(content), chunk_(chunk), device_(device) {}

    platform::Result<std::string> current_directory(char) override { return std::string("/work"); }
    platform::Result<platform::FileHandle> open_file(const platform::HostName&,
                                                     platform::OpenMode) override {
        return platform::FileHandle{1};
    }
    platform::Result<std::size_t> read(platform::FileHandle, std::span<char> into) override {
        std::size_t count = std::min({into.size(), chunk_, content_.size() - position_});
        content_.copy(into.data(), count, position_);
        position_ += count;
        return count;
    }
    platform::Status sync(platform::FileHandle) override { return {}; }
    platform::Status close(platform::FileHandle) override { return {}; }
    bool is_device(platform::FileHandle) override { return device_; }

private:
    std::string_view content_;
    std::size_t chunk_;
    bool device_;
    std::size_t position_ = 0;
};

// The line rules, one byte at a time. Nothing in a line means the line
// would be too long (run-time error 5).
class Rules {
public:
    Rules(std::string_view bytes, bool device) : bytes_(bytes), device_(device) {}

    bool at_end() {
        unsigned char byte;
        if (!take(byte)) return true;
        put_back();
        return false;
    }

    std::optional<std::string> read_line() {
        std::string line;
        unsigned char byte;
        while (take(byte)) {
            if (byte == 0x00) continue;
            if (byte == 0x0D) {
                if (!device_ && take(byte) && byte != 0x0A) put_back();
                break;
            }
            line += static_cast<char>(byte);
            if (byte == 0x0A) {
                while (take(byte)) {
                    if (byte == 0x0A) {
                        line += '\n';
                    } else if (byte == 0x0D) {
                        line += '\r';
                        break;
                    } else {
                        put_back();
                        break;
                    }
                }
            }
        }
        if (line.size() > longest_line) return std::nullopt;
        return line;
    }

private:
    bool take(unsigned char& byte) {
        if (end_ || position_ == bytes_.size()) {
            end_ = true;
            return false;
        }
        byte = static_cast<unsigned char>(bytes_[position_]);
        if (byte == 0x1A && !device_) {
            end_ = true;
            return false;
        }
        ++position_;
        return true;
    }
    void put_back() { --position_; }

    std::string_view bytes_;
    bool device_;
    std::size_t position_ = 0;
    bool end_ = false;
};

void check_line(const std::string& line, bool device) {
    if (line.size() > longest_line) fail("a line longer than 32,766 bytes");
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\0') fail("a NUL in a line");
        if (line[i] == '\x1a' && !device) fail("a 1Ah in a line of a disk file");
        if (line[i] == '\r' && (i == 0 || line[i - 1] != '\n')) fail("a CR not directly after an LF");
    }
}

void read_all_lines(std::string_view content, std::size_t chunk, bool device, base::Vectors vectors) {
    OneFileHost host(content, chunk, device);
    files::ChannelTable channels(host);
    files::open_input(channels, "in.txt", 1, vectors);
    Rules rules(content, device);
    std::string line;
    std::size_t rounds = 0;
    for (;;) {
        // Every other round takes the whole lines of the block at once, up
        // to a limit that moves: each must be the line that the rules give.
        if (++rounds % 2 == 0) {
            const files::WholeLines whole = files::whole_lines_in_block(channels, 1, rounds * 37 % 4099);
            std::string_view bytes(whole.bytes.data(), whole.bytes.size());
            std::size_t written = 0;
            for (std::size_t i = 0; i < whole.count; ++i) {
                const std::size_t end = bytes.find('\r');
                if (end == std::string_view::npos) fail("a whole line without its CR");
                std::optional<std::string> expected = rules.read_line();
                if (!expected || bytes.substr(0, end) != *expected) fail("a whole line differs from the rules");
                written += end + 2;
                bytes.remove_prefix(bytes.substr(end).starts_with("\r\n") ? end + 2 : end + 1);
            }
            if (!bytes.empty()) fail("more bytes than the whole lines");
            if (written != whole.written || written > rounds * 37 % 4099) fail("whole lines written in the wrong size");
            files::take_whole_lines(channels, 1, whole);
        }
        bool end = files::at_end(channels, 1);
        if (end != rules.at_end()) fail("the end test differs from the rules");
        if (end != files::at_end(channels, 1)) fail("an end test consumed something");
        if (end) break;
        std::optional<std::string> expected = rules.read_line();
        try {
            files::read_line(channels, 1, line);
        } catch (const runtime::RunError& error) {
            if (error.number != runtime::ErrorNumber::illegal_function_call || expected) {
                fail("an unexpected run-time error");
            }
            return;
        }
        if (!expected) fail("a line too long was not refused");
        check_line(line, device);
        if (line != *expected) fail("the line differs from the rules");
    }
    try {
        files::read_line(channels, 1, line);
    } catch (const runtime::RunError& error) {
        if (error.number == runtime::ErrorNumber::input_past_end_of_file) return;
    }
    fail("reading past the end was not run-time error 62");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    unsigned choice = data[0];
    std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool device = (choice & 0x80) != 0;
    std::size_t chunk = (choice & 0x7F) == 0 ? platform::file_block_size : (choice & 0x7F);
    for (base::Vectors vectors : base::every_vectors_level) {
        if (platform::runs_here(vectors)) read_all_lines(content, chunk, device, vectors);
    }
    return 0;
}
