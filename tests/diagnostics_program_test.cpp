// The line on standard error that says why a run failed: one line in the
// host's form for every failed check and run-time error, none on success,
// none where standard error writes where standard output does, and standard
// output byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// The status is the text that `echo $?` printed, newline included, so the tests compare it with
// "0\n" and the like; "(not run)" can equal none of them.
struct Streams {
    std::string status;
    std::string output;
    std::string errors;
};

// `prefix` (a command that the program runs under, or nothing) and chrsub
// with `arguments`, in `directory`; standard error apart from standard
// output, or into the same file.
Streams run_in_shell(const fs::path& directory, const std::string& prefix, const std::string& arguments,
                     bool errors_with_output) {
    TempDirectory streams;
    fs::permissions(streams.path(), fs::perms::all);
    const std::string out = (streams / "out").string();
    const std::string err = (streams / "err").string();
    // The order counts: `2>&1` copies the descriptor that `>` has just pointed at `out`. The other
    // way round, standard error would go where standard output went before.
    std::string redirections = errors_with_output ? " >'" + out + "' 2>&1" : " >'" + out + "' 2>'" + err + "'";
    // `prefix` and `arguments` are pasted in as shell text, so a prefix may hold a `cd` of its own
    // and the shell expands *.txt. The redirections belong to the last command of the && list, the
    // one that runs the program.
    std::optional<std::string> status = shell_output("cd '" + directory.string() + "' && " + prefix + " '" +
                                                     CHRSUB_BINARY + "' " + arguments + " </dev/null" +
                                                     redirections + "; echo $?");
    return {status.value_or("(not run)"), read_file(out), read_file(err)};
}

// `make` is called twice for each case, in two directories, and the second call's answer is
// dropped. It must therefore give the same prefix and arguments for both, with paths relative to
// `dir`.
struct Case {
    std::string what;
    bool needs_root;
    // Makes the files in `dir`; gives the prefix to run under and the
    // arguments.
    std::function<std::pair<std::string, std::string>(const fs::path& dir)> make;
    std::string status;
    std::string line;  // with DIR for the directory's path
};

// With /tmp/x as the directory, "opening DIR/notes.txt" becomes "opening /tmp/x/notes.txt"; a line
// without DIR comes back as it was.
std::string with_directory(std::string text, const fs::path& dir) {
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.string());
    return text;
}

// Root passes over permission bits, so a refused write needs a process that is not root. Numeric
// ids need no account, and --clear-groups drops the groups inherited from root.
const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

