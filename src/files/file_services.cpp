/*
 * Resolves the name first and searches only when that succeeds; a failure of either counts as 0.
 */
#include "files/file_services.hpp"

#include "files/file_name.hpp"

namespace chrsub::files {

int file_exists(platform::FileHost& host, std::string_view name) {
    auto full = try_resolve_file_name(host, name);
    if (!full) return 0;
    return host.find_files(full->host).ok() ? 1 : 0;
}

}  // namespace chrsub::files
