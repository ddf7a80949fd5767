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
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || base::upper_case_byte(pattern[p]) == base::upper_case_byte(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The entry `name` in the directory where `beside` lies.
HostName name_beside(const HostName& beside, std::string name) {
    HostName result = beside;
    if (!result.components.empty()) {
        result.components.back() = std::move(name);
        return result;
    }
    std::size_t slash = result.base.find_last_of('/');
    result.base.resize(slash == 0 ? 1 : slash);
    result.components.push_back(std::move(name));
    return result;
}

std::string_view last_name(const HostName& name) {
    if (!name.components.empty()) return name.components.back();
    std::string_view base = name.base;
    return base.substr(base.find_last_of('/') + 1);
}


// Makes the hidden copy's file; a name left by another move is skipped.
Result<FileHandle> create_hidden_copy(FileHost& host, const HostName& to, HostName& copy) {
    constexpr std::string_view mark = ".chrsub-move-";
    std::size_t room = host.component_limit() - 1 - mark.size() - 2;
    std::string stem(1, '.');
    stem.append(last_name(to).substr(0, room)).append(mark);
    Result<FileHandle> created = FailReason::exists;
    for (int attempt = 0; attempt < 100 && !created.ok() && created.reason() == FailReason::exists;
         ++attempt) {
        copy = name_beside(to, stem + std::to_string(attempt));
        created = host.create_file(copy, CreateMode::new_private);
    }
    // Made with exactly that spelling: later steps need not look it up.
    if (created.ok()) copy = exact_name(host_path(copy));
    return created;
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
        if (written.value() < bytes.size()) return FailReason::disk_full;
        offset += got.value();
        // Every copy is flushed after it: its write-back starts as it is made.
        if (offset - written_back >= write_back_step) {
            host.start_write_back(to, written_back, offset - written_back);
            written_back = offset;
        }
    }
}

Result<HostName> copy_beside(FileHost& host, const HostName& from, const HostName& beside,
                             FileHandle attributes_of) {
    auto in = host.open_file(from, OpenMode::read);
    if (!in.ok()) return in.reason();
    HostName copy;
    auto out = create_hidden_copy(host, beside, copy);
    if (!out.ok()) {
        (void)host.close(in.value());
        return out.reason();
    }
    Status status = copy_content(host, in.value(), out.value());
    if (status.ok()) status = host.copy_attributes(attributes_of, out.value());
    if (status.ok()) status = host.unmark_work_file(out.value(), attributes_of);
    if (status.ok()) status = host.sync(out.value());
    Status closed = host.close(out.value());
    if (status.ok()) status = closed;
    (void)host.close(in.value());
    if (!status.ok()) {
        (void)host.remove_file(copy);
        return status.reason();
    }
    return copy;
}

Status move_across_file_systems(FileHost& host, const HostName& from, const HostName& to) {
    auto source = host.open_file(from, OpenMode::read);
    if (!source.ok()) return source.reason();
    auto copy = copy_beside(host, from, to, source.value());
    (void)host.close(source.value());
    if (!copy.ok()) return copy.reason();
    if (Status renamed = host.rename_file(copy.value(), to); !renamed.ok()) {
        (void)host.remove_file(copy.value());
        return renamed;
    }
    // Until the old name is gone the move can still be undone: the new one
    // is removed again, so that only the old name remains.
    Status removed = host.remove_file(from);
    if (!removed.ok()) {
        (void)host.remove_file(to);
        return removed;
    }
    return {};
}

}  // namespace chrsub::platform
