#include "posix/posix_file_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <new>
#include <utility>

#include "platform/name_walk.hpp"

namespace chrsub::posix {

using platform::Entry;
using platform::FailReason;
using platform::FileHandle;
using platform::FileIdentity;
using platform::HostName;
using platform::OpenMode;
using platform::Result;
using platform::StandardStream;
using platform::Status;
using platform::exact_name;
namespace {

constexpr auto errno_reasons = std::to_array<std::pair<int, FailReason>>({
    {ENOENT, FailReason::missing_file},
    {ENOTDIR, FailReason::missing_path},
    {EACCES, FailReason::refused},
    {EPERM, FailReason::refused},
    {EISDIR, FailReason::refused},
    {EROFS, FailReason::locked},  // a write-protected disk
    {EWOULDBLOCK, FailReason::locked},
    {ETXTBSY, FailReason::locked},
    {EBUSY, FailReason::locked},
    {EEXIST, FailReason::exists},
    {ENOTEMPTY, FailReason::exists},
    {EMFILE, FailReason::no_handle},
    {ENFILE, FailReason::no_handle},
    {EXDEV, FailReason::other_drive},
    {ENOSPC, FailReason::disk_full},
    {EDQUOT, FailReason::disk_full},
    {EFBIG, FailReason::disk_full},
    {EIO, FailReason::io_error},
    {ENXIO, FailReason::no_device},  // also a FIFO that nobody reads
    {ENODEV, FailReason::no_device},
    {ENOMEDIUM, FailReason::not_ready},
    {EMEDIUMTYPE, FailReason::bad_medium},
});

platform::Failure last_reason() { return {reason_from_errno(errno), errno}; }

// Owns a descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Calls `visit` with the name of every entry but "." and "..". Gives 0, or
// the errno of why the directory could not be read (EACCES: search
// permission without read permission).
template <class Visit>
int for_each_entry(int directory, Visit visit) {
    int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            // A listing cut short must not pass for a name that is missing.
            error = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        visit(name);
    }
    ::closedir(listing);
    return error;
}

bool entry_exists(int directory, const std::string& name) {
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A probe of a missing name costs about as much as listing this many bytes
// of a directory (ext4, a directory of 10,000 entries): so a large directory
// is probed, and a small one listed.
constexpr std::uint64_t directory_bytes_per_probe = 512;

bool clear_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool read_only(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

// Takes the exclusive lock; false only when another open file holds a lock.
// A file system without locks is written unlocked.
bool take_exclusive_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

constexpr const char* work_file_mark = "user.chrsub.work-file";
constexpr std::string_view work_file_mark_value = "1";

// Where the file system keeps no user extended attributes, nothing is
// marked, and so no file of one byte or more is ever taken for a work file.
bool carries_work_file_mark(int fd) { return ::fgetxattr(fd, work_file_mark, nullptr, 0) >= 0; }

void mark_work_file(int fd) {
    (void)::fsetxattr(fd, work_file_mark, work_file_mark_value.data(), work_file_mark_value.size(), 0);
}

constexpr const char* access_acl = "system.posix_acl_access";

// Whether a failed attribute call only says that there is no such
// attribute, or that the file system keeps none.
bool no_attribute(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

// The value of an extended attribute; nothing when the file has none.
Result<std::optional<std::string>> attribute_of(int fd, const char* name) {
    for (;;) {
        ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            if (no_attribute(errno)) return std::optional<std::string>();
            return last_reason();
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return std::optional<std::string>(std::move(value));
        }
        if (errno != ERANGE) return no_attribute(errno) ? Result<std::optional<std::string>>(std::nullopt)
                                                        : Result<std::optional<std::string>>(last_reason());
    }
}

Status remove_attribute(int fd, const char* name) {
    if (::fremovexattr(fd, name) == 0 || no_attribute(errno)) return {};
    return last_reason();
}

// The file's access ACL removed, asked first: removing one that is not there
// still writes the inode (its change time) through the journal, while the
// question only reads it. Only the owner or root can give the file one
// meanwhile.
Status remove_access_acl(int fd) {
    if (::fgetxattr(fd, access_acl, nullptr, 0) < 0) {
        if (no_attribute(errno)) return {};
        return last_reason();
    }
    return remove_attribute(fd, access_acl);
}

// The permission bits set to `bits`, unless they are that already: a change
// to the same bits is a journal write too.
Status set_bits(int fd, const struct stat& now, mode_t bits) {
    if ((now.st_mode & 07777) == bits) return {};
    if (::fchmod(fd, bits) != 0) return last_reason();
    return {};
}

// The names of the file's user.* attributes.
Result<std::vector<std::string>> user_attributes(int fd) {
    std::vector<std::string> names;
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (no_attribute(errno)) return names;
            return last_reason();
        }
        if (size == 0) return names;
        std::string list(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return no_attribute(errno) ? Result<std::vector<std::string>>(names)
                                                : Result<std::vector<std::string>>(last_reason());
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            std::string name(list.data() + at);
            at += name.size() + 1;
            if (name.starts_with("user.")) names.push_back(std::move(name));
        }
        return names;
    }
}

// The access ACL of `from` exactly on `to`, or none when `from` has none.
Status copy_access_acl(int from, int to) {
    auto acl = attribute_of(from, access_acl);
    if (!acl.ok()) return acl.reason();
    if (!acl.value()) return remove_access_acl(to);
    if (::fsetxattr(to, access_acl, acl.value()->data(), acl.value()->size(), 0) != 0 && !no_attribute(errno)) {
        return last_reason();
    }
    return {};
}

// The bits `to` takes from `from`: no set-ID bits unless the owner and group
// are kept.
mode_t bits_for(const struct stat& from, const struct stat& to) {
    mode_t mode = from.st_mode & 07777;
    if (to.st_uid != from.st_uid || to.st_gid != from.st_gid) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return mode;
}

// A work file is the user's, 0600, without an ACL: the current directory
// may be readable by users whom the file's own directory keeps out. `now`:
// its state before, whose bits removing the ACL leaves as they are.
Status keep_private(int fd, const struct stat& now) {
    if (Status removed = remove_access_acl(fd); !removed.ok()) return removed;
    return set_bits(fd, now, 0600);
}

// Whether `fd` is the file that standard output or standard error writes to.
bool is_standard_output(const struct stat& file) {
    for (int stream : {1, 2}) {
        struct stat info {};
        if (::fstat(stream, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino) return true;
    }
    return false;
}

// Why the work file could not be opened for reading and writing (`error`).
platform::Failure refused_work_file_reason(int directory, const std::string& name, int error) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return last_reason();
    if (info.st_uid != ::geteuid()) return {FailReason::exists, error};
    Fd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return {FailReason::locked, EWOULDBLOCK};
    }
    if (info.st_size > 0) return {FailReason::exists, error};
    return {FailReason::refused, error};
}

