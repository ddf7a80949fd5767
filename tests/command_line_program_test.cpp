// The built program given argument lists as a shell hands them over: names
// with blanks, empty arguments, the two options, names through directories
// whose names start with a dot. What it writes, its exit status and every
// file under the test's directory afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // path under the directory -> bytes ("/" for a directory)

const std::string original = "a\tb\r\n";

// Every file holds one line with a tab; the run happens in "w", so that
// "../.x" is a dot directory above it.
const Tree start_tree = {
    {".x", "/"},
    {".x/f.txt", original},
    {"w", "/"},
    {"w/notes.txt", original},
    {"w/New Text Document.txt", original},
    {"w/--help", original},
    {"w/.hidden", original},
    {"w/.a", "/"},
    {"w/.a/f.txt", original},
    {"w/.a/.b", "/"},
    {"w/.a/.b/f.txt", original},
    {"w/a", "/"},
    {"w/a/.hidden", original},
    {"w/a/.b", "/"},
    {"w/a/.b/f.txt", original},
    {"w/.config", "/"},
    {"w/.config/app", "/"},
    {"w/.config/app/app.conf", original},
};

void make_tree(const fs::path& root, const Tree& tree) {
    for (const auto& [path, bytes] : tree) {
        if (bytes == "/") {
            fs::create_directories(root / path);
        } else {
            write_file(root / path, bytes);
        }
    }
}

Tree tree_under(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(entry.path(), root).string();
        tree[path] = entry.is_directory() ? "/" : read_file(entry.path());
    }
    return tree;
}

enum class Outcome {
    usage,          // the usage screen, status 0
    version,        // the version line, status 0
    converted,      // tab to blank: `file` converted, its old text in `backup`
    deleted,        // tab deleted: the same with no new code
    no_file,        // "No file by that name found.", status 1, nothing made
    missing_code,   // "Missing ASCII code.", status 1, nothing made
    too_many,       // "Too many parameters.", status 1, nothing made
};

struct Case {
    std::vector<std::string> arguments;
    Outcome outcome;
    std::string shown_name = {};  // the file and backup names in the header
    std::string shown_backup = {};
    std::string file = {};        // the converted file and its backup, under the directory
    std::string backup = {};
};

std::string expected_output(const Case& c) {
    switch (c.outcome) {
        case Outcome::usage:
            return usage_screen_bytes;
        case Outcome::version:
            return "chrsub 1.0\n";
        case Outcome::converted:
            return header_bytes("\t", " ", c.shown_name, c.shown_backup) + " 1 " + finish_bytes;
        case Outcome::deleted:
            return header_bytes("\t", "NOTHING", c.shown_name, c.shown_backup) + " 1 " + finish_bytes;
        case Outcome::no_file:
            return "ERROR: No file by that name found.\r\n" + usage_screen_bytes;
        case Outcome::missing_code:
            return "ERROR: Missing ASCII code.\r\n" + usage_screen_bytes;
        case Outcome::too_many:
            return "ERROR: Too many parameters.\r\n" + usage_screen_bytes;
    }
    return {};
}

int expected_status(Outcome outcome) {
    return outcome == Outcome::no_file || outcome == Outcome::missing_code || outcome == Outcome::too_many ? 1 : 0;
}

Tree expected_tree(const Case& c) {
    Tree tree = start_tree;
    if (c.outcome == Outcome::converted || c.outcome == Outcome::deleted) {
        tree[c.file] = c.outcome == Outcome::converted ? "a b\r\n" : "ab\r\n";
        tree[c.backup] = original;
    }
    return tree;
}

std::string shown(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += "'" + argument + "' ";
    return text;
}

// Runs the case in a fresh copy of the start tree.
void expect_run(const Case& c) {
    SCOPED_TRACE(shown(c.arguments));
    TempDirectory dir;
    make_tree(dir.path(), start_tree);
    ProgramRun run = run_chrsub_program(c.arguments, in_directory(dir / "w"));
    EXPECT_EQ(mask_times(run.output), expected_output(c));
    EXPECT_EQ(run.exit_status, expected_status(c.outcome));
    EXPECT_EQ(tree_under(dir.path()), expected_tree(c));
}

