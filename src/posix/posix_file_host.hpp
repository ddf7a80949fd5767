// The file services on a POSIX host. Drive C: is "/"; each component after
// the part of a name taken exactly is matched against the directory's entries
// ignoring case (two matches: ambiguous). Every opened file holds an
// exclusive flock() lock while open, which another process sees. The work
// file's mark is the extended attribute "user.chrsub.work-file".
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/file_host.hpp"

namespace chrsub::posix {

class PosixFileHost final : public platform::FileHost {
public:
    PosixFileHost() = default;
    PosixFileHost(const PosixFileHost&) = delete;
    PosixFileHost& operator=(const PosixFileHost&) = delete;
    // Releases the handles still open and the locks kept, writing nothing:
    // the channels have written their blocks before, or the program is
    // ending without them.
    ~PosixFileHost() override;

    char current_drive() override;
    platform::Result<std::string> current_directory(char drive) override;
    std::size_t path_limit() override;
    std::size_t component_limit() override;
    platform::Result<platform::FoundFiles> find_files(const platform::HostName& pattern) override;
    platform::Result<platform::Entry> resolve(const platform::HostName& name) override;
    platform::Result<platform::FileHandle> open_file(const platform::HostName& name,
                                                     platform::OpenMode mode) override;
    platform::Result<platform::FileHandle> create_file(const platform::HostName& name,
                                                       platform::CreateMode mode) override;
    platform::Result<platform::FileHandle> open_work_file(const platform::HostName& name) override;
    platform::Result<platform::FileHandle> open_standard_stream(platform::StandardStream stream) override;
    platform::Result<std::size_t> read(platform::FileHandle handle, std::span<char> into) override;
    platform::Result<std::size_t> write(platform::FileHandle handle,
                                        std::string_view bytes) override;
    platform::Status cut(platform::FileHandle handle) override;
    platform::Status sync(platform::FileHandle handle) override;
    platform::Status unmark_work_file(platform::FileHandle handle) override;
    platform::Result<platform::FileIdentity> identify(platform::FileHandle handle) override;
    platform::Status copy_attributes(platform::FileHandle from, platform::FileHandle to) override;
    platform::Status close(platform::FileHandle handle) override;
    bool is_device(platform::FileHandle handle) override;
    platform::Status set_raw(platform::FileHandle handle) override;
    platform::Status remove_file(const platform::HostName& name) override;
    platform::Status rename_file(const platform::HostName& from,
                                 const platform::HostName& to) override;
    platform::Status link_file(const platform::HostName& from,
                               const platform::HostName& to) override;
    platform::Status replace_file(const platform::HostName& from,
                                  const platform::HostName& to) override;
    platform::Status sync_directory(const platform::HostName& entry) override;
    platform::Result<bool> same_file_system(platform::FileHandle handle,
                                            const platform::HostName& entry) override;

private:
    struct OpenFile {
        bool device = false;
        bool locked = false;  // holds the file's exclusive lock
        std::uint64_t device_id = 0;
        std::uint64_t inode = 0;
    };
    // Takes ownership of an open descriptor.
    platform::FileHandle keep(int fd, const OpenFile& file);
    // Whether this host holds the exclusive lock on that file through one of
    // its own handles.
    bool holds_lock_on(std::uint64_t device_id, std::uint64_t inode) const;
    platform::Result<platform::FileHandle> finish_open(int fd, platform::OpenMode mode);

    std::unordered_map<int, OpenFile> open_;
};

// The reason for the errno of a failed system call.
platform::FailReason reason_from_errno(int error);

}  // namespace chrsub::posix