// For file systems without an atomic no-replace rename: a hard link can't
// replace either. Where there are no hard links, a look just before has to do.
Status rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_reason();
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        if (::unlinkat(from_dir, from, 0) == 0) return {};
        platform::Failure reason = last_reason();
        ::unlinkat(to_dir, to, 0);
        return reason;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return last_reason();
    struct stat info {};
    if (::fstatat(to_dir, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return FailReason::exists;
    if (::renameat(from_dir, from, to_dir, to) != 0) return last_reason();
    return {};
}

}  // namespace

// A directory found on the way along a name.
struct PosixFileHost::Directory {
    int fd = -1;       // read-only, or O_PATH where it may only be searched
    Fd owned;          // fd, where this one closes it (else the host does)
    std::string path;  // the host's own spelling
    FileIdentity identity;
    std::uint64_t size = 0;  // in bytes, as its file system counts them
};

// The entry that a name names in its directory.
struct PosixFileHost::Place {
    Directory directory;
    std::string name;  // the host's spelling, or the spelling given where none matches
    bool exists = false;
};

// A directory of a path, opened for the *at calls; one that is missing is a
// missing path.
Result<PosixFileHost::Directory> PosixFileHost::open_directory_at(int at, const std::string& path,
                                                                  std::string host_path) {
    // Readable where it may be read, so that the finish flushes it through
    // this descriptor and needs none more once it has begun.
    Fd fd(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 && errno == EACCES) fd = Fd(::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        platform::Failure reason = last_reason();
        if (reason.reason == FailReason::missing_file) reason.reason = FailReason::missing_path;
        return reason;
    }
    const int number = fd.get();
    return Directory{number, std::move(fd), std::move(host_path), FileIdentity{info.st_dev, info.st_ino},
                     static_cast<std::uint64_t>(info.st_size)};
}

