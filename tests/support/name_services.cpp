/*
 * Resolves the file names a user writes, checks them against the open channels and then has the
 * host delete or rename the files. Both operations ask the channel table about a name's text form
 * and hand the host its host form. Failures leave as run-time errors, either raised here or picked
 * by the failure table given to files::checked.
 */
#include "support/name_services.hpp"

#include <string>

#include "base/letter_case.hpp"
#include "files/failure_table.hpp"
#include "files/file_name.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::testing {
namespace {

using files::FullName;
using platform::FailReason;
using runtime::ErrorNumber;
using runtime::raise_run_error;

FullName name_not_open(const files::ChannelTable& channels, std::string_view name) {
    FullName full = files::resolve_name_without_wildcard(channels.host(), name);
    if (channels.is_open(full.text)) raise_run_error(ErrorNumber::file_already_open);
    return full;
}

}  // namespace

void delete_files(files::ChannelTable& channels, std::string_view name) {
    platform::FileHost& host = channels.host();
    FullName full = files::resolve_file_name(host, name);
    auto found = host.find_files(full.host);
    if (!found.ok()) raise_run_error(found.reason() == FailReason::ambiguous ? ErrorNumber::bad_file_name
                                                                : ErrorNumber::file_not_found);
    if (found.value().files.empty()) raise_run_error(ErrorNumber::file_not_found);

    // Keeps everything up to and including the last backslash: a text C:\A\*.TXT leaves C:\A\.
    // Without a backslash, npos + 1 wraps to 0 and the part is empty.
    std::string_view directory_text = std::string_view(full.text).substr(0, full.text.rfind('\\') + 1);
    for (const platform::FoundFile& file : found.value().files) {
        if (channels.is_open(std::string(directory_text) + base::upper_cased(file.name))) raise_run_error(ErrorNumber::file_already_open);
        if (file.read_only) raise_run_error(ErrorNumber::path_file_access_error);
        // The host gets the spelling that the search found; the upper-cased one serves only the
        // channel check above.
        platform::HostName exact = platform::exact_name(platform::path_in(found.value().directory, file.name));
        files::checked(host.remove_file(exact), files::delete_failures);
    }
}

void rename_file(files::ChannelTable& channels, std::string_view old_name, std::string_view new_name) {
    FullName to = name_not_open(channels, new_name);
    FullName from = name_not_open(channels, old_name);
    files::checked(channels.host().rename_file(from.host, to.host), files::rename_failures);
}

}  // namespace chrsub::testing
