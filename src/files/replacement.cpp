#include "files/replacement.hpp"

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "files/failure_table.hpp"
#include "files/file_name.hpp"
#include "files/writer.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {
namespace {

using platform::EntryFacts;
using platform::FailReason;
using platform::FileHost;
using platform::FileIdentity;
using platform::PlaceAt;
using platform::Replace;
using platform::Status;
using runtime::raise_run_error;

// Another program's change: a sharing violation.
constexpr ErrorNumber file_changed = ErrorNumber::permission_denied;
constexpr ErrorNumber not_made_certain = ErrorNumber::path_file_access_error;

// Reaching a held directory and what it holds.
constexpr auto look_failures = failure_table(
    {
        {FailReason::ambiguous, ErrorNumber::bad_file_name},
        {FailReason::no_handle, ErrorNumber::too_many_files},
    },
    not_made_certain);

// A step's failure, if it failed, kept for after its undo.
using Error = std::optional<StepError>;

Error error_if_failed(Status status, const auto& table) {
    if (status.ok()) return {};
    return error_of(status.failure(), table);
}

Error rename_error(Status status) { return error_if_failed(status, rename_failures); }

// The backup's own name, as the program spells it; nothing when the name
// can't be one.
std::optional<std::string> backup_own_name(FileHost& host, std::string_view backup_name) {
    auto full = try_resolve_file_name(host, backup_name);
    if (!full || full->wildcard) return std::nullopt;
    std::string path = platform::host_path(full->host);
    std::string own = path.substr(path.find_last_of('/') + 1);
    if (own.empty() || own.size() > host.component_limit()) return std::nullopt;
    return own;
}

// The backup name in the file's directory: as the program spells it, and
// the entry that already matches it there, if any.
struct BackupFound {
    PlaceAt backup;
    PlaceAt existing;
    EntryFacts facts;
};

platform::Result<BackupFound> find_backup(FileHost& host, const PlaceAt& file, const std::string& own) {
    auto spelled = host.spelling_in(file.directory, own);
    if (!spelled.ok()) return spelled.reason();
    PlaceAt existing{file.directory, std::move(spelled.value())};
    auto facts = host.look_at(existing);
    if (!facts.ok()) return facts.reason();
    return BackupFound{PlaceAt{file.directory, own}, std::move(existing), facts.value()};
}

// The backup and the file are one file through a symbolic link, either
// way: the finish would replace the file's own text by a link to itself.
bool one_file_through_a_link(FileHost& host, const PlaceAt& file, const FileIdentity& identity,
                             const BackupFound& found) {
    if (!found.facts.exists) return false;
    if (found.facts.link) return found.facts.leads_to == identity;
    if (found.facts.own != identity) return false;
    auto file_facts = host.look_at(file);
    return file_facts.ok() && file_facts.value().link;
}

// The file is still what was opened and read: the same size and
// modification time, and its name still leads to it.
bool unchanged(FileHost& host, const Channel& file, const PlaceAt& at) {
    auto now = host.file_state(file.handle);
    if (!now.ok() || !file.opened || now.value() != *file.opened) return false;
    auto facts = host.look_at(at);
    return facts.ok() && facts.value().leads_to == now.value().identity;
}

std::string hidden_name(std::string_view own, std::string_view kind, int number, std::size_t limit) {
    std::string suffix = ".chrsub-" + std::string(kind) + "-" + std::to_string(number);
    std::size_t room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    return "." + std::string(own.substr(0, room)) + suffix;
}

// Whether a hidden name of the finish's holds what a stopped run left: a
// second name of the file itself (a backup link), or a file of the user's
// that nobody holds (a work file or its copy, an older backup put aside).
bool left_by_a_run(FileHost& host, const PlaceAt& place, const EntryFacts& facts, const FileIdentity& identity) {
    if (!facts.link && facts.own == identity) return true;
    auto left = host.is_left_work_file(place);
    return left.ok() && left.value();
}

// A hidden name beside the file that is free, or made free: what a stopped
// run left there is removed.
PlaceAt free_place_beside(FileHost& host, const PlaceAt& file, std::string_view kind,
                          const FileIdentity& identity) {
    for (int number = 0; number < 100; ++number) {
        PlaceAt place{file.directory, hidden_name(file.name, kind, number, host.component_limit())};
        EntryFacts facts = checked(host.look_at(place), look_failures);
        if (!facts.exists) return place;
        if (left_by_a_run(host, place, facts, identity) && host.remove_entry(place).ok()) return place;
    }
    raise_run_error(ErrorNumber::file_already_exists);
}

// The first free hidden name, with those before it that a stopped run
// left: an older backup put aside may be the only one left, so it goes
// only once the new backup is in place.
std::pair<PlaceAt, std::vector<PlaceAt>> place_beside_after_leftovers(FileHost& host, const PlaceAt& file,
                                                                       std::string_view kind,
                                                                       const FileIdentity& identity) {
    std::vector<PlaceAt> left;
    for (int number = 0; number < 100; ++number) {
        PlaceAt place{file.directory, hidden_name(file.name, kind, number, host.component_limit())};
        EntryFacts facts = checked(host.look_at(place), look_failures);
        if (!facts.exists) return {std::move(place), std::move(left)};
        if (left_by_a_run(host, place, facts, identity)) left.push_back(std::move(place));
    }
    raise_run_error(ErrorNumber::file_already_exists);
}

// Where the converted text stands beside the file, and the handle on it.
struct Beside {
    PlaceAt place;
    platform::FileHandle handle{};
    bool copy = false;
};

// The work file beside the file, still private and marked: renamed there
// and checked to be the file this run wrote (whoever may write the current
// directory could have put another in the place of `temp`), or copied from
// its open handle across file systems. Changes nothing when it fails.
Beside put_beside(FileHost& host, const Replacement& replacement, const Channel& work,
                  const FileIdentity& file_identity) {
    PlaceAt place = free_place_beside(host, replacement.file, "work", file_identity);
    Status moved = FailReason::other_drive;
    if (replacement.same_file_system) moved = host.rename_entry(replacement.work, place, Replace::never);
    // One file system seen through two mounts refuses the rename: the copy then.
    if (moved.ok() || moved.reason() != FailReason::other_drive) {
        if (!moved.ok()) raise_step_error(*rename_error(moved));
        auto facts = host.look_at(place);
        auto ours = host.identify(work.handle);
        if (!facts.ok() || !ours.ok() || facts.value().link || facts.value().own != ours.value()) {
            (void)host.rename_entry(place, replacement.work, Replace::never);
            raise_run_error(not_made_certain);
        }
        return Beside{std::move(place), work.handle, false};
    }
    platform::FileHandle copy = checked(host.create_private(place), rename_failures);
    if (Status copied = platform::copy_content(host, work.handle, copy); !copied.ok()) {
        (void)host.close(copy);
        (void)host.remove_entry(place);
        checked(copied, write_failures);
    }
    return Beside{std::move(place), copy, true};
}

// The way back from beside the file: the work file in `temp` again,
// private and marked, or the copy gone. Should a step fail, what is left
// beside the file is a marked work file, which the next run removes.
void take_back(FileHost& host, const Replacement& replacement, const Beside& beside) {
    if (beside.copy) {
        (void)host.close(beside.handle);
        (void)host.remove_entry(beside.place);
        return;
    }
    (void)host.make_private(beside.handle);
    (void)host.rename_entry(beside.place, replacement.work, Replace::never);
}

[[noreturn]] void take_back_and_raise(FileHost& host, const Replacement& replacement, const Beside& beside,
                                      const StepError& error) {
    take_back(host, replacement, beside);
    raise_step_error(error);
}

// The file's bits, owner, ACL and attributes, only now that it stands in
// the file's directory, and the mark off: all it will be once it has the
// file's name.
Error give_attributes(FileHost& host, const Channel& file, const Beside& beside) {
    if (Status given = host.copy_attributes(file.handle, beside.handle); !given.ok()) {
        return StepError{not_made_certain, given.failure().system_error};
    }
    if (Status unmarked = host.unmark_work_file(beside.handle, file.handle); !unmarked.ok()) {
        return StepError{not_made_certain, unmarked.failure().system_error};
    }
    return {};
}

enum class BackupMade { done, no_links };

// The backup as a second link of the file, checked to lead to the opened
// file, renamed over the older backup in one step (one in another spelling
// removed after). The file is checked to be unchanged here on every way,
// after the work file's flush. Undoes its own part when it fails, and gives
// the error.
Error make_backup(FileHost& host, const Replacement& replacement, const Channel& file, BackupMade& made) {
    made = BackupMade::done;
    const FileIdentity& identity = file.opened->identity;
    const Error changed = StepError{file_changed};
    if (replacement.old_backup_is_file && replacement.old_backup->name == replacement.backup.name) {
        return unchanged(host, file, replacement.file) ? Error{} : changed;
    }
    PlaceAt link = free_place_beside(host, replacement.file, "backup", identity);
    Status linked = host.link_entry(replacement.file, link);
    if (!linked.ok()) {
        if (linked.reason() != FailReason::no_links) return rename_error(linked);
        if (!unchanged(host, file, replacement.file)) return changed;
        made = BackupMade::no_links;
        return {};
    }
    auto facts = host.look_at(link);
    if (!facts.ok() || facts.value().leads_to != identity || !unchanged(host, file, replacement.file)) {
        (void)host.remove_entry(link);
        return changed;
    }
    bool other_spelling = replacement.old_backup && replacement.old_backup->name != replacement.backup.name;
    Status named = host.rename_entry(link, replacement.backup, other_spelling ? Replace::never : Replace::allowed);
    if (!named.ok()) {
        (void)host.remove_entry(link);
        return rename_error(named);
    }
    if (other_spelling) {
        if (Status removed = host.remove_entry(*replacement.old_backup); !removed.ok()) {
            (void)host.remove_entry(replacement.backup);
            return error_if_failed(removed, delete_failures);
        }
    }
    return {};
}

// Where the file system makes no second link: the older backup aside, the
// file to the backup name, the work file to the file's name, each undone
// when a later one fails; the older backup removed once the file is
// converted. Gives the error of a failure after the conversion (0: none).
Error replace_in_two_steps(FileHost& host, const Replacement& replacement, const Channel& file,
                           const Beside& beside) {
    auto [free, left] = place_beside_after_leftovers(host, replacement.file, "old", file.opened->identity);
    std::optional<PlaceAt> aside;
    if (replacement.old_backup) {
        aside = free;
        if (Status moved = host.rename_entry(*replacement.old_backup, *aside, Replace::never); !moved.ok()) {
            take_back_and_raise(host, replacement, beside, *rename_error(moved));
        }
    }
    auto put_old_back = [&] {
        if (aside) (void)host.rename_entry(*aside, *replacement.old_backup, Replace::never);
    };
    if (Status moved = host.rename_entry(replacement.file, replacement.backup, Replace::never); !moved.ok()) {
        put_old_back();
        take_back_and_raise(host, replacement, beside, *rename_error(moved));
    }
    if (Status moved = host.rename_entry(beside.place, replacement.file, Replace::never); !moved.ok()) {
        // Should the way back fail too, the old content is under the backup name.
        (void)host.rename_entry(replacement.backup, replacement.file, Replace::never);
        put_old_back();
        take_back_and_raise(host, replacement, beside, *rename_error(moved));
    }
    if (aside) left.push_back(*aside);
    Error error;
    for (const PlaceAt& place : left) {
        Error removed = error_if_failed(host.remove_entry(place), delete_failures);
        if (!error) error = removed;
    }
    return error;
}

// After a copy took the file's place: the work file in the current
// directory goes, if `temp` still names it.
Error remove_work_file(FileHost& host, const Replacement& replacement, const Channel& work) {
    auto facts = host.look_at(replacement.work);
    auto ours = host.identify(work.handle);
    if (!facts.ok() || !ours.ok() || facts.value().link || facts.value().own != ours.value()) return {};
    return error_if_failed(host.remove_entry(replacement.work), delete_failures);
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool backup_is_open_file(ChannelTable& channels, int channel, std::string_view backup_name) {
    FileHost& host = channels.host();
    const Channel* file = channels.find(channel);
    if (file == nullptr || file->device) return false;
    std::optional<std::string> own = backup_own_name(host, backup_name);
    auto place = host.place_of(file->handle);
    auto identity = host.identify(file->handle);
    if (!own || !place.ok() || !identity.ok()) return false;
    auto found = find_backup(host, place.value(), *own);
    return found.ok() && one_file_through_a_link(host, place.value(), identity.value(), found.value());
}

void refuse_standard_output_file(ChannelTable& channels, int channel) {
    const Channel* file = channels.find(channel);
    if (file != nullptr && !file->device && channels.host().is_standard_output_file(file->handle)) {
        raise_run_error(ErrorNumber::file_already_open);
    }
}

std::optional<Replacement> prepare_replacement(ChannelTable& channels, int file_channel,
                                               int work_channel, std::string_view backup_name) {
    FileHost& host = channels.host();
    write_pending(channels, work_channel);
    const Channel& file = *channels.find(file_channel);
    const Channel& work = *channels.find(work_channel);
    const std::string file_path = platform::host_path(file.entry);
    const std::string work_path = platform::host_path(work.entry);

    PlaceAt file_at = checked(host.place_of(file.handle), look_failures);
    PlaceAt work_at = checked(host.place_of(work.handle), look_failures);
    std::optional<std::string> own = backup_own_name(host, backup_name);
    channels.activity = {"looking up the backup", platform::path_in(directory_of(file_path), own ? *own : backup_name)};
    if (!own) raise_run_error(ErrorNumber::bad_file_name);
    BackupFound found = checked(find_backup(host, file_at, *own), look_failures);
    if (!file.opened) raise_run_error(file_changed);
    const FileIdentity& identity = file.opened->identity;
    if (one_file_through_a_link(host, file_at, identity, found)) return std::nullopt;

    Replacement replacement{file_channel, work_channel, file_at, work_at, found.backup, {}, false, true,
                            file_path, work_path};
    if (found.facts.exists) {
        replacement.old_backup_is_file = !found.facts.link && found.facts.own == identity;
        if (!replacement.old_backup_is_file) {
            // a directory, a FIFO, a dangling link
            if (!found.facts.ordinary) raise_run_error(ErrorNumber::file_already_exists);
            if (found.facts.read_only) raise_run_error(not_made_certain);
        }
        replacement.old_backup = found.existing;
    }
    channels.activity = {"checking that nothing else changed", file_path};
    if (!unchanged(host, file, file_at)) raise_run_error(file_changed);
    auto same = host.same_file_system(work.handle, file_at.directory);
    replacement.same_file_system = same.ok() && same.value();
    return replacement;
}

// Two flushes, and no more: the one of the text comes after its last change
// (bits, owner, ACL, attributes, the mark off) and before anything names it
// but `temp` or a hidden name; the one of the directory after the rename.
// Until the text's flush has returned, nothing stopped there can give the
// file's name a text that is not on the storage whole: a kill loses no
// written byte, a power cut may cut the text short, and either way the
// file's name still holds the old content, while what is left in `temp`
// (marked) or beside the file (marked or not, held by nobody) is taken up
// or removed by the next run. A flush of `temp` before it is moved would
// only put the same bytes on the storage sooner: its blocks are all written
// while it is marked, and their write-back is started as they are.
void carry_out_replacement(ChannelTable& channels, const Replacement& replacement) {
    FileHost& host = channels.host();
    const Channel& file = *channels.find(replacement.file_channel);
    const Channel& work = *channels.find(replacement.work_channel);
    const std::string directory = directory_of(replacement.file_path);
    auto doing = [&](const char* what, std::string path) { channels.activity = {what, std::move(path)}; };

    doing("moving the work file into", directory);
    Beside beside = put_beside(host, replacement, work, file.opened->identity);
    const std::string beside_path = platform::path_in(directory, beside.place.name);
    doing("giving the file's attributes to", beside_path);
    if (Error error = give_attributes(host, file, beside)) take_back_and_raise(host, replacement, beside, *error);
    doing("flushing the work file", beside_path);
    if (Status synced = host.sync(beside.handle); !synced.ok()) {
        take_back_and_raise(host, replacement, beside, *error_if_failed(synced, write_failures));
    }
    doing("making the backup", platform::path_in(directory, replacement.backup.name));
    BackupMade made = BackupMade::done;
    if (Error error = make_backup(host, replacement, file, made)) {
        if (error->number == file_changed) doing("checking that nothing else changed", replacement.file_path);
        take_back_and_raise(host, replacement, beside, *error);
    }

    doing("replacing", replacement.file_path);
    Error after;  // a failure once the file is converted
    if (made == BackupMade::no_links) {
        after = replace_in_two_steps(host, replacement, file, beside);
    } else {
        if (Status replaced = host.rename_entry(beside.place, replacement.file, Replace::allowed); !replaced.ok()) {
            take_back_and_raise(host, replacement, beside, *rename_error(replaced));
        }
    }
    // The work file is the file now (or its copy is): never to be taken away.
    channels.find(replacement.work_channel)->made_at.reset();
    if (beside.copy) (void)host.close(beside.handle);
    doing("flushing the directory", directory);
    checked(host.sync_directory(replacement.file.directory), write_failures);
    if (!after && beside.copy) {
        doing("removing the work file", replacement.work_path);
        after = remove_work_file(host, replacement, work);
    }
    if (after) raise_step_error(*after);
}

}  // namespace chrsub::files
