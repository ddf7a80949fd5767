/*
 * Matches file names against patterns, joins host paths, and copies one open file into another
 * through FileHost. Nothing here keeps state between calls. Both the equality test and the
 * wildcard search fold letters with upper_case_byte, so they agree on case. The copy hands a host
 * failure up unchanged and leaves flushing and closing to its caller.
 */
#include "platform/file_host.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace chrsub::platform {
namespace {

// "*" and "?" over bytes, letters ignoring case; backtracks only to the last
// "*", so it stays linear in practice.
bool glob_matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        // Tested before the literal comparison, so that a "*" byte in the name can't use up the
        // pattern's star.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || base::upper_case_byte(pattern[p]) == base::upper_case_byte(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // The last star takes one more byte and the rest is retried: "*ab" on "aab" fails at
            // the second "a", then matches from there.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // A "?" left over fails here, since it needs a byte of its own.
    return p == pattern.size();
}

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return base::upper_case_byte(x) == base::upper_case_byte(y); });
}

bool has_wildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

bool matches_wildcard(std::string_view pattern, std::string_view name) {
    if (glob_matches(pattern, name)) return true;
    // Names without an extension match "NAME.*", as the search always did.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           glob_matches(pattern.substr(0, pattern.size() - 2), name);
}

std::string host_path(const HostName& name) {
    std::string path = name.base;
    for (const std::string& component : name.components) path = path_in(std::move(path), component);
    return path;
}

std::string path_in(std::string directory, std::string_view name) {
    // A base of "/" gets no second slash, and an empty last component leaves "/work/".
    if (directory.empty() || directory.back() != '/') directory += '/';
    directory += name;
    return directory;
}

HostName exact_name(std::string path) { return HostName{std::move(path), {}}; }

Status copy_content(FileHost& host, FileHandle from, FileHandle to) {
    std::vector<char> block(file_block_size);
    std::uint64_t written_back = 0;
    for (std::uint64_t offset = 0;;) {
        auto got = host.read_at(from, offset, block);
        if (!got.ok()) return got.failure();
        if (got.value() == 0) return {};
        std::string_view bytes(block.data(), got.value());
        auto written = host.write(to, bytes);
        if (!written.ok()) return written.failure();
        // A short write is a success to the host, so it has to be caught here or the copy would
        // lose bytes silently.
        if (written.value() < bytes.size()) return FailReason::disk_full;
        offset += got.value();
        // Every copy is flushed after it: its write-back starts as it is made.
        if (offset - written_back >= write_back_step) {
            // With full 64 KiB blocks this runs every 128 blocks; a shorter tail is left to the
            // caller's flush.
            host.start_write_back(to, written_back, offset - written_back);
            written_back = offset;
        }
    }
}

}  // namespace chrsub::platform
