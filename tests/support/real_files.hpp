// Files on the real disk for the tests that need one: a scratch directory of
// their own, and reading, writing and listing files in it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace chrsub::testing {

// A fresh directory under `parent`, removed with the object (read-only files
// and directories in it too). Throws std::runtime_error when it can't be made.
class TempDirectory {
public:
    explicit TempDirectory(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A file's bytes; empty when it can't be read.
std::string read_file(const std::filesystem::path& path);

// Makes or replaces the file with `bytes` (and then gives it the permission
// bits `mode`). Throws std::runtime_error when it can't be written.
void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// The names of a directory's entries, sorted; "." and ".." never.
std::vector<std::string> names_in(const std::filesystem::path& directory);

// The device of the file system that holds `path`; 0 when it can't be
// looked at.
dev_t device_of(const std::filesystem::path& path);

// Whether the tests run as root, whom no permission bit stops.
bool running_as_root();

}  // namespace chrsub::testing
