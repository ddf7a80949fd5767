#include "replacer/replace_line.hpp"

#include <cstring>

#include "replacer/replace_line_kernels.hpp"
#include "values/single.hpp"

namespace chrsub::replacer {
namespace {

// A whole code from 0 to 255, the usual case, needs no rounding and gives the
// byte of the full rule.
unsigned char byte_for_code(float code) {
    if (code >= 0.0f && code <= 255.0f) {
        auto whole = static_cast<unsigned char>(code);
        if (static_cast<float>(whole) == code) return whole;
    }
    return static_cast<unsigned char>(values::character_for_code(code).front());
}

}  // namespace

CodeBytes code_bytes(float old_code, float new_code, base::Vectors vectors) {
    CodeBytes codes;
    codes.vectors = vectors;
    codes.old_byte = byte_for_code(old_code);
    // Decided on the value itself: 0.3 stands for code 0 and still inserts it.
    codes.removes = !(new_code > 0.0f);
    if (!codes.removes) codes.new_byte = byte_for_code(new_code);
    return codes;
}

std::size_t replace_code_in_bytes(std::span<char> line, const CodeBytes& codes) {
    auto* bytes = reinterpret_cast<unsigned char*>(line.data());
    if (codes.removes) return kernels::remove_bytes(bytes, line.size(), codes.old_byte, codes.vectors);
    kernels::substitute_bytes(bytes, line.size(), codes.old_byte, codes.new_byte, codes.vectors);
    return line.size();
}

std::size_t replace_code_in_lines(std::span<const char> lines, char* out, const CodeBytes& codes) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(lines.data());
    auto* to = reinterpret_cast<unsigned char*>(out);
    // No line byte of a whole line is a CR or an LF.
    if (codes.old_byte == '\r' || codes.old_byte == '\n') {
        std::memcpy(to, bytes, lines.size());
        return lines.size();
    }
    if (codes.removes) {
        std::memcpy(to, bytes, lines.size());
        return kernels::remove_bytes(to, lines.size(), codes.old_byte, codes.vectors);
    }
    kernels::substitute_bytes_into(bytes, lines.size(), to, codes.old_byte, codes.new_byte, codes.vectors);
    return lines.size();
}

std::size_t replace_code_in_lines_ending_in_cr(std::span<const char> lines, char* out, const CodeBytes& codes) {
    auto* to = reinterpret_cast<unsigned char*>(out);
    const std::size_t size = kernels::end_lines_with_cr_lf(reinterpret_cast<const unsigned char*>(lines.data()),
                                                           lines.size(), to, codes.vectors);
    // The ends are all CR LF now, and still no line byte is a CR or an LF.
    if (codes.old_byte == '\r' || codes.old_byte == '\n') return size;
    if (codes.removes) return kernels::remove_bytes(to, size, codes.old_byte, codes.vectors);
    kernels::substitute_bytes(to, size, codes.old_byte, codes.new_byte, codes.vectors);
    return size;
}

}  // namespace chrsub::replacer
