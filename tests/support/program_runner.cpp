#include "support/program_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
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
        if (options.file_size_limit) {
            rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            signal(SIGXFSZ, SIG_DFL);
        }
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

}  // namespace chrsub::testing
