// Full file names: what a name given by the user or the program denotes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_host.hpp"

namespace chrsub::files {

// What a name resolves to.
struct FullName {
    // "C:" and the absolute path with backslashes, a-z upper-cased
    // ("C:\WORK\NOTES.TXT"). Two names denote the same file when their texts
    // are equal.
    std::string text;
    // Where the host finds it: the current directory exactly as the host has
    // it, then the components in the spelling given.
    platform::HostName host;
    // The last component holds "*" or "?".
    bool wildcard = false;
};

// Resolves `name`: a drive "C:" (the only one), the current directory in
// front unless the name starts with "\" or "/", "." dropped and ".." taking
// off the component before; components are taken whole (no shaping to short
// names), and a directory component may start with a dot (".config"). Raises
// 68 "Device unavailable" for another drive letter, 64 "Bad file name" for a
// ".." above the root, a last component starting with a dot (but "." and
// ".."), a component "...", a byte below 20h or one of " + , : ; < = > [ ] |,
// a wildcard before the last component, or a name past the host's limits.
// The characters of the current directory are taken as they are.
FullName resolve_file_name(platform::FileHost& host, std::string_view name);

// The same rules, without raising: nothing for a name that can't be used.
std::optional<FullName> try_resolve_file_name(platform::FileHost& host, std::string_view name);

// For a name that must denote one file (to open, or to give the
// backup): raises what resolve_file_name raises, and 64 "Bad file name" for
// a wildcard in its last component. Changes nothing.
FullName resolve_name_without_wildcard(platform::FileHost& host, std::string_view name);

// Where the last component of `name` as written begins: after its last "\"
// or "/", else after a drive "C:", else at 0. Never raises.
std::size_t last_component_start(std::string_view name);

}  // namespace chrsub::files