Result<PosixFileHost::Directory> PosixFileHost::reach_directory(int at, const std::string& path,
                                                                 const std::string& host_path) {
    for (const ReachedDirectory& reached : reached_) {
        if (reached.path == host_path) return Directory{reached.fd, Fd(), host_path, reached.identity, reached.size};
    }
    auto opened = open_directory_at(at, path, host_path);
    // Past as many as a deep path has, a directory is opened anew each time.
    constexpr std::size_t most_reached = 32;
    if (!opened.ok() || reached_.size() == most_reached) return opened;
    Directory& directory = opened.value();
    reached_.push_back({host_path, directory.owned.release(), directory.identity, directory.size});
    return opened;
}

// A directory as the walk along a name stands in it and reads it.
class PosixFileHost::Walk final : public platform::WalkedDirectory {
public:
    Walk(PosixFileHost& host, Directory start = {}) : here(std::move(start)), host_(host) {}

    Directory here;

    Status start(const std::string& base) override {
        auto directory = host_.reach_directory(AT_FDCWD, base, base);
        if (!directory.ok()) return directory.reason();
        here = std::move(directory.value());
        return {};
    }

    FileIdentity identity() const override { return here.identity; }

    Status enter(const std::string& name) override {
        auto next = host_.reach_directory(here.fd, name, platform::path_in(here.path, name));
        if (!next.ok()) return next.reason();
        here = std::move(next.value());
        return {};
    }

    platform::SearchedEntry search(const std::string& name) override {
        using platform::SearchedEntry;
        struct stat info {};
        if (::fstatat(here.fd, name.c_str(), &info, 0) == 0) {
            return S_ISREG(info.st_mode) ? SearchedEntry::file : SearchedEntry::other;
        }
        if (errno == ENOENT && !entry_exists(here.fd, name)) return SearchedEntry::gone;
        return SearchedEntry::other;
    }

    Status list(const std::function<void(std::string_view)>& visit) override {
        int error = for_each_entry(here.fd, visit);
        if (error != 0) return reason_from_errno(error);  // refused: it may be searched, not read
        return {};
    }

