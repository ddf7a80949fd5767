/*
 * Resolves a written name in one pass, treating the components taken so far as a stack that ".."
 * pops. The current directory is held apart from them as the base, so its characters escape the
 * checks made on written components. Errors travel back as values through resolve, which lets one
 * set of rules serve both the callers that raise and the one that returns nothing.
 */
#include "files/file_name.hpp"

#include <optional>

#include "base/byte_table.hpp"
#include "base/letter_case.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {
namespace {

using runtime::ErrorNumber;

constexpr base::ByteTable forbidden_bytes =
    base::byte_table({{0x00, 0x1F}, '"', '+', ',', ':', ';', '<', '=', '>', '[', ']', '|'});

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_forbidden_byte(std::string_view component) {
    // Unsigned, so that a byte such as E9h indexes the table as 233 and not as a negative number.
    for (unsigned char c : component) {
        if (forbidden_bytes[c]) return true;
    }
    return false;
}

// ".." from the current directory's own part: its last component goes.
bool leave_base_directory(std::string& base) {
    if (base.size() <= 1) return false;  // the root
    std::size_t slash = base.find_last_of('/');
    // "/home/ann" becomes "/home"; "/work" has its only slash at 0 and keeps it, becoming "/".
    base.resize(slash == 0 ? 1 : slash);
    return true;
}

// One written component: nothing when taken, else the run-time error it gives.
std::optional<ErrorNumber> take_component(std::string_view component, bool last, platform::HostName& host,
                                          bool& wildcard) {
    if (has_forbidden_byte(component)) return ErrorNumber::bad_file_name;
    if (component.empty()) {
        if (last) host.components.emplace_back();  // the name ends in a separator
        return {};
    }
    if (component == ".") return {};
    if (component == "..") {
        // Written components go first, and the base is shortened only when none is left. An
        // absolute name has the base "/", so "\..\X" fails here.
        if (!host.components.empty()) {
            host.components.pop_back();
            return {};
        }
        if (leave_base_directory(host.base)) return {};
        return ErrorNumber::bad_file_name;
    }
    if (component == "...") return ErrorNumber::bad_file_name;
    if (platform::has_wildcard(component)) {
        // "*.txt\" fails too: a separator follows the wildcard, so it isn't last.
        if (!last) return ErrorNumber::bad_file_name;
        wildcard = true;
    }
    host.components.emplace_back(component);
    return {};
}

// The entry named is hidden when its own name starts with a dot; a directory
// so named on the way to it is an ordinary one. Taken after "." and "..", so
// that ".a/." or ".a/b/.." names the hidden entry too.
bool names_hidden_entry(const platform::HostName& host) {
    // A name ending in a separator has an empty last component, which is why ".x\" passes and ".x"
    // doesn't.
    return !host.components.empty() && !host.components.back().empty() && host.components.back().front() == '.';
}

std::string full_name_text(char drive, const platform::HostName& host) {
    std::string text{drive, ':'};
    for (char c : host.base) text += c == '/' ? '\\' : base::upper_case_byte(c);
    for (const std::string& component : host.components) {
        // The base "/" has already given "C:\", which must not get a second backslash.
        if (text.back() != '\\') text += '\\';
        text += base::upper_cased(component);
    }
    return text;
}

bool within_limits(platform::FileHost& host, const FullName& full) {
    for (const std::string& component : full.host.components) {
        if (component.size() > host.component_limit()) return false;
    }
    return platform::host_path(full.host).size() <= host.path_limit();
}

// Returns nothing on success; after an error `full` may be partly filled and must not be used.
std::optional<ErrorNumber> resolve(platform::FileHost& host, std::string_view name, FullName& full) {
    char drive = host.current_drive();
    if (name.size() >= 2 && name[1] == ':') {
        drive = base::upper_case_byte(name[0]);
        name.remove_prefix(2);
    }
    bool absolute = !name.empty() && is_separator(name.front());
    auto current = host.current_directory(drive);
    // An absolute name does without the current directory unless the drive itself is refused. Past
    // this check a relative name has a value to read.
    if (!current.ok() && (current.reason() == platform::FailReason::other_drive || !absolute)) {
        return ErrorNumber::device_unavailable;
    }
    full = FullName{};
    full.host.base = absolute ? "/" : current.value();
    if (absolute) name.remove_prefix(1);

    while (!name.empty()) {
        std::size_t end = 0;
        while (end < name.size() && !is_separator(name[end])) ++end;
        bool last = end == name.size();
        if (auto error = take_component(name.substr(0, end), last, full.host, full.wildcard)) {
            return error;
        }
        name.remove_prefix(last ? end : end + 1);
        // For "sub\" the loop stops once "sub" is taken, so the empty component that keeps the
        // final separator is added here.
        if (!last && name.empty()) full.host.components.emplace_back();  // ends in a separator
    }
    // Waits for the whole name, since a later ".." can remove a dotted component or expose one:
    // "sub\.x\.." passes, ".x\y\.." doesn't.
    if (names_hidden_entry(full.host)) return ErrorNumber::bad_file_name;
    full.text = full_name_text(drive, full.host);
    if (within_limits(host, full)) return {};
    return ErrorNumber::bad_file_name;
}

}  // namespace

FullName resolve_file_name(platform::FileHost& host, std::string_view name) {
    FullName full;
    if (auto error = resolve(host, name, full)) runtime::raise_run_error(*error);
    return full;
}

std::optional<FullName> try_resolve_file_name(platform::FileHost& host, std::string_view name) {
    FullName full;
    if (resolve(host, name, full)) return std::nullopt;
    return full;
}

FullName resolve_name_without_wildcard(platform::FileHost& host, std::string_view name) {
    // Resolving first lets "d:*.txt" report its drive rather than its wildcard.
    FullName full = resolve_file_name(host, name);
    if (full.wildcard) runtime::raise_run_error(ErrorNumber::bad_file_name);
    return full;
}

std::size_t last_component_start(std::string_view name) {
    std::size_t separator = name.find_last_of("\\/");
    if (separator != std::string_view::npos) return separator + 1;
    // "c:notes.txt" gives 2, "notes.txt" gives 0, and "sub\" gives 4, its own length.
    return name.size() >= 2 && name[1] == ':' ? 2 : 0;
}

}  // namespace chrsub::files
