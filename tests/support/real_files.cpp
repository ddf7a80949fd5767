/*
 * Gives tests scratch space on the real disk and small helpers for the files in it. A
 * TempDirectory makes its directory when built and clears it away when destroyed; the helpers take
 * any path, inside it or not. Failed writing throws, while failed reading or device lookup shows
 * as an empty or zero result.
 */
#include "support/real_files.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace chrsub::testing {

namespace fs = std::filesystem;

TempDirectory::TempDirectory(const fs::path& parent) {
    std::string pattern = (parent / "chrsub-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent.string());
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    // Read-only files and directories must not keep the tree from going.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // Adding the owner's rights comes before the iterator's next step, which is what enters a
        // directory. Links are skipped because permissions() follows them and could change files
        // outside the tree.
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // Streamed whole: a byte at a time is slow for a file of 100 MB.
    if (in) bytes << in.rdbuf();
    return std::move(bytes).str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    write_file(path, bytes);
    // Set last, so that a mode such as 0444 does not stop the writing of a new file.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

dev_t device_of(const fs::path& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_dev;
}

bool running_as_root() { return geteuid() == 0; }

}  // namespace chrsub::testing
