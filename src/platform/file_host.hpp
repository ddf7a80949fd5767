// File services of the host: the directory search, open, create, read,
// write, cut, close, delete and rename, as the file channels and the file
// services of files/ use them. Each service gives what its caller relies on or
// one FailReason; files/ turns reasons into run-time errors by its own tables.
// The POSIX implementation is PosixFileHost; tests use an in-memory fake
// (tests/support/fake_file_host.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/letter_case.hpp"

namespace chrsub::platform {

// File channels read and write in blocks of this many bytes.
inline constexpr std::size_t file_block_size = 64 * 1024;

// A file that will be flushed at its end has the write-back of its blocks
// started every this many bytes, so that the flush finds little left to do.
inline constexpr std::uint64_t write_back_step = 8 * 1024 * 1024;

// Why a service failed.
enum class FailReason : std::uint8_t {
    missing_file,  // no such entry
    missing_path,  // a directory of the path is missing or is not a directory
    locked,        // another program holds the file locked; also a read-only file system
    refused,       // access refused otherwise: a read-only file, a directory, no permission
    exists,        // the name is taken: a rename target, a work file that is not ours to use
    ambiguous,     // two or more host entries match one component of the name
    no_handle,     // no free handle
    no_links,      // the file system makes no second link to a file
    other_drive,   // the names lie on different drives
    disk_full,     // no space or quota left
    io_error,      // the device reported an input/output error
    already_open,  // the file is open already: the file being converted, or a standard stream's file
    no_device,     // no such device or unit behind the name
    not_ready,     // no medium in the drive
    bad_medium,    // a medium of a type the drive does not know
    other,
};

// A failure as the host saw it: the reason, and the host's own error number
// where a system call gave one (0 where none did), for the diagnostic line.
struct Failure {
    FailReason reason = FailReason::other;
    int system_error = 0;
};

// A service's outcome with nothing to give: success or one reason.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(FailReason reason) : failed_(true), failure_{reason, 0} {}
    Status(Failure failure) : failed_(true), failure_(failure) {}
    bool ok() const { return !failed_; }
    FailReason reason() const { return failure_.reason; }
    const Failure& failure() const { return failure_; }

private:
    bool failed_ = false;
    Failure failure_;
};

// A service's outcome with a value: the value, or one reason.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(FailReason reason) : failed_(true), failure_{reason, 0} {}
    Result(Failure failure) : failed_(true), failure_(failure) {}
    bool ok() const { return !failed_; }
    FailReason reason() const { return failure_.reason; }
    const Failure& failure() const { return failure_; }
    T& value() { return value_; }
    const T& value() const { return value_; }

private:
    T value_{};
    bool failed_ = false;
    Failure failure_;
};

// The host's handle of an open file.
enum class FileHandle : int {};

// Where a full name lies on the host. `base` is an absolute host path taken
// exactly as the host spells it ("/" for the root); each of `components` then
// names the entry of the directory before it whose name equals it when both
// are upper-cased (a-z only). The last component may hold the wildcards "*"
// and "?" where a service says so. An empty last component names the
// directory itself (a name that ends in a separator). With no components,
// `base` itself is the entry.
struct HostName {
    std::string base;
    std::vector<std::string> components;
    friend bool operator==(const HostName&, const HostName&) = default;
};

// Which file a name or a handle stands for: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A name resolved to the one host entry that it names. `name` spells the
// entry exactly (its `base` the whole host path, no components), so that the
// services given it look nothing up again; where no entry matches, it holds
// the spelling given.
struct Entry {
    HostName name;
    bool exists = false;  // an entry of any kind, a dangling link too
};

// A directory that the host holds open since a file in it was opened (or
// since place_of was asked): the finish works in the file's directory and in
// the current directory through these, so that nothing done to a path
// meanwhile (a directory renamed, a symbolic link put in its place) changes
// where it works. Valid while the host lives.
enum class DirectoryHandle : int {};

// An entry of a held directory, by its exact name there.
struct PlaceAt {
    DirectoryHandle directory{};
    std::string name;
    friend bool operator==(const PlaceAt&, const PlaceAt&) = default;
};

// What an open file is now, to be compared with what it was.
struct FileState {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};

// What the entry of a held directory is.
struct EntryFacts {
    bool exists = false;     // an entry of any kind, a dangling link too
    bool link = false;       // a symbolic link
    bool ordinary = false;   // a regular file, links followed
    bool read_only = false;  // an ordinary file whose owner write bit is clear
    std::optional<FileIdentity> own;       // the entry itself (a link's own)
    std::optional<FileIdentity> leads_to;  // links followed
};

