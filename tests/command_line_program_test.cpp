// The built program given argument lists as a shell hands them over: names
// with blanks, empty arguments, the two options, names through directories
// whose names start with a dot. What it writes, its exit status and every
// file under the test's directory afterwards.
#include <gtest/gtest.h>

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
    missing_code,   // "Missing ASCII code.", status 1, an empty temp left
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
    }
    return {};
}

int expected_status(Outcome outcome) {
    return outcome == Outcome::no_file || outcome == Outcome::missing_code ? 1 : 0;
}

Tree expected_tree(const Case& c) {
    Tree tree = start_tree;
    if (c.outcome == Outcome::converted || c.outcome == Outcome::deleted) {
        tree[c.file] = c.outcome == Outcome::converted ? "a b\r\n" : "ab\r\n";
        tree[c.backup] = original;
    }
    if (c.outcome == Outcome::missing_code) tree["w/temp"] = "";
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
