// The existence probe of a file name, which the conversion asks before it
// opens the file.
#pragma once

#include <string_view>

#include "platform/file_host.hpp"

namespace chrsub::files {

// 1 when the directory search finds at least one ordinary file matching
// `name` (wildcards allowed, read-only files included; hidden and system
// files and directories never), 0 otherwise: no match, a missing directory
// or drive, a malformed or ambiguous name. Never raises.
int file_exists(platform::FileHost& host, std::string_view name);

}  // namespace chrsub::files