// Whether a rename may put its file in the place of an entry of that name.
enum class Replace { never, allowed };

// Which way an opened file is used.
enum class OpenMode { read, write };

// The work file as open_work_file opened it.
struct OpenedWorkFile {
    FileHandle handle{};
    bool created = false;  // no entry had the name: this open made the file
};

// The standard streams behind the device names.
enum class StandardStream { input, output };

class FileHost {
public:
    virtual ~FileHost() = default;

    // The current drive letter (upper case).
    virtual char current_drive() = 0;
    // The current directory of `drive` as an absolute host path, exactly as
    // the host has it; other_drive when there is no such drive.
    virtual Result<std::string> current_directory(char drive) = 0;
    // The longest host path and the longest single name the host takes.
    virtual std::size_t path_limit() = 0;
    virtual std::size_t component_limit() = 0;

    // The directory search: whether the directory of `pattern` holds an
    // ordinary file (a regular file, or a link to one) whose name matches the
    // last component, wildcards allowed (matches_wildcard); hidden and system
    // files and directories never match. missing_file when nothing matches;
    // ambiguous when a component without wildcards matches two entries.
    virtual Status find_files(const HostName& pattern) = 0;

    // Resolves a name to its entry.
    // missing_path when a directory of the path is missing, ambiguous when a
    // component matches two entries, io_error when a directory can't be read.
    virtual Result<Entry> resolve(const HostName& name) = 0;

    // Opens an existing file; its content is not changed. Either way the file
    // is held under an exclusive lock until it is closed, so that no other
    // run works on it meanwhile (locked when another program holds it; a file
    // that this host holds already may still be read). For writing, a
    // read-only file is refused (for every user, root too).
    virtual Result<FileHandle> open_file(const HostName& name, OpenMode mode) = 0;
    // Creates the file (with the spelling given where no entry matches and
    // the host's default permissions) and opens it for writing under an
    // exclusive lock; a file that appeared meanwhile is opened.
    virtual Result<FileHandle> create_file(const HostName& name) = 0;
    // Opens the work file for reading and writing under an exclusive lock,
    // creating it private (0600, no ACL) when missing, and marks it as a work
    // file (where the file system keeps the mark; a mark that can't be set
    // fails nothing); a reused one is made private (0600, its ACL removed)
    // first. Refused, in this order: a symbolic link or a file that is not the
    // user's, or anything but a regular file or a directory (exists); a file
    // that this host has open already, or that standard output or standard
    // error writes to (already_open); a lock held by another program
    // (locked); a file of one byte or more (exists), unless it carries the
    // mark and may be written: a stopped run's work file, which is emptied
    // then; a directory or a read-only file (refused). Once locked, the name
    // is checked to still name the file locked. A refused file is left as it
    // was. Says whether the open made the file, so that a run that ends
    // before it wrote anything can take away what it made.
    virtual Result<OpenedWorkFile> open_work_file(const HostName& name) = 0;
    // A handle on standard input (for reading) or standard output (for
    // writing); closing it leaves the stream itself open.
    virtual Result<FileHandle> open_standard_stream(StandardStream stream) = 0;
    // Whether the file of `handle` is the one that standard output or
    // standard error writes to.
    virtual bool is_standard_output_file(FileHandle handle) = 0;