    platform::Probe probe(const std::string& name) override {
        struct stat info {};
        if (::fstatat(here.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return {platform::Probe::Outcome::found, FileIdentity{info.st_dev, info.st_ino}};
        }
        return {errno == ENOENT ? platform::Probe::Outcome::missing : platform::Probe::Outcome::failed, {}};
    }

    std::size_t probes_per_listing() override {
        if (host_.probes_per_listing_) return *host_.probes_per_listing_;
        return static_cast<std::size_t>(here.size / directory_bytes_per_probe);
    }

private:
    PosixFileHost& host_;
};

// A name with no components is its base itself: split into the directory
// and the entry in it, taken exactly.
Result<PosixFileHost::Place> PosixFileHost::locate_exact(const std::string& base) {
    std::size_t slash = base.find_last_of('/');
    std::string parent = slash == 0 ? "/" : base.substr(0, slash);
    std::string name = slash + 1 < base.size() ? base.substr(slash + 1) : std::string(1, '.');
    auto directory = reach_directory(AT_FDCWD, parent, parent);
    if (!directory.ok()) return directory.reason();
    bool exists = entry_exists(directory.value().fd, name);
    return Place{std::move(directory.value()), std::move(name), exists};
}

Result<PosixFileHost::Place> PosixFileHost::locate(const HostName& name) {
    if (name.components.empty()) return locate_exact(name.base);
    Walk walk(*this);
    auto entry = platform::locate_in(known_, walk, name);
    if (!entry.ok()) return entry.reason();
    Place place{std::move(walk.here), std::move(entry.value().name), entry.value().exists};
    if (place.name.empty()) place.name.assign(1, '.');  // the directory itself
    return place;
}

Result<PosixFileHost::Place> PosixFileHost::locate_existing(const HostName& name) {
    auto place = locate(name);
    if (place.ok() && !place.value().exists) return FailReason::missing_file;
    return place;
}

void PosixFileHost::entry_added(const Place& place) {
    known_.added(place.directory.identity, place.name);
}

void PosixFileHost::forget(const Place& place) { known_.forget(place.directory.identity); }

FailReason reason_from_errno(int error) {
    // Else a listing that could not be had would pass for a missing name.
    if (error == ENOMEM) throw std::bad_alloc();
    for (const auto& [number, reason] : errno_reasons) {
        if (number == error) return reason;
    }
    return FailReason::other;
}

PosixFileHost::~PosixFileHost() {
    for (const auto& entry : open_) ::close(entry.first);
    for (const auto& entry : held_) {
        if (entry.second.owned) ::close(entry.first);
    }
    for (const ReachedDirectory& reached : reached_) ::close(reached.fd);
}

FileHandle PosixFileHost::keep(int fd, OpenFile file) {
    open_[fd] = std::move(file);
    return FileHandle{fd};
}

int PosixFileHost::hold_directory(Place& place) {
    const bool owned = place.directory.owned.release() >= 0;
    HeldDirectory& held = held_[place.directory.fd];
    held.identity = place.directory.identity;
    held.owned = held.owned || owned;
    return place.directory.fd;
}

bool PosixFileHost::has_open(std::uint64_t device_id, std::uint64_t inode) const {
    return std::any_of(open_.begin(), open_.end(), [&](const auto& entry) {
        return !entry.second.device && entry.second.device_id == device_id && entry.second.inode == inode;
    });
}

FileIdentity PosixFileHost::held_identity(platform::DirectoryHandle directory) const {
    auto entry = held_.find(static_cast<int>(directory));
    return entry == held_.end() ? FileIdentity{} : entry->second.identity;
}

bool PosixFileHost::holds_lock_on(std::uint64_t device_id, std::uint64_t inode) const {
    auto same_file = [&](const auto& entry) {
        return entry.second.locked && entry.second.device_id == device_id &&
               entry.second.inode == inode;
    };
    return std::any_of(open_.begin(), open_.end(), same_file);
}

char PosixFileHost::current_drive() { return 'C'; }

Result<std::string> PosixFileHost::current_directory(char drive) {
    if (drive != 'C') return FailReason::other_drive;
    // The program never changes its directory: the one it started in stays
    // its current directory, even where someone renames it meanwhile.
    if (current_) return *current_;
    std::string path(PATH_MAX, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) return last_reason();
        path.resize(path.size() * 2);
    }
    path.resize(path.find('\0'));
    current_ = path;
    return path;
}

std::size_t PosixFileHost::path_limit() { return PATH_MAX - 1; }

std::size_t PosixFileHost::component_limit() { return NAME_MAX; }

Status PosixFileHost::find_files(const HostName& pattern) {
    Walk walk(*this);
    return platform::search_files(known_, walk, pattern);
}

Result<FileHandle> PosixFileHost::finish_open(int fd_number, OpenMode mode, Place& place) {
    Fd fd(fd_number);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_reason();
    if (S_ISDIR(info.st_mode)) return FailReason::refused;
    OpenFile file{!S_ISREG(info.st_mode), false, info.st_dev, info.st_ino, -1, {}};
    if (mode == OpenMode::write && S_ISREG(info.st_mode) && read_only(info)) return FailReason::refused;
    // A file being written may be read meanwhile, and the other way round.
    if (take_exclusive_lock(fd.get())) {
        file.locked = true;
    } else if (!holds_lock_on(file.device_id, file.inode)) {
        return platform::Failure{FailReason::locked, EWOULDBLOCK};
    }
    if (!clear_nonblocking(fd.get())) return last_reason();
    if (!file.device) {
        file.directory = hold_directory(place);
        file.name = place.name;
    }
    return keep(fd.release(), std::move(file));
}

Result<FileHandle> PosixFileHost::open_file(const HostName& name, OpenMode mode) {
    auto place = locate_existing(name);
    if (!place.ok()) return place.reason();
    // Not blocking, so that a FIFO without a partner does not hang the open.
    int flags = (mode == OpenMode::read ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(place.value().directory.fd, place.value().name.c_str(), flags);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) forget(place.value());  // gone since it was looked up
        return reason_from_errno(error);
    }
    return finish_open(fd, mode, place.value());
}