TEST(CommandLineProgram, ArgumentsAreTheWordsInTheirPlaces) {
    const Case cases[] = {
        // A blank inside an argument stays in its word; blanks at its ends go.
        {{"New Text Document.txt", "9", "32"}, Outcome::converted,
         "NEW TEXT DOCUMENT.TXT", "NEW TEXT DOCUMENT.OLD", "w/New Text Document.txt", "w/NEW TEXT DOCUMENT.OLD"},
        {{"  notes.txt ", " 9", "32  "}, Outcome::converted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt", "w/NOTES.OLD"},
        {{"notes.txt 9 32"}, Outcome::no_file},
        // An empty argument is an empty word in its place.
        {{"", "notes.txt", "9", "32"}, Outcome::usage},
        {{"   ", "notes.txt", "9", "32"}, Outcome::usage},
        {{"notes.txt", "", "32"}, Outcome::missing_code},
        {{"notes.txt", "  ", "32"}, Outcome::missing_code},
        {{"notes.txt", "9", ""}, Outcome::deleted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt", "w/NOTES.OLD"},
        {{"notes.txt", "9", "32", ""}, Outcome::converted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt", "w/NOTES.OLD"},
        // A CR ends the command line inside its word.
        {{"notes.txt", "9\r5", "32"}, Outcome::deleted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt", "w/NOTES.OLD"},
        {{"notes.txt\r", "9", "32"}, Outcome::missing_code},
    };
    for (const Case& c : cases) expect_run(c);
}

// At most three words: a fourth that is not empty, in whatever argument,
// stops the run before the file is looked for or a code is read.
TEST(CommandLineProgram, AWordPastTheThirdIsRefusedFirst) {
    const std::vector<std::string> twelfth = {"notes.txt", "9", "32", "", "", "", "", "", "", "", "", "x"};
    const std::vector<std::string> eleven = {"notes.txt", "9", "32", "", "", "", "", "", "", "", ""};
    const Case cases[] = {
        {{"notes.txt", "9", "32", "x"}, Outcome::too_many},
        {{"notes.txt", "9", "", "x"}, Outcome::too_many},
        {{"notes.txt", "", "", "x"}, Outcome::too_many},
        {{"notes.txt", "9", "32", "", "x"}, Outcome::too_many},
        {twelfth, Outcome::too_many},                               // past the ten places
        {{"missing.txt", "9", "32", "x"}, Outcome::too_many},       // before the file is looked for
        {{"notes.txt", "9", "9", "x"}, Outcome::too_many},          // before the codes
        {{"notes.txt", "abc", "32", "x"}, Outcome::too_many},
        {{"--help", "9", "32", "x"}, Outcome::too_many},
        {{"notes.txt", "9", "32", ""}, Outcome::converted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt", "w/NOTES.OLD"},
        {{"notes.txt", "9", "32", "  "}, Outcome::converted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt", "w/NOTES.OLD"},
        {eleven, Outcome::converted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt", "w/NOTES.OLD"},
        // Nothing after a CR is taken.
        {{"notes.txt", "9", "32\r", "x"}, Outcome::converted, "NOTES.TXT", "NOTES.OLD", "w/notes.txt",
         "w/NOTES.OLD"},
        // No file named: the usage, however many words follow.
        {{"", "notes.txt", "9", "32", "x"}, Outcome::usage},
    };
    for (const Case& c : cases) expect_run(c);
}

// `command` typed at the shell in `directory` (which expands its
// wildcards), standard input from /dev/null, standard output into `output`;
// its exit status, -1 when it did not exit.
int typed_at_the_shell(const std::string& command, const fs::path& directory, const fs::path& output) {
    std::string line = "cd '" + directory.string() + "' && " + command + " </dev/null >'" + output.string() + "'";
    int status = std::system(line.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shell hands over every name that `*.txt` matches: 1.TXT, 101.TXT and
// 97.TXT would be the file and the codes e and a.
TEST(CommandLineProgram, AWildcardTheShellExpandsIntoSeveralNamesIsRefused) {
    const std::string text = "tab\there e\r\n";
    TempDirectory dir;
    TempDirectory out;
    for (const char* name : {"1.txt", "101.txt", "97.txt"}) write_file(dir / name, text);
    int status = typed_at_the_shell(std::string("'") + CHRSUB_BINARY + "' *.txt 9 32", dir.path(), out / "screen");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(out / "screen"), "ERROR: Too many parameters.\r\n" + usage_screen_bytes);
    EXPECT_EQ(tree_under(dir.path()), (Tree{{"1.txt", text}, {"101.txt", text}, {"97.txt", text}}))
        << "no temp, no backup, nothing converted";
}

TEST(CommandLineProgram, HelpAndVersionOnlyAloneAndAsTyped) {
    const Case cases[] = {
        {{"--help"}, Outcome::usage},
        {{"--version"}, Outcome::version},
        {{"./--help", "9", "32"}, Outcome::converted, "./--HELP", "./--HELP.OLD", "w/--help", "w/--HELP.OLD"},
        {{"--help", "9", "32"}, Outcome::converted, "--HELP", "--HELP.OLD", "w/--help", "w/--HELP.OLD"},
        {{"./--help"}, Outcome::missing_code},
        {{"--HELP"}, Outcome::missing_code},
        {{"--help", ""}, Outcome::missing_code},
        {{"--version", "9", "32"}, Outcome::no_file},
        {{"--VERSION"}, Outcome::no_file},
    };
    for (const Case& c : cases) expect_run(c);
}

TEST(CommandLineProgram, DotDirectoriesAreOrdinaryAndDotFilesHidden) {
    const Case cases[] = {
        {{".a/f.txt", "9", "32"}, Outcome::converted, ".A/F.TXT", ".A/F.OLD", "w/.a/f.txt", "w/.a/F.OLD"},
        {{"a/.b/f.txt", "9", "32"}, Outcome::converted, "A/.B/F.TXT", "A/.B/F.OLD", "w/a/.b/f.txt", "w/a/.b/F.OLD"},
        {{".a/.b/f.txt", "9", "32"}, Outcome::converted, ".A/.B/F.TXT", ".A/.B/F.OLD", "w/.a/.b/f.txt",
         "w/.a/.b/F.OLD"},
        {{"../.x/f.txt", "9", "32"}, Outcome::converted, "../.X/F.TXT", "../.X/F.OLD", ".x/f.txt", ".x/F.OLD"},
        {{".A\\.B\\F.TXT", "9", "32"}, Outcome::converted, ".A\\.B\\F.TXT", ".A\\.B\\F.OLD", "w/.a/.b/f.txt",
         "w/.a/.b/F.OLD"},
        {{".config/app/app.conf", "9", "32"}, Outcome::converted, ".CONFIG/APP/APP.CONF", ".CONFIG/APP/APP.OLD",
         "w/.config/app/app.conf", "w/.config/app/APP.OLD"},
        {{".hidden", "9", "32"}, Outcome::no_file},
        {{"a/.hidden", "9", "32"}, Outcome::no_file},
        {{".a/.b", "9", "32"}, Outcome::no_file},
        {{".a/.b/", "9", "32"}, Outcome::no_file},
        {{"a/.../f.txt", "9", "32"}, Outcome::no_file},
    };
    for (const Case& c : cases) expect_run(c);
}

}  // namespace
}  // namespace chrsub::testing
