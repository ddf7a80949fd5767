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
#include <utility>

namespace chrsub::posix {

using platform::CreateMode;
using platform::Entry;
using platform::FailReason;
using platform::FileHandle;
using platform::FileIdentity;
using platform::FoundFile;
using platform::FoundFiles;
using platform::HostName;
using platform::OpenMode;
using platform::Result;
using platform::StandardStream;
using platform::Status;
using platform::exact_name;
using platform::has_wildcard;
using platform::matches_wildcard;
using platform::move_across_file_systems;
using platform::same_name_ignoring_case;
namespace {

constexpr std::array<std::pair<int, FailReason>, 22> errno_reasons{{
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
}};

FailReason last_reason() { return reason_from_errno(errno); }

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

// A directory found on the way along a name.
struct Directory {
    Fd fd;             // O_PATH: good for the *at calls, whatever its permissions
    std::string path;  // the host's own spelling
};

// The entry that a name names in its directory.
struct Place {
    Directory directory;
    std::string name;  // the host's spelling, or the spelling given where none matches
    bool exists = false;
};

std::string join(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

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

// A directory that may be searched but not read: only the spelling given
// can be found in it.
bool unlistable(int error) { return error == EACCES || error == EPERM; }

bool entry_exists(int directory, const std::string& name) {
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The entries whose names equal `component` ignoring case.
Result<std::vector<std::string>> matching_entries(int directory, const std::string& component) {
    std::vector<std::string> matches;
    int error = for_each_entry(directory, [&](std::string_view name) {
        if (same_name_ignoring_case(name, component)) matches.emplace_back(name);
    });
    if (error == 0) return matches;
    if (!unlistable(error)) return reason_from_errno(error);
    matches.clear();
    if (entry_exists(directory, component)) matches.push_back(component);
    return matches;
}

// A directory of a path, opened for the *at calls; one that is missing is a
// missing path.
Result<Fd> open_directory_at(int at, const std::string& path) {
    int fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        FailReason reason = last_reason();
        return reason == FailReason::missing_file ? FailReason::missing_path : reason;
    }
    return Fd(fd);
}

Result<Directory> open_directory(const std::string& path) {
    auto fd = open_directory_at(AT_FDCWD, path);
    if (!fd.ok()) return fd.reason();
    return Directory{std::move(fd.value()), path};
}

// Walks from `base` through `components`, each a directory matched ignoring case.
Result<Directory> walk(const std::string& base, std::span<const std::string> components) {
    auto directory = open_directory(base);
    if (!directory.ok()) return directory;
    Directory here = std::move(directory.value());
    for (const std::string& component : components) {
        auto listed = matching_entries(here.fd.get(), component);
        if (!listed.ok()) return listed.reason();
        std::vector<std::string>& matches = listed.value();
        if (matches.size() > 1) return FailReason::ambiguous;
        if (matches.empty()) return FailReason::missing_path;
        auto fd = open_directory_at(here.fd.get(), matches[0]);
        if (!fd.ok()) return fd.reason();
        here = Directory{std::move(fd.value()), join(here.path, matches[0])};
    }
    return here;
}

// A name with no components is its base itself: split into the directory
// and the entry in it, taken exactly.
Result<Place> locate_exact(const std::string& base) {
    std::size_t slash = base.find_last_of('/');
    std::string parent = slash == 0 ? "/" : base.substr(0, slash);
    std::string name = slash + 1 < base.size() ? base.substr(slash + 1) : std::string(1, '.');
    auto directory = open_directory(parent);
    if (!directory.ok()) return directory.reason();
    bool exists = entry_exists(directory.value().fd.get(), name);
    return Place{std::move(directory.value()), std::move(name), exists};
}

Result<Place> locate(const HostName& name) {
    if (name.components.empty()) return locate_exact(name.base);
    std::span<const std::string> components(name.components);
    auto directory = walk(name.base, components.first(components.size() - 1));
    if (!directory.ok()) return directory.reason();
    const std::string& last = components.back();
    Place place{std::move(directory.value()), last, false};
    if (last.empty()) {
        place.name.assign(1, '.');  // the name ended in a separator: the directory itself
        place.exists = true;
        return place;
    }
    auto listed = matching_entries(place.directory.fd.get(), last);
    if (!listed.ok()) return listed.reason();
    std::vector<std::string>& matches = listed.value();
    if (matches.size() > 1) return FailReason::ambiguous;
    if (matches.size() == 1) {
        place.name = std::move(matches[0]);
        place.exists = true;
    }
    return place;
}

Result<Place> locate_existing(const HostName& name) {
    auto place = locate(name);
    if (place.ok() && !place.value().exists) return FailReason::missing_file;
    return place;
}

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

// Why the work file could not be opened for reading and writing.
FailReason refused_work_file_reason(int directory, const std::string& name) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return last_reason();
    if (info.st_uid != ::geteuid()) return FailReason::exists;
    Fd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return FailReason::locked;
    }
    if (info.st_size > 0) return FailReason::exists;
    return FailReason::refused;
}

}  // namespace