Result<FileHandle> PosixFileHost::create_file(const HostName& name) {
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    int fd = ::openat(place.value().directory.fd, place.value().name.c_str(),
                      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) forget(place.value());
        return reason_from_errno(error);
    }
    entry_added(place.value());
    return finish_open(fd, OpenMode::write, place.value());
}

namespace {

// The work file's entry opened for reading and writing, made where it is
// missing; nothing where it appeared or went meanwhile, for another try.
Result<std::optional<Fd>> open_work_entry(int directory, const std::string& name, bool exists) {
    int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!exists) flags |= O_CREAT | O_EXCL;
    Fd fd(::openat(directory, name.c_str(), flags, 0600));
    if (fd.get() >= 0) return std::optional<Fd>(std::move(fd));
    int error = errno;
    if (error == EEXIST || error == ENOENT) return std::optional<Fd>();
    if (error == ELOOP) return FailReason::exists;  // a symbolic link
    if (error == EACCES || error == EPERM) {
        // Not allowed to make it: the directory refuses.
        if (!exists) return platform::Failure{FailReason::refused, error};
        return refused_work_file_reason(directory, name, error);
    }
    return reason_from_errno(error);
}

// Whether the entry still leads to the file opened: a finishing run may have
// renamed it away between the look-up and the open.
bool still_named(int directory, const std::string& name, const struct stat& opened) {
    struct stat named {};
    return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Makes the open file an empty, private, marked work file. A file of one
// byte or more is the user's, unless a run that was stopped left it: it
// carries the mark, and no run holds its lock.
Status clear_for_work(int fd, const struct stat& info) {
    bool stopped_run = info.st_size > 0 && !read_only(info) && carries_work_file_mark(fd);
    if (info.st_size > 0 && !stopped_run) return FailReason::exists;
    if (read_only(info)) return FailReason::refused;
    if (!clear_nonblocking(fd)) return last_reason();
    if (stopped_run && ::ftruncate(fd, 0) != 0) return last_reason();
    if (Status made = keep_private(fd, info); !made.ok()) return made.reason();
    mark_work_file(fd);
    return {};
}

// Whether the open file may be the work file: the user's own ordinary file,
// not open on this host already (`open_here`) nor the screen's, and locked
// by no other run; its lock is taken.
Status usable_as_work_file(int fd, const struct stat& info, bool open_here) {
    if (info.st_uid != ::geteuid() || !S_ISREG(info.st_mode)) return FailReason::exists;
    // Another name of the file being converted, or where the screen goes:
    // written as the work file, it would be lost or mixed.
    if (open_here || is_standard_output(info)) return FailReason::already_open;
    if (!take_exclusive_lock(fd)) return platform::Failure{FailReason::locked, EWOULDBLOCK};
    return {};
}

}  // namespace

Result<platform::OpenedWorkFile> PosixFileHost::open_work_file(const HostName& name) {
    // A run that finishes renames its work file away and then lets go of the
    // lock; a run that opened the old file meanwhile finds the name gone and
    // starts again on what the name names now.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto located = locate(name);
        if (!located.ok()) return located.reason();
        Place& place = located.value();
        int directory = place.directory.fd;
        auto opened = open_work_entry(directory, place.name, place.exists);
        if (!opened.ok()) return opened.failure();
        if (!opened.value()) {
            forget(place);
            continue;
        }
        Fd fd = std::move(*opened.value());
        bool created = !place.exists;
        if (created) entry_added(place);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return last_reason();
        bool open_here = has_open(info.st_dev, info.st_ino);
        if (Status usable = usable_as_work_file(fd.get(), info, open_here); !usable.ok()) return usable.failure();
        if (!still_named(directory, place.name, info)) {
            forget(place);
            continue;
        }
        if (Status cleared = clear_for_work(fd.get(), info); !cleared.ok()) return cleared.failure();
        OpenFile file{false, true, info.st_dev, info.st_ino, hold_directory(place), place.name};
        return platform::OpenedWorkFile{keep(fd.release(), std::move(file)), created};
    }
    return FailReason::locked;
}

Result<FileHandle> PosixFileHost::open_standard_stream(StandardStream stream) {
    int fd = ::fcntl(stream == StandardStream::input ? 0 : 1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return last_reason();
    return keep(fd, OpenFile{true, false, 0, 0, -1, {}});
}

Result<std::size_t> PosixFileHost::read(FileHandle handle, std::span<char> into) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(handle), into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return last_reason();
    }
}

