#include "files/replacement.hpp"

#include <array>

#include "files/failure_table.hpp"
#include "files/file_name.hpp"
#include "files/writer.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {
namespace {

using platform::FailReason;
using runtime::raise_run_error;

constexpr std::array<ReasonError, 1> attribute_failures{{
    {FailReason::missing_file, 53},
}};
constexpr int attribute_failure_otherwise = 75;


template <class T>
T& value_or_raise(platform::Result<T>& result, const auto& table, int otherwise) {
    if (!result.ok()) raise_run_error(run_error_for(table, result.reason(), otherwise));
    return result.value();
}

std::optional<platform::Entry> try_resolve_entry(platform::FileHost& host, std::string_view name) {
    auto full = try_resolve_file_name(host, name);
    if (!full || full->wildcard) return std::nullopt;
    auto entry = host.resolve(full->host);
    if (!entry.ok()) return std::nullopt;
    return std::move(entry.value());
}

// Raises as rename_file would for a name that can't be used.
platform::Entry resolve_backup(platform::FileHost& host, std::string_view name) {
    FullName full = resolve_file_name(host, name);
    if (full.wildcard) raise_run_error(64);
    auto entry = host.resolve(full.host);
    return std::move(value_or_raise(entry, rename_failures, rename_failure_otherwise));
}

bool leads_to(const platform::Entry& entry, const std::optional<platform::FileIdentity>& file) {
    return file && entry.identity == file;
}

std::optional<platform::FileIdentity> identity_of(platform::FileHost& host, const Channel& channel) {
    auto identity = host.identify(channel.handle);
    if (!identity.ok()) return std::nullopt;
    return identity.value();
}

// The work file is on another file system than the file: a flushed copy
// beside the file takes its place.
platform::HostName copy_beside_file(platform::FileHost& host, const Channel& file, const Channel& work) {
    auto copy = platform::copy_beside(host, work.entry, file.entry, file.handle);
    return std::move(value_or_raise(copy, rename_failures, rename_failure_otherwise));
}

// The work file is to take the file's name: it gives up its mark, so that
// the converted file never passes for a stopped run's work file, then takes
// the file's attributes (which may take away the write permission that
// removing the mark needs), and both go onto the storage before any rename.
void make_work_file_the_file(platform::FileHost& host, const Channel& file, const Channel& work) {
    raise_if_failed(host.unmark_work_file(work.handle), attribute_failures,
                    attribute_failure_otherwise);
    raise_if_failed(host.copy_attributes(file.handle, work.handle), attribute_failures,
                    attribute_failure_otherwise);
    raise_if_failed(host.sync(work.handle), write_failures, write_failure_otherwise);
}

// The renames of a file system without second links. The file is without
// its name between the two; a failure of the second puts it back.
void rename_in_two_steps(platform::FileHost& host, const Replacement& replacement) {
    raise_if_failed(host.rename_file(replacement.file, replacement.backup), rename_failures,
                    rename_failure_otherwise);
    platform::Status renamed = host.rename_file(replacement.work, replacement.file);
    if (renamed.ok()) return;
    // Should the way back fail too, the cause is what is reported: the old
    // content is then under the backup name.
    (void)host.rename_file(replacement.backup, replacement.file);
    raise_if_failed(renamed, rename_failures, rename_failure_otherwise);
}

}  // namespace

bool backup_is_open_file(ChannelTable& channels, int channel, std::string_view backup_name) {
    const Channel* file = channels.find(channel);
    if (file == nullptr || file->device) return false;
    std::optional<platform::Entry> backup = try_resolve_entry(channels.host(), backup_name);
    return backup && leads_to(*backup, identity_of(channels.host(), *file));
}

std::optional<Replacement> prepare_replacement(ChannelTable& channels, int file_channel,
                                               int work_channel, std::string_view backup_name) {
    platform::FileHost& host = channels.host();
    write_pending(channels, work_channel);
    const Channel& file = *channels.find(file_channel);
    const Channel& work = *channels.find(work_channel);
    // The long flush comes while the work file still carries its mark: a
    // run stopped meanwhile leaves a work file that the next run reuses.
    raise_if_failed(host.sync(work.handle), write_failures, write_failure_otherwise);

    platform::Entry backup = resolve_backup(host, backup_name);
    if (leads_to(backup, identity_of(host, file))) return std::nullopt;
    if (backup.read_only) raise_run_error(75);

    Replacement replacement{file_channel, work_channel, file.entry, std::move(backup.name),
                            backup.ordinary, work.entry, {}};
    auto same = host.same_file_system(work.handle, file.entry);
    if (!same.ok() || !same.value()) {
        replacement.work = copy_beside_file(host, file, work);
        replacement.work_file_left = work.entry;
    } else {
        make_work_file_the_file(host, file, work);
    }
    return replacement;
}

void carry_out_replacement(ChannelTable& channels, Replacement& replacement) {
    platform::FileHost& host = channels.host();
    if (replacement.old_backup) {
        raise_if_failed(host.remove_file(replacement.backup), delete_failures, delete_failure_otherwise);
    }
    platform::Status linked = host.link_file(replacement.file, replacement.backup);
    if (linked.ok()) {
        // The file has both names now: the work file can take its place in
        // one step.
        platform::Status replaced = host.replace_file(replacement.work, replacement.file);
        if (!replaced.ok() && replaced.reason() == FailReason::other_drive &&
            !replacement.work_file_left) {
            // One file system seen through two mounts: the copy after all.
            const Channel& work = *channels.find(replacement.work_channel);
            replacement.work = copy_beside_file(host, *channels.find(replacement.file_channel), work);
            replacement.work_file_left = work.entry;
            replaced = host.replace_file(replacement.work, replacement.file);
        }
        raise_if_failed(replaced, rename_failures, rename_failure_otherwise);
    } else if (linked.reason() == FailReason::no_links) {
        rename_in_two_steps(host, replacement);
    } else {
        raise_if_failed(linked, rename_failures, rename_failure_otherwise);
    }
    raise_if_failed(host.sync_directory(replacement.file), write_failures, write_failure_otherwise);
}

void remove_work_file_left(ChannelTable& channels, const Replacement& replacement) {
    if (!replacement.work_file_left) return;
    raise_if_failed(channels.host().remove_file(*replacement.work_file_left), delete_failures,
                    delete_failure_otherwise);
}

}  // namespace chrsub::files
