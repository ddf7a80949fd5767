// What a failed system call's errno reaches the user as: the built program
// on a real file, the call made to fail under strace, and the run-time
// error it then reports, with its exit status, and the file left as it was
// (or, where the program has another way, converted all the same).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/real_files.hpp"
#include "support/traced_runs.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// The calls a case makes fail, each the first of its kind.
enum class Call { open_file, first_read, create_work_file, first_sync, backup_link, move_beside };
constexpr Call every_call[] = {Call::open_file,  Call::first_read,  Call::create_work_file,
                               Call::first_sync, Call::backup_link, Call::move_beside};

struct HostErrorCase {
    Call call;
    const char* error;  // as strace's inject= takes it
    int number;  // 0: the run still succeeds
    const char* message;
};

const char* call_name(Call call) {
    switch (call) {
    case Call::open_file: return "the file's open";
    case Call::first_read: return "the file's first read";
    case Call::create_work_file: return "the work file's creation";
    case Call::first_sync: return "the work file's sync";
    case Call::backup_link: return "the backup's link";
    case Call::move_beside: return "the work file's move beside the file";
    }
    return "";
}

// Where each call comes among its process's calls of its name, as strace's
// when= counts them, from a run that fails nowhere.
std::map<Call, TracedCall> record_calls(const fs::path& directory, const fs::path& log) {
    std::vector<std::string> argv = strace_into(log);
    argv.insert(argv.end(),
                {"-e", "trace=openat,read,fsync,linkat,renameat2", CHRSUB_BINARY, "data.txt", "9", "32"});
    EXPECT_EQ(run_command(argv, directory).exit_status, 0);
    std::map<Call, TracedCall> calls;
    std::map<std::string, int> seen;
    const std::string text = read_file(log);  // the lines are views into it
    for (const LogLine& line : log_lines(text)) {
        if (line.name.empty()) continue;
        int occurrence = ++seen[line.name];
        if (opens_file(line, "data.txt") && !calls.contains(Call::open_file))
            calls[Call::open_file] = {line.name, occurrence};
        if (opens_file(line, "temp") && !calls.contains(Call::create_work_file))
            calls[Call::create_work_file] = {line.name, occurrence};
        if (occurrence == 1 && line.name == "fsync") calls[Call::first_sync] = {line.name, 1};
        if (occurrence == 1 && line.name == "linkat") calls[Call::backup_link] = {line.name, 1};
        if (occurrence == 1 && line.name == "renameat2") calls[Call::move_beside] = {line.name, 1};
    }
    FileReads reads = reads_of_file(text, "data.txt");
    if (!reads.reads.empty()) calls[Call::first_read] = reads.reads.front();
    return calls;
}

const std::string old_text = "old\ttext\r\n";
const std::string new_text = "old text\r\n";