Result<std::size_t> PosixFileHost::write(FileHandle handle, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::write(static_cast<int>(handle), bytes.data() + written, bytes.size() - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
        } else if (put == 0) {
            break;
        } else if (errno != EINTR) {
            platform::Failure reason = last_reason();
            if (reason.reason == FailReason::disk_full) break;  // a short count says so
            return reason;
        }
    }
    return written;
}

Status PosixFileHost::cut(FileHandle handle) {
    // An empty file is left alone: truncating one that is then written makes
    // some file systems (ext4's replace-by-truncate rule) flush it to disk at
    // the close, which would cost the run its page-cache speed.
    struct stat info {};
    int fd = static_cast<int>(handle);
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) return {};
    if (::ftruncate(fd, 0) != 0) return last_reason();
    return {};
}

Status PosixFileHost::sync(FileHandle handle) {
    if (::fsync(static_cast<int>(handle)) != 0 && errno != EINVAL) return last_reason();
    return {};
}

void PosixFileHost::start_write_back(FileHandle handle, std::uint64_t offset, std::uint64_t length) {
    // Never a wait: that would take the write error that sync must report.
    (void)::sync_file_range(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

Status PosixFileHost::unmark_work_file(FileHandle handle, FileHandle bits_of) {
    int target = static_cast<int>(handle);
    int source = static_cast<int>(bits_of);
    if (Status removed = remove_attribute(target, work_file_mark); !removed.ok()) return removed;
    struct stat wanted {};
    struct stat now {};
    if (::fstat(source, &wanted) != 0 || ::fstat(target, &now) != 0) return last_reason();
    if (Status set = set_bits(target, now, bits_for(wanted, now)); !set.ok()) return set;
    // Last, as it sets the bits too: the owner's write bit may go with it.
    return copy_access_acl(source, target);
}

Status PosixFileHost::close(FileHandle handle) {
    int fd = static_cast<int>(handle);
    open_.erase(fd);
    // Linux releases the descriptor even when close reports a failure.
    if (::close(fd) != 0 && errno != EINTR) return last_reason();
    return {};
}

bool PosixFileHost::is_device(FileHandle handle) {
    auto entry = open_.find(static_cast<int>(handle));
    return entry != open_.end() && entry->second.device;
}

Result<Entry> PosixFileHost::resolve(const HostName& name) {
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    const Place& found = place.value();
    Entry entry{exact_name(platform::path_in(found.directory.path, found.name)), false};
    int dir = found.directory.fd;
    struct stat info {};
    entry.exists = ::fstatat(dir, found.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!entry.exists) {
        if (errno != ENOENT) return last_reason();
        if (found.exists) forget(found);
        return entry;
    }
    // Followed too: a dangling link leads nowhere; anything else is a failure.
    if (::fstatat(dir, found.name.c_str(), &info, 0) != 0 && errno != ENOENT && errno != ELOOP) {
        return last_reason();
    }
    return entry;
}

Result<FileIdentity> PosixFileHost::identify(FileHandle handle) {
    // A descriptor leads to one file for its life: the one its open saw.
    auto kept = open_.find(static_cast<int>(handle));
    if (kept != open_.end() && !kept->second.device) return FileIdentity{kept->second.device_id, kept->second.inode};
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return last_reason();
    return FileIdentity{info.st_dev, info.st_ino};
}

Result<platform::FileState> PosixFileHost::file_state(FileHandle handle) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return last_reason();
    return platform::FileState{FileIdentity{info.st_dev, info.st_ino}, static_cast<std::uint64_t>(info.st_size),
                               static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Status PosixFileHost::copy_attributes(FileHandle from, FileHandle to) {
    int source = static_cast<int>(from);
    int target = static_cast<int>(to);
    // The user's attributes first: setting them needs the write permission
    // that the bits may take away.
    auto wanted_names = user_attributes(source);
    if (!wanted_names.ok()) return wanted_names.reason();
    auto present = user_attributes(target);
    if (!present.ok()) return present.reason();
    for (const std::string& name : present.value()) {
        if (name == work_file_mark) continue;
        if (std::find(wanted_names.value().begin(), wanted_names.value().end(), name) != wanted_names.value().end()) {
            continue;
        }
        if (Status removed = remove_attribute(target, name.c_str()); !removed.ok()) return removed;
    }
    for (const std::string& name : wanted_names.value()) {
        if (name == work_file_mark) continue;
        auto value = attribute_of(source, name.c_str());
        if (!value.ok()) return value.reason();
        if (!value.value()) continue;
        if (::fsetxattr(target, name.c_str(), value.value()->data(), value.value()->size(), 0) != 0) {
            return last_reason();
        }
    }
    struct stat wanted {};
    struct stat now {};
    if (::fstat(source, &wanted) != 0 || ::fstat(target, &now) != 0) return last_reason();
    if (now.st_uid != wanted.st_uid || now.st_gid != wanted.st_gid) {
        // Where the host allows; what it gave is read back.
        if (::fchown(target, wanted.st_uid, wanted.st_gid) != 0 && errno != EPERM) return last_reason();
        if (::fstat(target, &now) != 0) return last_reason();
    }
    // No ACL until the end: one inherited from a directory goes, and the
    // file's own comes with the last bits (unmark_work_file).
    if (Status removed = remove_access_acl(target); !removed.ok()) return removed;
    return set_bits(target, now, bits_for(wanted, now) | S_IWUSR);
}

Status PosixFileHost::make_private(FileHandle handle) {
    int fd = static_cast<int>(handle);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_reason();
    if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) && ::fchown(fd, ::geteuid(), ::getegid()) != 0) {
        return last_reason();
    }
    if (Status made = set_bits(fd, info, 0600); !made.ok()) return made;
    info.st_mode = (info.st_mode & ~static_cast<mode_t>(07777)) | 0600;
    auto names = user_attributes(fd);
    if (!names.ok()) return names.reason();
    for (const std::string& name : names.value()) {
        if (name == work_file_mark) continue;
        if (Status removed = remove_attribute(fd, name.c_str()); !removed.ok()) return removed;
    }
    if (Status made = keep_private(fd, info); !made.ok()) return made;
    mark_work_file(fd);
    return {};
}

Result<std::size_t> PosixFileHost::read_at(FileHandle handle, std::uint64_t offset, std::span<char> into) {
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(handle), into.data(), into.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return last_reason();
    }
}

