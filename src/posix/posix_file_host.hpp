// The file services on a POSIX host. Drive C: is "/"; each component after
// the part of a name taken exactly is matched against the directory's entries
// ignoring case (two matches: ambiguous). Every opened file holds an
// exclusive flock() lock while open, which another process sees. The work
// file's mark is the extended attribute "user.chrsub.work-file".
//
// The host keeps what it learns of each directory's names for as long as it
// lives (platform::KnownEntries, which says what that means for changes made
// from outside meanwhile): one run lists a directory at most once, and a
// large directory not at all where probing the case spellings of the names
// looked up costs less than listing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_host.hpp"
#include "platform/known_entries.hpp"

namespace chrsub::posix {

class PosixFileHost final : public platform::FileHost {
public:
    PosixFileHost() = default;
    // For tests: the look-ups weigh this many probes against one listing in
    // every directory (0: they always list), instead of reckoning it from the
    // directory's size.
    explicit PosixFileHost(std::size_t probes_per_listing) : probes_per_listing_(probes_per_listing) {}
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
    platform::Status find_files(const platform::HostName& pattern) override;
    platform::Result<platform::Entry> resolve(const platform::HostName& name) override;
    platform::Result<platform::FileHandle> open_file(const platform::HostName& name,
                                                     platform::OpenMode mode) override;
    platform::Result<platform::FileHandle> create_file(const platform::HostName& name) override;
    platform::Result<platform::OpenedWorkFile> open_work_file(const platform::HostName& name) override;
    platform::Result<platform::FileHandle> open_standard_stream(platform::StandardStream stream) override;
    platform::Result<std::size_t> read(platform::FileHandle handle, std::span<char> into) override;
    platform::Result<std::size_t> write(platform::FileHandle handle,
                                        std::string_view bytes) override;
    platform::Status cut(platform::FileHandle handle) override;
    platform::Status sync(platform::FileHandle handle) override;
    void start_write_back(platform::FileHandle handle, std::uint64_t offset, std::uint64_t length) override;
    platform::Status unmark_work_file(platform::FileHandle handle, platform::FileHandle bits_of) override;
    platform::Result<platform::FileIdentity> identify(platform::FileHandle handle) override;
    platform::Result<platform::FileState> file_state(platform::FileHandle handle) override;
    platform::Status copy_attributes(platform::FileHandle from, platform::FileHandle to) override;
    platform::Status make_private(platform::FileHandle handle) override;
    platform::Result<std::size_t> read_at(platform::FileHandle handle, std::uint64_t offset,
                                          std::span<char> into) override;
    bool is_standard_output_file(platform::FileHandle handle) override;
    platform::Status close(platform::FileHandle handle) override;
    bool is_device(platform::FileHandle handle) override;
    platform::Result<platform::PlaceAt> place_of(platform::FileHandle handle) override;
    platform::Result<std::string> spelling_in(platform::DirectoryHandle directory,
                                              std::string_view name) override;
    platform::Result<platform::EntryFacts> look_at(const platform::PlaceAt& place) override;
    platform::Result<bool> is_left_work_file(const platform::PlaceAt& place) override;
    platform::Result<platform::FileHandle> create_private(const platform::PlaceAt& place) override;
    platform::Status rename_entry(const platform::PlaceAt& from, const platform::PlaceAt& to,
                                  platform::Replace replace) override;
    platform::Status link_entry(const platform::PlaceAt& from, const platform::PlaceAt& to) override;
    platform::Status remove_entry(const platform::PlaceAt& place) override;
    platform::Status sync_directory(platform::DirectoryHandle directory) override;
    platform::Result<bool> same_file_system(platform::FileHandle handle,
                                            platform::DirectoryHandle directory) override;

    // For tests: how many listings of a directory this host has made.
    std::size_t listings_made() const { return known_.listings(); }

private:
    struct Directory;
    struct Place;
    class Walk;
    struct OpenFile {
        bool device = false;
        bool locked = false;  // holds the file's exclusive lock
        std::uint64_t device_id = 0;
        std::uint64_t inode = 0;
        int directory = -1;   // held: where it was opened
        std::string name;     // the name it was opened under there
    };
    // Takes ownership of an open descriptor.
    platform::FileHandle keep(int fd, OpenFile file);
    // Holds the directory of `place` for the finish: its descriptor, now the
    // host's if it was not already.
    int hold_directory(Place& place);
    // Whether this host has that file open through one of its own handles.
    bool has_open(std::uint64_t device_id, std::uint64_t inode) const;
    // The identity of a held directory, for what is known of its names.
    platform::FileIdentity held_identity(platform::DirectoryHandle directory) const;
    // Whether this host holds the exclusive lock on that file through one of
    // its own handles.
    bool holds_lock_on(std::uint64_t device_id, std::uint64_t inode) const;
    platform::Result<platform::FileHandle> finish_open(int fd, platform::OpenMode mode, Place& place);

    // The look-ups along a name, through what is known of the directories.
    static platform::Result<Directory> open_directory_at(int at, const std::string& path,
                                                         std::string host_path);
    // The directory `path` from `at`, known as `host_path`: opened at its
    // first use and taken from there after, so that a run reaches a directory
    // once and each later step acts in the directory its first step found.
    platform::Result<Directory> reach_directory(int at, const std::string& path, const std::string& host_path);
    platform::Result<Place> locate_exact(const std::string& base);
    platform::Result<Place> locate(const platform::HostName& name);
    platform::Result<Place> locate_existing(const platform::HostName& name);
    // What the host's own steps did to a directory's names, or found there.
    void entry_added(const Place& place);
    void forget(const Place& place);

    std::unordered_map<int, OpenFile> open_;
    struct HeldDirectory {
        platform::FileIdentity identity;
        bool owned = false;  // closed by the host at its end; else one of reached_
    };
    std::unordered_map<int, HeldDirectory> held_;  // directories, by descriptor
    struct ReachedDirectory {
        std::string path;
        int fd = -1;
        platform::FileIdentity identity;
        std::uint64_t size = 0;
    };
    // By the host's path; a run names a few, and a walk the ones on its way.
    std::vector<ReachedDirectory> reached_;
    std::optional<std::string> current_;  // the current directory, as first read
    platform::KnownEntries known_;
    std::optional<std::size_t> probes_per_listing_;
};

// The reason for the errno of a failed system call. ENOMEM has none: the
// host ran out of memory for the call, which is a failed allocation like any
// other, so it throws std::bad_alloc (run-time error 7 at the top).
platform::FailReason reason_from_errno(int error);

}  // namespace chrsub::posix
