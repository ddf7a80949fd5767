#include "support/program_runner.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace chrsub::testing {

namespace fs = std::filesystem;

ProgramRun run_chrsub_program(const std::vector<std::string>& arguments, const ProgramOptions& options) {
    TempDirectory scratch;
    fs::path output_path = scratch / "stdout";
    fs::path input_path = scratch / "stdin";
    if (options.input) write_file(input_path, *options.input);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int in = open(options.input ? input_path.c_str() : "/dev/null", O_RDONLY);
        dup2(in, 0);
        if (options.close_output) {
            close(1);
        } else {
            int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
        }
        int err = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        for (const std::string& setting : options.environment_extra) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        std::string binary = CHRSUB_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    ProgramRun run;
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (!options.close_output) run.output = read_file(output_path);
    return run;
}

std::string mask_times(std::string text) {
    text = std::regex_replace(text, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"), "XXXX:XXXX");
    return std::regex_replace(text, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "HH:MM:SS");
}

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
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool running_as_root() { return geteuid() == 0; }

}  // namespace chrsub::testing