bool PosixFileHost::is_standard_output_file(FileHandle handle) {
    struct stat info {};
    return ::fstat(static_cast<int>(handle), &info) == 0 && S_ISREG(info.st_mode) && is_standard_output(info);
}

Result<platform::PlaceAt> PosixFileHost::place_of(FileHandle handle) {
    auto entry = open_.find(static_cast<int>(handle));
    if (entry == open_.end() || entry->second.directory < 0) return FailReason::other;
    return platform::PlaceAt{platform::DirectoryHandle{entry->second.directory}, entry->second.name};
}

Result<std::string> PosixFileHost::spelling_in(platform::DirectoryHandle held, std::string_view name) {
    Directory directory{static_cast<int>(held), Fd(), std::string(), held_identity(held), 0};
    struct stat info {};
    if (::fstat(directory.fd, &info) != 0) return last_reason();
    directory.size = static_cast<std::uint64_t>(info.st_size);
    Walk walk(*this, std::move(directory));
    auto entry = platform::entry_named(known_, walk, name);
    if (!entry.ok()) return entry.reason();
    return std::move(entry.value().name);
}

Result<platform::EntryFacts> PosixFileHost::look_at(const platform::PlaceAt& place) {
    int dir = static_cast<int>(place.directory);
    platform::EntryFacts facts;
    struct stat info {};
    if (::fstatat(dir, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return facts;
        return last_reason();
    }
    facts.exists = true;
    facts.link = S_ISLNK(info.st_mode);
    facts.own = FileIdentity{info.st_dev, info.st_ino};
    if (facts.link && ::fstatat(dir, place.name.c_str(), &info, 0) != 0) {
        if (errno == ENOENT || errno == ELOOP) return facts;  // leads nowhere
        return last_reason();
    }
    facts.leads_to = FileIdentity{info.st_dev, info.st_ino};
    facts.ordinary = S_ISREG(info.st_mode);
    facts.read_only = facts.ordinary && read_only(info);
    return facts;
}

Result<bool> PosixFileHost::is_left_work_file(const platform::PlaceAt& place) {
    Fd fd(::openat(static_cast<int>(place.directory), place.name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT || errno == ELOOP ? Result<bool>(false) : Result<bool>(last_reason());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_reason();
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if (has_open(info.st_dev, info.st_ino)) return false;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

Result<FileHandle> PosixFileHost::create_private(const platform::PlaceAt& place) {
    Fd fd(::openat(static_cast<int>(place.directory), place.name.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() < 0) return last_reason();
    known_.added(held_identity(place.directory), place.name);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_reason();
    if (Status made = keep_private(fd.get(), info); !made.ok()) return made.reason();
    mark_work_file(fd.get());
    bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    return keep(fd.release(), OpenFile{false, locked, info.st_dev, info.st_ino,
                                       static_cast<int>(place.directory), place.name});
}


Status PosixFileHost::rename_entry(const platform::PlaceAt& from, const platform::PlaceAt& to,
                                   platform::Replace replace) {
    int from_dir = static_cast<int>(from.directory);
    int to_dir = static_cast<int>(to.directory);
    Status renamed = replace == platform::Replace::never
                         ? rename_without_replacing(from_dir, from.name.c_str(), to_dir, to.name.c_str())
                     : ::renameat(from_dir, from.name.c_str(), to_dir, to.name.c_str()) == 0 ? Status()
                                                                                              : Status(last_reason());
    if (!renamed.ok()) {
        known_.forget(held_identity(from.directory));
        known_.forget(held_identity(to.directory));
        return renamed;
    }
    known_.removed(held_identity(from.directory), from.name);
    known_.added(held_identity(to.directory), to.name);
    return {};
}

Status PosixFileHost::link_entry(const platform::PlaceAt& from, const platform::PlaceAt& to) {
    if (::linkat(static_cast<int>(from.directory), from.name.c_str(), static_cast<int>(to.directory),
                 to.name.c_str(), 0) == 0) {
        known_.added(held_identity(to.directory), to.name);
        return {};
    }
    known_.forget(held_identity(to.directory));
    switch (errno) {
        case EPERM:  // a file system without hard links, or links not allowed to this user
        case EOPNOTSUPP:
        case EMLINK:
        case ENOSYS:
            return FailReason::no_links;
        default:
            return last_reason();
    }
}

Status PosixFileHost::remove_entry(const platform::PlaceAt& place) {
    if (::unlinkat(static_cast<int>(place.directory), place.name.c_str(), 0) != 0) {
        known_.forget(held_identity(place.directory));
        return last_reason();
    }
    known_.removed(held_identity(place.directory), place.name);
    return {};
}

Status PosixFileHost::sync_directory(platform::DirectoryHandle held) {
    if (::fsync(static_cast<int>(held)) == 0 || errno == EINVAL) return {};
    if (errno != EBADF) return last_reason();
    // Held as O_PATH, which can't be flushed.
    Fd directory(::openat(static_cast<int>(held), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        if (::fsync(directory.get()) != 0 && errno != EINVAL) return last_reason();
        return {};
    }
    if (errno != EACCES) return last_reason();
    // One that may be searched but not read can't be opened to be flushed
    // either: its whole file system is, through a file opened in it.
    for (const auto& [fd, file] : open_) {
        if (file.directory != static_cast<int>(held) || file.device) continue;
        if (::syncfs(fd) != 0) return last_reason();
        return {};
    }
    return platform::Failure{FailReason::refused, EACCES};
}

Result<bool> PosixFileHost::same_file_system(FileHandle handle, platform::DirectoryHandle held) {
    // Neither can move to another file system: as they were when opened.
    auto kept = open_.find(static_cast<int>(handle));
    auto place = held_.find(static_cast<int>(held));
    if (kept != open_.end() && !kept->second.device && place != held_.end()) {
        return kept->second.device_id == place->second.identity.device;
    }
    struct stat file {};
    struct stat directory {};
    if (::fstat(static_cast<int>(handle), &file) != 0 ||
        ::fstatat(static_cast<int>(held), "", &directory, AT_EMPTY_PATH) != 0) {
        return last_reason();
    }
    return file.st_dev == directory.st_dev;
}

}  // namespace chrsub::posix
