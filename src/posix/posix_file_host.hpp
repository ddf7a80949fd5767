// The file services on a POSIX host. Drive C: is "/"; each component after
// the part of a name taken exactly is matched against the directory's entries
// ignoring case (two matches: ambiguous). Every opened file holds an
// exclusive flock() lock while open, which another process sees. The work
// file's mark is the extended attribute "user.chrsub.work-file".
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/file_host.hpp"

namespace chrsub::platform {

class PosixFileHost final : public FileHost {
public:
    PosixFileHost() = default;
    PosixFileHost(const PosixFileHost&) = delete;
    PosixFileHost& operator=(const PosixFileHost&) = delete;
    // Releases the handles still open and the locks kept, writing nothing:
    // the channels have written their blocks before, or the program is
    // ending without them.
    ~PosixFileHost() override;

    char current_drive() override;
    Result<std::string> current_directory(char drive) override;
    std::size_t path_limit() override;
    std::size_t component_limit() override;
    Result<FoundFiles> find_files(const HostName& pattern) override;
    Result<Entry> resolve(const HostName& name) override;
    Result<FileHandle> open_file(const HostName& name, OpenMode mode) override;
    Result<FileHandle> create_file(const HostName& name, CreateMode mode) override;
    Result<FileHandle> open_work_file(const HostName& name) override;
    Result<FileHandle> open_standard_stream(StandardStream stream) override;
    Result<std::size_t> read(FileHandle handle, std::span<char> into) override;
    Result<std::size_t> write(FileHandle handle, std::string_view bytes) override;
    Status cut(FileHandle handle) override;
    Status sync(FileHandle handle) override;
    Status unmark_work_file(FileHandle handle) override;
    Result<FileIdentity> identify(FileHandle handle) override;
    Status copy_attributes(FileHandle from, FileHandle to) override;
    Status close(FileHandle handle) override;
    bool is_device(FileHandle handle) override;
    Status set_raw(FileHandle handle) override;
    Status remove_file(const HostName& name) override;
    Status rename_file(const HostName& from, const HostName& to) override;
    Status link_file(const HostName& from, const HostName& to) override;
    Status replace_file(const HostName& from, const HostName& to) override;
    Status sync_directory(const HostName& entry) override;
    Result<bool> same_file_system(FileHandle handle, const HostName& entry) override;

private:
    struct OpenFile {
        bool device = false;
        bool locked = false;  // holds the file's exclusive lock
        std::uint64_t device_id = 0;
        std::uint64_t inode = 0;
    };
    // Takes ownership of an open descriptor.
    FileHandle keep(int fd, const OpenFile& file);
    // Whether this host holds the exclusive lock on that file through one of
    // its own handles.
    bool holds_lock_on(std::uint64_t device_id, std::uint64_t inode) const;
    Result<FileHandle> finish_open(int fd, OpenMode mode);

    std::unordered_map<int, OpenFile> open_;
};

// The reason for the errno of a failed system call.
FailReason reason_from_errno(int error);

}  // namespace chrsub::platform