    // Reads up to `into.size()` bytes; 0 at the end of the file.
    virtual Result<std::size_t> read(FileHandle handle, std::span<char> into) = 0;
    // Writes all of `bytes` or, when the disk fills, as many as fit: a count
    // below bytes.size() means the disk is full and the rest was not written.
    virtual Result<std::size_t> write(FileHandle handle, std::string_view bytes) = 0;
    // Cuts the file to length 0.
    virtual Status cut(FileHandle handle) = 0;
    // Puts what was written onto the storage.
    virtual Status sync(FileHandle handle) = 0;
    // Starts putting the `length` bytes written from `offset` on onto the
    // storage, and returns without waiting for it; sync still has to be
    // called, and reports what failed. A host that can't start it early does
    // nothing.
    virtual void start_write_back(FileHandle handle, std::uint64_t offset, std::uint64_t length) = 0;
    // Takes the work-file mark of open_work_file off the file, then gives it
    // the permission bits of `bits_of` exactly (as copy_attributes chose
    // them) and its access ACL exactly: the last change before it takes
    // another file's name. A file without the mark only gets the bits.
    virtual Status unmark_work_file(FileHandle handle, FileHandle bits_of) = 0;
    // Which file the handle has open.
    virtual Result<FileIdentity> identify(FileHandle handle) = 0;
    // The identity, size and modification time of the file open on `handle`.
    virtual Result<FileState> file_state(FileHandle handle) = 0;
    // Gives the file of `to` what the file of `from` has: its permission bits
    // (the owner's write bit left on until unmark_work_file), its owner and
    // group where the host allows (the set-user-ID and set-group-ID bits only
    // when both are kept), its access ACL exactly (none when it has none) and
    // its user.* extended attributes exactly, but for the work-file mark,
    // which stays.
    virtual Status copy_attributes(FileHandle from, FileHandle to) = 0;
    // Makes the file of `handle` a private work file again: the user's, bits
    // 0600, no ACL, no other user.* attributes, the work-file mark on.
    virtual Status make_private(FileHandle handle) = 0;
    // Reads up to `into.size()` bytes from `offset` on, the handle's position
    // unchanged; 0 at the end.
    virtual Result<std::size_t> read_at(FileHandle handle, std::uint64_t offset, std::span<char> into) = 0;
    // Releases the handle (and its lock), also when it reports a failure.
    virtual Status close(FileHandle handle) = 0;
    // Whether the handle is a character device, a pipe or a socket rather
    // than a disk file.
    virtual bool is_device(FileHandle handle) = 0;

    // --- the finish, in held directories; no path is walked ---
    // Where the file of `handle` was opened: its directory, held, and the
    // exact name it was opened under (a symbolic link's own name when it was
    // opened through one).
    virtual Result<PlaceAt> place_of(FileHandle handle) = 0;
    // The exact name of the one entry of `directory` whose name equals
    // `name` ignoring case, or `name` itself when none does; ambiguous when
    // two do.
    virtual Result<std::string> spelling_in(DirectoryHandle directory, std::string_view name) = 0;
    // What the entry is; a missing one is not a failure.
    virtual Result<EntryFacts> look_at(const PlaceAt& place) = 0;
    // Whether the entry, under a name that only the finish makes, is what a
    // stopped run left there: a regular file of the user's (not a link),
    // marked or not (a run may stop just before the mark is set or just
    // after it is taken off), that no program holds locked.
    virtual Result<bool> is_left_work_file(const PlaceAt& place) = 0;
    // Creates a private work file (0600, no ACL, marked) at `place` and
    // opens it for reading and writing under the exclusive lock; exists when
    // the name is taken.
    virtual Result<FileHandle> create_private(const PlaceAt& place) = 0;
    // Gives the entry `from` the name `to` in one atomic step: with
    // Replace::never a name that exists (exactly so spelled) gives exists;
    // with Replace::allowed an entry of that name is replaced. other_drive
    // between two file systems (nothing is copied).
    virtual Status rename_entry(const PlaceAt& from, const PlaceAt& to, Replace replace) = 0;
    // Makes `to` a second name of the entry `from` (of a link, the link),
    // never replacing one (exists); no_links where the file system makes none.
    virtual Status link_entry(const PlaceAt& from, const PlaceAt& to) = 0;
    // Removes the entry (not a directory).
    virtual Status remove_entry(const PlaceAt& place) = 0;
    // Puts the directory's names onto the storage, so that they outlive a
    // power cut.
    virtual Status sync_directory(DirectoryHandle directory) = 0;
    // Whether the file of `handle` lies on the file system of `directory`,
    // so that it can be renamed there.
    virtual Result<bool> same_file_system(FileHandle handle, DirectoryHandle directory) = 0;
};

// Whether two names are equal when both are upper-cased (upper_case_byte).
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// Whether `name` holds "*" or "?".
bool has_wildcard(std::string_view name);

// Whether a host name matches a pattern of the search: "*" any run of bytes,
// "?" any one byte, letters matched ignoring case; a pattern ending in ".*"
// also matches the name without the dot ("*.*" matches every name).
bool matches_wildcard(std::string_view pattern, std::string_view name);

// The host path of a name with its components as given ("/work/Sub/x").
std::string host_path(const HostName& name);

// The host path of the entry `name` of the directory `directory`.
std::string path_in(std::string directory, std::string_view name);

// The name of an entry spelled exactly: its whole host path as the base.
HostName exact_name(std::string path);

// The whole content of the file open on `from` written to `to`, read from
// its start whatever the handle's position (read_at), its write-back started
// every write_back_step bytes (the caller flushes it). A full disk is
// disk_full; the bytes written so far stay.
Status copy_content(FileHost& host, FileHandle from, FileHandle to);

}  // namespace chrsub::platform