FailReason reason_from_errno(int error) {
    for (const auto& [number, reason] : errno_reasons) {
        if (number == error) return reason;
    }
    return FailReason::other;
}

PosixFileHost::~PosixFileHost() {
    for (const auto& entry : open_) ::close(entry.first);
}

FileHandle PosixFileHost::keep(int fd, const OpenFile& file) {
    open_[fd] = file;
    return FileHandle{fd};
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
    std::string path(PATH_MAX, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) return last_reason();
        path.resize(path.size() * 2);
    }
    path.resize(path.find('\0'));
    return path;
}

std::size_t PosixFileHost::path_limit() { return PATH_MAX - 1; }

std::size_t PosixFileHost::component_limit() { return NAME_MAX; }

Result<FoundFiles> PosixFileHost::find_files(const HostName& pattern) {
    if (pattern.components.empty() || pattern.components.back().empty()) {
        return FailReason::missing_file;
    }
    std::span<const std::string> components(pattern.components);
    auto directory = walk(pattern.base, components.first(components.size() - 1));
    if (!directory.ok()) return directory.reason();
    int dir = directory.value().fd.get();
    const std::string& last = components.back();
    bool wildcard = has_wildcard(last);

    FoundFiles found{directory.value().path, {}};
    int entries_named = 0;
    auto consider = [&](std::string_view name) {
        if (wildcard ? !matches_wildcard(last, name) : !same_name_ignoring_case(last, name)) return;
        ++entries_named;
        if (name.front() == '.') return;  // hidden
        struct stat info {};
        std::string entry(name);
        if (::fstatat(dir, entry.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return;
        found.files.push_back({std::move(entry), read_only(info)});
    };
    if (int error = for_each_entry(dir, consider); error != 0) {
        if (!unlistable(error)) return reason_from_errno(error);
        if (wildcard) return FailReason::refused;
        found.files.clear();
        entries_named = 0;
        if (entry_exists(dir, last)) consider(last);
    }
    if (!wildcard && entries_named > 1) return FailReason::ambiguous;
    if (found.files.empty()) return FailReason::missing_file;
    std::sort(found.files.begin(), found.files.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    return found;
}

Result<FileHandle> PosixFileHost::finish_open(int fd_number, OpenMode mode) {
    Fd fd(fd_number);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_reason();
    if (S_ISDIR(info.st_mode)) return FailReason::refused;
    OpenFile file{!S_ISREG(info.st_mode), false, info.st_dev, info.st_ino};
    if (mode == OpenMode::write && S_ISREG(info.st_mode) && read_only(info)) return FailReason::refused;
    // A file being written may be read meanwhile, and the other way round.
    if (take_exclusive_lock(fd.get())) {
        file.locked = true;
    } else if (!holds_lock_on(file.device_id, file.inode)) {
        return FailReason::locked;
    }
    if (!clear_nonblocking(fd.get())) return last_reason();
    return keep(fd.release(), file);
}

Result<FileHandle> PosixFileHost::open_file(const HostName& name, OpenMode mode) {
    auto place = locate_existing(name);
    if (!place.ok()) return place.reason();
    // Not blocking, so that a FIFO without a partner does not hang the open.
    int flags = (mode == OpenMode::read ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(place.value().directory.fd.get(), place.value().name.c_str(), flags);
    if (fd < 0) return last_reason();
    return finish_open(fd, mode);
}

Result<FileHandle> PosixFileHost::create_file(const HostName& name, CreateMode mode) {
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    mode_t permissions = 0666;
    if (mode == CreateMode::new_private) {
        if (place.value().exists) return FailReason::exists;
        flags |= O_EXCL | O_NOFOLLOW;
        permissions = 0600;
    }
    int fd = ::openat(place.value().directory.fd.get(), place.value().name.c_str(), flags,
                      permissions);
    if (fd < 0) return last_reason();
    return finish_open(fd, OpenMode::write);
}

Result<FileHandle> PosixFileHost::open_work_file(const HostName& name) {
    // A run that finishes renames its work file away and then lets go of the
    // lock; a run that opened the old file meanwhile finds the name gone and
    // starts again on what the name names now.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto place = locate(name);
        if (!place.ok()) return place.reason();
        int dir = place.value().directory.fd.get();
        const char* entry = place.value().name.c_str();

        int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (!place.value().exists) flags |= O_CREAT | O_EXCL;
        Fd fd(::openat(dir, entry, flags, 0600));
        if (fd.get() < 0) {
            int error = errno;
            if (error == EEXIST || error == ENOENT) continue;  // appeared or went meanwhile
            if (error == ELOOP) return FailReason::exists;      // a symbolic link
            if (error == EACCES || error == EPERM) {
                // Not allowed to make it: the directory refuses.
                if (!place.value().exists) return FailReason::refused;
                return refused_work_file_reason(dir, entry);
            }
            return reason_from_errno(error);
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return last_reason();
        if (info.st_uid != ::geteuid() || !S_ISREG(info.st_mode)) return FailReason::exists;
        if (!take_exclusive_lock(fd.get()) && !holds_lock_on(info.st_dev, info.st_ino)) {
            return FailReason::locked;
        }
        struct stat named {};
        if (::fstatat(dir, entry, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != info.st_dev || named.st_ino != info.st_ino) {
            continue;
        }
        // A file of one byte or more is the user's, unless a run that was
        // stopped left it: it carries the mark, and no run holds its lock.
        bool stopped_run = info.st_size > 0 && !read_only(info) && carries_work_file_mark(fd.get());
        if (info.st_size > 0 && !stopped_run) return FailReason::exists;
        if (read_only(info)) return FailReason::refused;
        if (!clear_nonblocking(fd.get())) return last_reason();
        if (stopped_run && ::ftruncate(fd.get(), 0) != 0) return last_reason();
        mark_work_file(fd.get());
        return keep(fd.release(), OpenFile{false, true, info.st_dev, info.st_ino});
    }
    return FailReason::locked;
}

Result<FileHandle> PosixFileHost::open_standard_stream(StandardStream stream) {
    int fd = ::fcntl(stream == StandardStream::input ? 0 : 1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return last_reason();
    return keep(fd, OpenFile{true, false, 0, 0});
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
            FailReason reason = last_reason();
            if (reason == FailReason::disk_full) break;  // a short count says so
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

Status PosixFileHost::unmark_work_file(FileHandle handle) {
    if (::fremovexattr(static_cast<int>(handle), work_file_mark) == 0) return {};
    if (errno == ENODATA || errno == ENOTSUP) return {};
    return last_reason();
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

// Bytes pass unchanged through descriptors already; the terminal's modes
// stay the console's business.
Status PosixFileHost::set_raw(FileHandle) { return {}; }

Status PosixFileHost::remove_file(const HostName& name) {
    auto place = locate_existing(name);
    if (!place.ok()) return place.reason();
    if (::unlinkat(place.value().directory.fd.get(), place.value().name.c_str(), 0) != 0) {
        return last_reason();
    }
    return {};
}

namespace {

// For file systems without an atomic no-replace rename: a hard link can't
// replace either. Where there are no hard links, the check that the caller
// made just before has to do.
Status rename_by_link(const Place& from, const Place& to) {
    int from_dir = from.directory.fd.get();
    int to_dir = to.directory.fd.get();
    if (::linkat(from_dir, from.name.c_str(), to_dir, to.name.c_str(), 0) == 0) {
        if (::unlinkat(from_dir, from.name.c_str(), 0) == 0) return {};
        FailReason reason = last_reason();
        ::unlinkat(to_dir, to.name.c_str(), 0);
        return reason;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return last_reason();
    if (::renameat(from_dir, from.name.c_str(), to_dir, to.name.c_str()) != 0) return last_reason();
    return {};
}

}  // namespace

Status PosixFileHost::rename_file(const HostName& from, const HostName& to) {
    auto source = locate_existing(from);
    if (!source.ok()) return source.reason();
    auto target = locate(to);
    if (!target.ok()) return target.reason();
    if (target.value().exists) return FailReason::exists;
    const Place& a = source.value();
    const Place& b = target.value();
    if (::renameat2(a.directory.fd.get(), a.name.c_str(), b.directory.fd.get(), b.name.c_str(),
                    RENAME_NOREPLACE) == 0) {
        return {};
    }
    switch (errno) {
        case EXDEV:
            return move_across_file_systems(*this, from, to);
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP:
            return rename_by_link(a, b);
        default:
            return last_reason();
    }
}

Result<Entry> PosixFileHost::resolve(const HostName& name) {
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    const Place& found = place.value();
    Entry entry{exact_name(join(found.directory.path, found.name)), false, false, false, {}};
    int dir = found.directory.fd.get();
    struct stat info {};
    entry.exists = ::fstatat(dir, found.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!entry.exists) {
        if (errno != ENOENT) return last_reason();
        return entry;
    }
    if (::fstatat(dir, found.name.c_str(), &info, 0) == 0) {
        entry.identity = FileIdentity{info.st_dev, info.st_ino};
        entry.ordinary = S_ISREG(info.st_mode) && found.name.front() != '.';
        entry.read_only = entry.ordinary && read_only(info);
    } else if (errno != ENOENT && errno != ELOOP) {
        return last_reason();  // a dangling link leads nowhere; anything else is a failure
    }
    return entry;
}

Result<FileIdentity> PosixFileHost::identify(FileHandle handle) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return last_reason();
    return FileIdentity{info.st_dev, info.st_ino};
}

Status PosixFileHost::copy_attributes(FileHandle from, FileHandle to) {
    int target = static_cast<int>(to);
    struct stat wanted {};
    struct stat now {};
    if (::fstat(static_cast<int>(from), &wanted) != 0 || ::fstat(target, &now) != 0) {
        return last_reason();
    }
    bool owner_kept = (now.st_uid == wanted.st_uid && now.st_gid == wanted.st_gid) ||
                      ::fchown(target, wanted.st_uid, wanted.st_gid) == 0;
    mode_t mode = wanted.st_mode & 07777;
    if (!owner_kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (::fchmod(target, mode) != 0) return last_reason();
    return {};
}

Status PosixFileHost::link_file(const HostName& from, const HostName& to) {
    auto source = locate_existing(from);
    if (!source.ok()) return source.reason();
    auto target = locate(to);
    if (!target.ok()) return target.reason();
    if (target.value().exists) return FailReason::exists;
    if (::linkat(source.value().directory.fd.get(), source.value().name.c_str(),
                 target.value().directory.fd.get(), target.value().name.c_str(), 0) == 0) {
        return {};
    }
    switch (errno) {
        case EPERM:       // a file system without hard links, or links not allowed to this user
        case EOPNOTSUPP:
        case EMLINK:
        case ENOSYS:
            return FailReason::no_links;
        default:
            return last_reason();
    }
}

Status PosixFileHost::replace_file(const HostName& from, const HostName& to) {
    auto source = locate_existing(from);
    if (!source.ok()) return source.reason();
    auto target = locate(to);
    if (!target.ok()) return target.reason();
    if (::renameat(source.value().directory.fd.get(), source.value().name.c_str(),
                   target.value().directory.fd.get(), target.value().name.c_str()) != 0) {
        return last_reason();
    }
    return {};
}

Status PosixFileHost::sync_directory(const HostName& entry) {
    auto place = locate(entry);
    if (!place.ok()) return place.reason();
    // The O_PATH descriptor of the walk can't be flushed.
    Fd directory(::openat(place.value().directory.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return last_reason();
    if (::fsync(directory.get()) != 0 && errno != EINVAL) return last_reason();
    return {};
}

Result<bool> PosixFileHost::same_file_system(FileHandle handle, const HostName& entry) {
    auto place = locate(entry);
    if (!place.ok()) return place.reason();
    struct stat file {};
    struct stat directory {};
    if (::fstat(static_cast<int>(handle), &file) != 0 ||
        ::fstatat(place.value().directory.fd.get(), "", &directory, AT_EMPTY_PATH) != 0) {
        return last_reason();
    }
    return file.st_dev == directory.st_dev;
}

}  // namespace chrsub::posix
