// A file host for the fuzz targets: drive C:, the limits of a Linux host, and
// every service refused (FailReason::other) until a target overrides the few
// it serves.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/file_host.hpp"

namespace chrsub::fuzzing {

// Answers each call at once with a constant or with its own argument, keeping no state and
// touching no real file, so a fuzz run depends on its input alone. A target derives from it and
// replaces what its path needs: DirectoryOnlyHost the directory and the two limits, OneFileHost
// the directory and the calls that open, read, sync and close. A call left as it is here reports
// failure through its Result or Status; where the return type has no room for a failure, a fixed
// plain answer stands in.
class RefusingFileHost : public platform::FileHost {
public:
    using FailReason = platform::FailReason;

    char current_drive() override { return 'C'; }
    platform::Result<std::string> current_directory(char) override { return FailReason::other; }
    // DirectoryOnlyHost lowers this to 300 and the component limit to 40, so that short inputs can
    // reach both.
    std::size_t path_limit() override { return 4095; }
    std::size_t component_limit() override { return 255; }
    platform::Status find_files(const platform::HostName&) override { return FailReason::other; }
    platform::Result<platform::FileHandle> open_file(const platform::HostName&,
                                                     platform::OpenMode) override {
        return FailReason::other;
    }
    platform::Result<platform::FileHandle> create_file(const platform::HostName&) override {
        return FailReason::other;
    }
    platform::Result<platform::OpenedWorkFile> open_work_file(const platform::HostName&) override {
        return FailReason::other;
    }
    platform::Result<platform::FileHandle> open_standard_stream(platform::StandardStream) override {
        return FailReason::other;
    }
    // An override returns the bytes given, with 0 at the end: in OneFileHost, 10 bytes of content
    // in chunks of 4 come as 4, 4, 2, then 0.
    platform::Result<std::size_t> read(platform::FileHandle, std::span<char>) override {
        return FailReason::other;
    }
    platform::Result<std::size_t> write(platform::FileHandle, std::string_view) override {
        return FailReason::other;
    }
    platform::Status cut(platform::FileHandle) override { return FailReason::other; }
    platform::Status sync(platform::FileHandle) override { return FailReason::other; }
    // With no result to return, the request is dropped and the caller sees no refusal.
    void start_write_back(platform::FileHandle, std::uint64_t, std::uint64_t) override {}
    platform::Status unmark_work_file(platform::FileHandle, platform::FileHandle) override {
        return FailReason::other;
    }
    platform::Result<platform::FileState> file_state(platform::FileHandle) override { return FailReason::other; }
    platform::Status make_private(platform::FileHandle) override { return FailReason::other; }
    platform::Result<std::size_t> read_at(platform::FileHandle, std::uint64_t, std::span<char>) override {
        return FailReason::other;
    }
    bool is_standard_output_file(platform::FileHandle) override { return false; }
    platform::Status close(platform::FileHandle) override { return FailReason::other; }
    // False selects the disk file rules, where 1Ah ends the input; OneFileHost overrides this to
    // try both kinds.
    bool is_device(platform::FileHandle) override { return false; }
    platform::Status copy_attributes(platform::FileHandle, platform::FileHandle) override {
        return FailReason::other;
    }
    // A name resolves to itself, so that an opening reaches open_file.
    platform::Result<platform::Entry> resolve(const platform::HostName& name) override {
        return platform::Entry{name, false};
    }
    platform::Result<platform::FileIdentity> identify(platform::FileHandle) override {
        return FailReason::other;
    }
    platform::Result<platform::PlaceAt> place_of(platform::FileHandle) override { return FailReason::other; }
    platform::Result<std::string> spelling_in(platform::DirectoryHandle, std::string_view) override {
        return FailReason::other;
    }
    platform::Result<platform::EntryFacts> look_at(const platform::PlaceAt&) override { return FailReason::other; }
    platform::Result<bool> is_left_work_file(const platform::PlaceAt&) override { return FailReason::other; }
    platform::Result<platform::FileHandle> create_private(const platform::PlaceAt&) override {
        return FailReason::other;
    }
    // Neither DirectoryOnlyHost nor OneFileHost overrides the renaming, linking and removing here,
    // so no input changes a real directory through them.
    platform::Status rename_entry(const platform::PlaceAt&, const platform::PlaceAt&, platform::Replace) override {
        return FailReason::other;
    }
    platform::Status link_entry(const platform::PlaceAt&, const platform::PlaceAt&) override {
        return FailReason::other;
    }
    platform::Status remove_entry(const platform::PlaceAt&) override { return FailReason::other; }
    platform::Status sync_directory(platform::DirectoryHandle) override { return FailReason::other; }
    // Result<bool> keeps a refusal apart from a plain false, which the bare bool of is_device
    // cannot do.
    platform::Result<bool> same_file_system(platform::FileHandle, platform::DirectoryHandle) override {
        return FailReason::other;
    }
};

}  // namespace chrsub::fuzzing