TEST(HostErrors, ReachTheUserAsTheRunTimeErrorOfWhatFailed) {
    REQUIRE_STRACE();
    const std::vector<HostErrorCase> cases = {
        // The file's open: a name that leads nowhere, a refusal, the device.
        {Call::open_file, "ENOENT", 53, "File not found"},
        {Call::open_file, "ENOTDIR", 76, "Path not found"},
        {Call::open_file, "EACCES", 75, "Path/File access error"},
        {Call::open_file, "EPERM", 75, "Path/File access error"},
        {Call::open_file, "EISDIR", 75, "Path/File access error"},
        {Call::open_file, "EROFS", 70, "Permission denied"},
        {Call::open_file, "EAGAIN", 70, "Permission denied"},
        {Call::open_file, "ETXTBSY", 70, "Permission denied"},
        {Call::open_file, "EBUSY", 70, "Permission denied"},
        {Call::open_file, "ENXIO", 68, "Device unavailable"},
        {Call::open_file, "ENODEV", 68, "Device unavailable"},
        {Call::open_file, "ENOMEDIUM", 71, "Disk not ready"},
        {Call::open_file, "EMEDIUMTYPE", 72, "Disk-media error"},
        {Call::open_file, "EIO", 57, "Device I/O error"},
        {Call::open_file, "ENOMEM", 7, "Out of memory"},
        {Call::open_file, "ELOOP", 53, "File not found"},
        {Call::open_file, "ENAMETOOLONG", 53, "File not found"},
        // A read: the device's failures, else an access error.
        {Call::first_read, "EIO", 57, "Device I/O error"},
        {Call::first_read, "EISDIR", 75, "Path/File access error"},
        // The work file: no handle left, a refusal, the device.
        {Call::create_work_file, "EMFILE", 67, "Too many files"},
        {Call::create_work_file, "ENFILE", 67, "Too many files"},
        {Call::create_work_file, "EACCES", 75, "Path/File access error"},
        {Call::create_work_file, "EROFS", 70, "Permission denied"},
        // The finish: no room, the device; a backup name taken meanwhile.
        {Call::first_sync, "ENOSPC", 61, "Disk full"},
        {Call::first_sync, "EDQUOT", 61, "Disk full"},
        {Call::first_sync, "EFBIG", 61, "Disk full"},
        {Call::first_sync, "EIO", 57, "Device I/O error"},
        {Call::backup_link, "EXDEV", 74, "Rename across disks"},
        {Call::backup_link, "EEXIST", 58, "File already exists"},
        // Another file system under the file's directory: the work file is
        // copied there instead.
        {Call::move_beside, "EXDEV", 0, ""},
    };

    std::map<Call, TracedCall> calls;
    {
        TempDirectory recorded;
        TempDirectory logs;  // apart: the program lists its own directory
        write_file(recorded.path() / "data.txt", old_text);
        calls = record_calls(recorded.path(), logs.path() / "log");
    }
    for (Call call : every_call)
        ASSERT_TRUE(calls.contains(call)) << "the recorded run made no call for " << call_name(call);

    std::vector<std::string> problems = side_by_side(cases.size(), [&](std::size_t i) -> std::string {
        const HostErrorCase& c = cases[i];
        const TracedCall& call = calls.at(c.call);
        TempDirectory dir;
        TempDirectory logs;
        write_file(dir.path() / "data.txt", old_text);
        std::vector<std::string> argv = strace_into(logs.path() / "log");
        argv.insert(argv.end(), {"-e", "trace=" + call.name, "-e",
                                 "inject=" + call.name + ":error=" + c.error + ":when=" + std::to_string(call.occurrence),
                                 CHRSUB_BINARY, "data.txt", "9", "32"});
        Outcome outcome = run_command(argv, dir.path(), output_to(logs.path() / "output"));
        std::string problem;
        if (read_file(logs.path() / "log").find("(INJECTED)") == std::string::npos) problem += "no fault was injected; ";
        std::string message = reported_error(read_file(logs.path() / "output"));
        if (outcome.exit_status != c.number || message != c.message)
            problem += "reported \"" + message + "\", " + outcome.describe() + "; ";
        if (c.number == 0) {
            if (read_file(dir.path() / "data.txt") != new_text) problem += "data.txt not converted; ";
            if (read_file(dir.path() / "DATA.OLD") != old_text) problem += "no backup; ";
            if (names_in(dir.path()) != std::vector<std::string>{"DATA.OLD", "data.txt"})
                problem += "names left beside them; ";
            return problem;
        }
        if (read_file(dir.path() / "data.txt") != old_text) problem += "data.txt changed; ";
        if (fs::exists(dir.path() / "DATA.OLD")) problem += "a backup was made; ";
        // A work file stopped in the finish stays for the next run to take up.
        if (c.call < Call::first_sync && names_in(dir.path()) != std::vector<std::string>{"data.txt"})
            problem += "names left beside it; ";
        return problem;
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(problems[i], "") << cases[i].error << " at " << call_name(cases[i].call) << ": wanted "
                                   << cases[i].number << " " << cases[i].message;
    }
}

}  // namespace
}  // namespace chrsub::testing
