// A file host for tests: an in-memory tree of directories and files with the
// host's rules (names matched ignoring case, ambiguity refused, hidden and
// system files, read-only files, locks), file systems of limited space, and
// failures on demand: any service can be told to fail with any reason. Its
// look-ups go through platform::KnownEntries as a real host's do, so a test
// that changes the disk between two services is a change from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_host.hpp"
#include "platform/known_entries.hpp"

namespace chrsub::testing {

enum class FileService {
    current_directory,
    find_files,
    resolve,
    open_file,
    create_file,
    open_work_file,
    open_standard_stream,
    read,
    write,
    cut,
    sync,
    unmark_work_file,
    identify,
    close,
    copy_attributes,
    sync_directory,
    same_file_system,
    file_state,
    make_private,
    read_at,
    place_of,
    spelling_in,
    look_at,
    is_left_work_file,
    create_private,
    rename_entry,
    link_entry,
    remove_entry,
    // Not services, but the look-ups' own reading of a directory.
    list_directory,
    probe_entry,
};

// How a test's file is made.
struct FakeFile {
    unsigned mode = 0644;        // the owner write bit (0200) clear: read-only
    bool system = false;         // neither a regular file nor a directory (a FIFO...)
    bool device = false;         // opens as a character device
    bool symbolic_link = false;  // a link to a file: followed, but never a work file
    bool foreign = false;        // another user's
    bool locked = false;         // another program holds it locked
    bool work_file_mark = false; // carries the mark of a work file
};

class FakeFileHost : public platform::FileHost {
public:
    // The root "/" with an empty directory "/work", the current directory.
    FakeFileHost();
    ~FakeFileHost() override;

    // --- the disk, as a test makes it (exact host paths, "/work/a.txt") ---
    // Makes the file (and missing directories on the way).
    void add_file(std::string_view path, std::string_view content = {}, const FakeFile& kind = {});
    void add_directory(std::string_view path);
    // Gives the file `existing` a second name `path`, as a hard link does.
    void add_link(std::string_view existing, std::string_view path);
    // Takes the entry away, as another program would.
    void remove(std::string_view path);
    // Makes the directory the start of another file system with room for
    // `space` bytes.
    void mount(std::string_view path, std::size_t space);
    // The file system of "/" has room for `bytes` more bytes.
    void set_space(std::size_t bytes);
    // The current directory; nothing: the host can't tell it.
    std::optional<std::string> current = "/work";
    std::size_t max_handles = 32;
    std::size_t path_limit_bytes = 4095;
    // A read gives at most this many bytes (the host may give fewer than asked).
    std::size_t read_limit = std::numeric_limits<std::size_t>::max();
    // Whether the owner and group of a file may be changed (as for root).
    bool may_change_owner = false;
    // Whether the file systems make second links to a file.
    bool hard_links = true;
    // Whether the file systems keep extended attributes: without them no
    // file is marked as a work file, and a mark that a test gave is not seen.
    bool extended_attributes = true;
    // How many probes the look-ups weigh against one listing of a directory
    // (0: they always list).
    std::size_t probes_per_listing = 64;
    std::string standard_input;
    std::string standard_output;

    // Makes the service fail with `reason` once `after` further calls of it
    // have succeeded, `times` times in a row (-1: for ever).
    void fail(FileService service, platform::FailReason reason, int after = 0, int times = 1);

    // --- what is on the disk ---
    bool exists(std::string_view path) const;
    std::optional<std::string> content(std::string_view path) const;
    // The names in a directory, in byte order.
    std::vector<std::string> names(std::string_view directory) const;
    unsigned mode(std::string_view path) const;
    bool foreign(std::string_view path) const;
    bool work_file_mark(std::string_view path) const;
    // Changes the file's content as another program would (a new
    // modification time).
    void change(std::string_view path, std::string_view content);
    std::size_t open_handles() const { return handles_.size(); }
    // How many listings of a directory the look-ups have made.
    std::size_t listings() const { return known_.listings(); }
    // Each call of read, write, cut, sync, start_write_back and close, as
    // "write 65536", "write back 0 8388608" etc.
    std::vector<std::string> data_calls;
    // Each change of names, attributes or what is on the storage, in order:
    // "remove /work/R.OLD", "link /work/R.TXT /work/R.OLD", "replace /work/temp
    // /work/R.TXT" (a rename that may replace), "rename a b", "create a",
    // "attributes /work/temp", "sync /work/temp", "sync directory /work",
    // "unmark /work/temp", "private /work/temp" (handles by the path of the
    // name they have now).
    std::vector<std::string> effects;

    char current_drive() override { return 'C'; }
    platform::Result<std::string> current_directory(char drive) override;
    std::size_t path_limit() override { return path_limit_bytes; }
    std::size_t component_limit() override { return 255; }
    platform::Status find_files(const platform::HostName& pattern) override;
    platform::Result<platform::Entry> resolve(const platform::HostName& name) override;
    platform::Result<platform::FileHandle> open_file(const platform::HostName& name,
                                                     platform::OpenMode mode) override;
    platform::Result<platform::FileHandle> create_file(const platform::HostName& name) override;
    platform::Result<platform::OpenedWorkFile> open_work_file(const platform::HostName& name) override;
    platform::Result<platform::FileHandle> open_standard_stream(
        platform::StandardStream stream) override;
    platform::Result<std::size_t> read(platform::FileHandle handle, std::span<char> into) override;
    platform::Result<std::size_t> write(platform::FileHandle handle, std::string_view bytes) override;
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
    // The file that standard output or standard error writes to, if a disk file.
    std::optional<std::string> standard_output_file;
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

    struct Node;

private:
    struct Place;
    struct Handle;
    class Walk;
    struct Held {
        std::shared_ptr<Node> directory;
        std::string path;  // as it was when it was held
    };
    struct PlannedFailure {
        FileService service;
        platform::FailReason reason;
        int after;
        int times;
    };

    platform::Status planned_failure(FileService service);
    platform::Result<Place> locate(const platform::HostName& name);
    void entry_added(const Place& place);
    std::shared_ptr<Node> node_at(std::string_view path) const;
    std::shared_ptr<Node> make_directories(std::string_view path);
    platform::Result<platform::FileHandle> open_node(const std::shared_ptr<Node>& node,
                                                     platform::OpenMode mode, const Place& place);
    int hold(const std::shared_ptr<Node>& directory, std::string path);
    const Held* held(platform::DirectoryHandle directory) const;
    // The path of a held directory's entry, for the effects.
    std::string path_of(const platform::PlaceAt& place) const;
    std::string path_of(const Handle& handle) const;
    std::shared_ptr<Node> new_file(Place& place, unsigned mode);
    Handle* handle(platform::FileHandle handle);
    std::size_t& space_of(const Node& node);

    std::shared_ptr<Node> root_;
    std::vector<std::size_t> space_;  // per file system
    std::map<int, std::unique_ptr<Handle>> handles_;
    std::map<int, Held> held_;
    std::int64_t clock_ = 1;
    int next_handle_ = 3;
    std::vector<PlannedFailure> failures_;
    platform::KnownEntries known_;
};

}  // namespace chrsub::testing