TEST(DiagnosticsProgram, EveryFailureSaysWhatWhereAndWhyOnStandardError) {
    const Case cases[] = {
        {"a missing file", false, [](const fs::path&) { return std::pair<std::string, std::string>{"", "missing.txt 9 32"}; },
         "1", "chrsub: missing.txt: not found (ERROR: No file by that name found.)"},
        {"a missing directory", false,
         [](const fs::path&) { return std::pair<std::string, std::string>{"", "nodir/x.txt 9 32"}; }, "1",
         "chrsub: nodir/x.txt: not found (ERROR: No file by that name found.)"},
        {"a code that is no number", false,
         [](const fs::path& dir) {
             write_file(dir / "notes.txt", "a\tb\r\n");
             return std::pair<std::string, std::string>{"", "notes.txt foo"};
         },
         "1", "chrsub: the old code 'foo': not a number other than 0 (ERROR: Missing ASCII code.)"},
        {"the same code twice", false,
         [](const fs::path& dir) {
             write_file(dir / "notes.txt", "a\tb\r\n");
             // &H41 is hexadecimal, 4 * 16 + 1 = 65, so two spellings meet in one value. The
             // quotes keep the shell from taking & as its background operator.
             return std::pair<std::string, std::string>{"", "notes.txt 65 '&H41'"};
         },
         "1", "chrsub: the codes '65' and '&H41': the same value (ERROR: Old and new ASCII codes cannot be identical.)"},
        {"a code past 255", false,
         [](const fs::path& dir) {
             write_file(dir / "notes.txt", "a\tb\r\n");
             return std::pair<std::string, std::string>{"", "notes.txt 9 256"};
         },
         "5", "chrsub: reading the codes '9' and '256' (run-time error 5: Illegal function call)"},
        {"names a shell's wildcard made", false,
         [](const fs::path& dir) {
             for (const char* name : {"1.txt", "101.txt", "97.txt"}) write_file(dir / name, "hello there\r\n");
             // The three names fill the places of the file, the old code and the new code, in
             // whatever order the shell sorts them, so 9 is the first word too many.
             return std::pair<std::string, std::string>{"", "*.txt 9 32"};
         },
         "1", "chrsub: '9': a word after the new code (one file a run) (ERROR: Too many parameters.)"},
        {"a file another program holds locked", false,
         [](const fs::path& dir) {
             write_file(dir / "notes.txt", "a\tb\r\n");
             // flock keeps its lock on the file while the command it starts is running, so the
             // program meets a lock held through another opening of the file.
             return std::pair<std::string, std::string>{"flock -x notes.txt", "notes.txt 9 32"};
         },
         "70", "chrsub: opening DIR/notes.txt: locked by another program (run-time error 70: Permission denied)"},
        {"a current directory the user may not write", true,
         [](const fs::path& dir) {
             fs::create_directory(dir / "ro");
             write_file(dir / "ro" / "notes.txt", "a\tb\r\n", 0644);
             fs::permissions(dir / "ro", fs::perms(0555));
             return std::pair<std::string, std::string>{"cd ro && " + as_nobody, "notes.txt 9 32"};
         },
         "75", "chrsub: creating the work file DIR/ro/temp: Permission denied (run-time error 75: Path/File access error)"},
        {"a file's directory the user may not write", true,
         [](const fs::path& dir) {
             fs::create_directory(dir / "ro");
             write_file(dir / "ro" / "notes.txt", "a\tb\r\n", 0644);
             fs::permissions(dir / "ro", fs::perms(0555));
             fs::create_directory(dir / "mine");
             // The work file can be made here, so the run gets as far as the move into `ro`. The
             // mode is set apart from the creation because the umask would cut it.
             fs::permissions(dir / "mine", fs::perms(0777));
             return std::pair<std::string, std::string>{"cd mine && " + as_nobody, "../ro/notes.txt 9 32"};
         },
         "58", "chrsub: moving the work file into DIR/ro: Permission denied (run-time error 58: File already exists)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !running_as_root()) {
            // GTEST_SKIP would leave the whole test and drop the cases that follow; this passes
            // over one case.
            std::cout << "SKIPPED: " << c.what << ": needs root to run the program as another user\n";
            continue;
        }
        TempDirectory apart;
        fs::permissions(apart.path(), fs::perms(0755));
        auto [prefix, arguments] = c.make(apart.path());
        Streams streams = run_in_shell(apart.path(), prefix, arguments, false);
        EXPECT_EQ(streams.status, c.status + "\n");
        EXPECT_EQ(streams.errors, with_directory(c.line, apart.path()) + "\n");

        // With standard error where standard output goes, the output is the
        // screen's alone, the same bytes.
        TempDirectory together;
        fs::permissions(together.path(), fs::perms(0755));
        c.make(together.path());
        Streams joined = run_in_shell(together.path(), prefix, arguments, true);
        EXPECT_EQ(joined.status, c.status + "\n");
        EXPECT_EQ(mask_times(joined.output), mask_times(streams.output));
        EXPECT_EQ(streams.output.find("chrsub: "), std::string::npos) << "standard output got the line";
    }
}

TEST(DiagnosticsProgram, ASuccessSaysNothing) {
    TempDirectory dir;
    write_file(dir / "notes.txt", "a\tb\r\n");
    Streams streams = run_in_shell(dir.path(), "", "notes.txt 9 32", false);
    EXPECT_EQ(streams.status, "0\n");
    EXPECT_EQ(streams.errors, "");
    EXPECT_EQ(read_file(dir / "notes.txt"), "a b\r\n");
}

// A real full disk: a tmpfs of its own, in a mount namespace of its own.
TEST(DiagnosticsProgram, AFullDiskNamesTheWorkFile) {
    if (!running_as_root() || !have_tool("unshare")) GTEST_SKIP() << "SKIPPED: a tmpfs of its own needs root and unshare";
    TempDirectory dir;
    fs::create_directory(dir / "tiny");
    std::string text;
    while (text.size() < 200 * 1024) text += std::string(62, 'a') + "\r\n";
    // 3200 lines of 64 bytes make 204800 bytes, more than three times what the 64 KiB tmpfs holds.
    write_file(dir / "notes.txt", text);
    // The '"' pieces end the outer single quotes, add a quoted single quote and open them again,
    // so the inner sh sees the program's path in single quotes. The error file is in the parent of
    // `tiny`, off the full disk, and is still there when the namespace and its mount are gone.
    std::optional<std::string> result = shell_output(
        "cd '" + dir.path().string() + "' && unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs tiny && cd tiny && '\"'" +
        CHRSUB_BINARY + "'\"' ../notes.txt 97 98 >/dev/null 2>../err; echo $?' 2>/dev/null");
    // 32 is the exit status with which mount itself reports a failed mount; the && list then ends
    // there and the program has not run.
    if (!result || *result == "32\n") GTEST_SKIP() << "SKIPPED: no private mount namespace here";
    EXPECT_EQ(*result, "61\n");
    EXPECT_EQ(read_file(dir / "err"), "chrsub: writing " + (dir / "tiny" / "temp").string() +
                                          " (run-time error 61: Disk full)\n");
    EXPECT_EQ(read_file(dir / "notes.txt"), text);
}

}  // namespace
}  // namespace chrsub::testing
