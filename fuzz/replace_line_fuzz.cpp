// Any bytes as a line and a pair of codes: at every vector level of the
// kernels that this processor runs, the replacement in place and into
// another place (as whole lines ended by CR LF, or by a lone CR) gives what
// one byte at a time gives, and writes nothing past the line. The first byte is the old byte, the second the new one, and an
// odd third byte removes the old byte instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/vectors.hpp"
#include "platform/processor.hpp"
#include "replacer/replace_line.hpp"

namespace {

using namespace chrsub;

[[noreturn]] void fail(const char* what, base::Vectors vectors) {
    std::fprintf(stderr, "%s, at the level %s\n", what, base::name_of(vectors).data());
    std::abort();
}

std::string byte_by_byte(std::string_view line, const replacer::CodeBytes& codes) {
    std::string out;
    for (char c : line) {
        if (static_cast<unsigned char>(c) != codes.old_byte) {
            out += c;
        } else if (!codes.removes) {
            out += static_cast<char>(codes.new_byte);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    replacer::CodeBytes codes{.old_byte = data[0], .new_byte = data[1], .removes = (data[2] & 1) != 0};
    const std::string_view line(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string expected = byte_by_byte(line, codes);
    constexpr char untouched = '\x7f';
    constexpr std::size_t margin = 64;
    for (base::Vectors vectors : base::every_vectors_level) {
        if (!platform::runs_here(vectors)) continue;
        codes.vectors = vectors;

        std::string in_place(line);
        in_place.resize(replacer::replace_code_in_bytes(in_place, codes));
        if (in_place != expected) fail("in place, not the bytes one at a time", vectors);

        // The same bytes as whole lines: each NUL, CR and LF ends one.
        std::string lines;
        std::string expected_lines;
        std::string_view rest = line;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find_first_of(std::string_view("\0\r\n", 3)), rest.size());
            lines.append(rest.substr(0, end)).append("\r\n");
            expected_lines.append(byte_by_byte(rest.substr(0, end), codes)).append("\r\n");
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        std::string out(lines.size() + margin, untouched);
        const std::size_t length =
            replacer::replace_code_in_lines(std::span<const char>(lines.data(), lines.size()), out.data(), codes);
        if (std::string_view(out).substr(0, length) != expected_lines) {
            fail("whole lines into another place, not the bytes one at a time", vectors);
        }
        if (out.find_first_not_of(untouched, lines.size()) != std::string::npos) {
            fail("written past the lines", vectors);
        }

        // And each CR LF that is followed by a CR, or is the last, as a lone
        // CR: the same bytes put, in the same room.
        std::string lone_lines;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == '\n' && (i + 1 == lines.size() || lines[i + 1] == '\r')) continue;
            lone_lines.push_back(lines[i]);
        }
        std::string lone_out(lines.size() + margin, untouched);
        const std::size_t lone_length = replacer::replace_code_in_lines_ending_in_cr(
            std::span<const char>(lone_lines.data(), lone_lines.size()), lone_out.data(), codes);
        if (std::string_view(lone_out).substr(0, lone_length) != expected_lines) {
            fail("lines ended by a lone CR, not the bytes one at a time", vectors);
        }
        if (lone_out.find_first_not_of(untouched, lines.size()) != std::string::npos) {
            fail("lines ended by a lone CR: written past them", vectors);
        }
    }
    return 0;
}
