// The built program converting real files in a temporary directory, standard
// output redirected: exact bytes of the screen's text (times masked) and of
// every file afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process on files in a temporary directory, then compares exit
// status, masked output and the files left behind. A test writes its input, starts the program
// through `run` or directly, and then reads the directory back, so a failed run is judged by what
// it left alone as much as by its status. The fixture's directory is shared by the runs of one
// test, which lets a second run meet the `temp` or backup of the first; tables whose rows must not
// see each other make a directory per row. Tests that need root, a mount or another file system
// skip themselves where that isn't to be had.
struct ConversionTest : ::testing::Test {
    TempDirectory dir;

    // Masks the times before returning, so callers can compare the output as a whole. Tests that
    // need another directory or a size limit call `run_chrsub_program` themselves and have to mask
    // on their own.
    ProgramRun run(const std::vector<std::string>& arguments) {
        ProgramRun result = run_chrsub_program(arguments, in_directory(dir.path()));
        result.output = mask_times(result.output);
        return result;
    }
    // Comparing the whole listing also catches stray files. Expected lists are written with upper
    // case before lower case, as in NOTES.OLD, notes.txt.
    std::vector<std::string> names() const { return names_in(dir.path()); }
    // Looks at the entry itself and not at what a link points to, so a dangling symbolic link
    // still counts as present.
    bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(dir / name)); }
};

TEST_F(ConversionTest, ThreeLineFileFromEndToEnd) {
    write_file(dir / "REPORT.TXT", "ABBA\r\nxAx\r\nno\r\n");
    ProgramRun result = run({"REPORT.TXT", "65", "66"});
    EXPECT_EQ(result.exit_status, 0);
    // Each line's number is printed between two blanks, giving " 1  2  3 ". The third line holds
    // no A and is counted all the same.
    EXPECT_EQ(result.output,
              header_bytes("A", "B", "REPORT.TXT", "REPORT.OLD") + " 1  2  3 " + finish_bytes);
    EXPECT_EQ(read_file(dir / "REPORT.TXT"), "BBBB\r\nxBx\r\nno\r\n");
    EXPECT_EQ(read_file(dir / "REPORT.OLD"), "ABBA\r\nxAx\r\nno\r\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"REPORT.OLD", "REPORT.TXT"}));
}

TEST_F(ConversionTest, EmptyFileShowsNoCount) {
    write_file(dir / "E.TXT", "");
    // With no second code the old character is deleted, which the header shows as NOTHING. The
    // lower-case argument still finds E.TXT.
    ProgramRun result = run({"e.txt", "65"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, header_bytes("A", "NOTHING", "E.TXT", "E.OLD") + finish_bytes);
    EXPECT_EQ(read_file(dir / "E.TXT"), "");
    EXPECT_EQ(read_file(dir / "E.OLD"), "");
}

// The usage screen follows the error line in each of these cases, and the exit status is 1
// throughout.
TEST_F(ConversionTest, FailedChecksPrintTheirLineAndTheUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // F.TXT exists in each case, so a row naming it fails on its codes alone. &H41 is hexadecimal
    // for 65 and therefore identical to the second code. DIR and .HIDDEN have lower-case namesakes
    // in the directory, a subdirectory and a dot file, and neither is accepted as the file.
    const Case cases[] = {
        {{"MISSING.TXT", "65", "66"}, "ERROR: No file by that name found."},
        {{"F.TXT"}, "ERROR: Missing ASCII code."},
        {{"F.TXT", "abc", "66"}, "ERROR: Missing ASCII code."},
        {{"F.TXT", "-", "66"}, "ERROR: Missing ASCII code."},
        {{"F.TXT", "0", "66"}, "ERROR: Missing ASCII code."},
        {{"F.TXT", "65", "65"}, "ERROR: Old and new ASCII codes cannot be identical."},
        {{"F.TXT", "&H41", "65"}, "ERROR: Old and new ASCII codes cannot be identical."},
        {{"DIR", "65", "66"}, "ERROR: No file by that name found."},
        {{".HIDDEN", "65", "66"}, "ERROR: No file by that name found."},
    };
    for (const Case& c : cases) {
        // One case has only the file name, so the second argument has to be tested for before it
        // is read.
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        write_file(dir / "F.TXT", "AAA\r\n");
        write_file(dir / ".hidden", "AAA\r\n");
        fs::create_directories(dir / "dir");
        // Clears a `temp` that an earlier case may have left; otherwise the check below could
        // blame this run for it.
        fs::remove(dir / "temp");
        ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.output, c.message + "\r\n" + usage_screen_bytes);
        EXPECT_EQ(read_file(dir / "F.TXT"), "AAA\r\n");
        EXPECT_FALSE(exists("temp")) << "the work file this run made and never wrote to";
        EXPECT_FALSE(exists("F.OLD"));
    }
}

// One row of the table below. The optional members keep "no `temp`" apart from "an empty `temp`",
// which the program treats differently: an empty one that was there before survives a failed run.
struct WorkFileCase {
    std::string what;
    std::vector<std::string> arguments;
    std::string content;                     // of a.txt
    std::optional<std::string> temp_before;  // a `temp` there before the run
    // Also decides what is checked: 0 means an A.OLD must exist, anything else means a.txt must be
    // unchanged.
    int status;
    std::string output;                      // times and addresses masked
    std::optional<std::string> temp_after;   // nothing: no `temp` afterwards
    unsigned mode = 0644;                    // of a.txt
    bool read_only_backup = false;           // an older A.OLD, read-only
};

// A run that ends before it wrote anything into a `temp` that it made takes
// that `temp` away; one that was there before stays, and so does one with
// converted lines in it, which the next run takes up.
TEST_F(ConversionTest, AWorkFileThisRunMadeAndNeverWroteToDoesNotOutliveIt) {
    const std::string usage = "\r\n" + usage_screen_bytes;
    // One character more than the longest line the program converts, which LongestLineIsConverted
    // sets at 32766.
    const std::string long_line = std::string(32767, 'x') + "\r\n";
    const std::string header = header_bytes("\t", " ", "A.TXT", "A.OLD");
    // The rows come in pairs that differ in one condition. Too long a first line leaves no `temp`,
    // since nothing was written; too long a second line leaves "ok" in it. A read-only backup
    // stops both an empty file and a one-line file with 75, but only the latter keeps its `temp`,
    // holding "a b". Code 256 is one past the largest byte and gives status 5, while 70000 is
    // reported as an overflow with status 6.
    const WorkFileCase cases[] = {
        {"a mistyped code", {"a.txt", "foo"}, "a\tb\r\n", std::nullopt, 1, "ERROR: Missing ASCII code." + usage,
         std::nullopt},
        {"no code", {"a.txt"}, "a\tb\r\n", std::nullopt, 1, "ERROR: Missing ASCII code." + usage, std::nullopt},
        {"old code 256", {"a.txt", "256"}, "a\tb\r\n", std::nullopt, 5, report_line("Illegal function call"),
         std::nullopt},
        {"new code 256", {"a.txt", "9", "256"}, "a\tb\r\n", std::nullopt, 5,
         report_line("Illegal function call"), std::nullopt},
        {"old code 70000", {"a.txt", "70000"}, "a\tb\r\n", std::nullopt, 6, report_line("Overflow"), std::nullopt},
        {"identical codes", {"a.txt", "9", "9"}, "a\tb\r\n", std::nullopt, 1,
         "ERROR: Old and new ASCII codes cannot be identical." + usage, std::nullopt},
        {"old code 0, an empty temp there before", {"a.txt", "0"}, "a\tb\r\n", "", 1,
         "ERROR: Missing ASCII code." + usage, ""},
        {"old code 256, an empty temp there before", {"a.txt", "256"}, "a\tb\r\n", "", 5,
         report_line("Illegal function call"), ""},
        {"a temp of the user's", {"a.txt", "9", "32"}, "a\tb\r\n", "mine", 58, report_line("File already exists"),
         "mine"},
        {"the first line too long", {"a.txt", "120", "121"}, long_line, std::nullopt, 5,
         header_bytes("x", "y", "A.TXT", "A.OLD") + report_line("Illegal function call"), std::nullopt},
        {"the second line too long", {"a.txt", "120", "121"}, "ok\r\n" + long_line, std::nullopt, 5,
         header_bytes("x", "y", "A.TXT", "A.OLD") + " 1 " + report_line("Illegal function call"), "ok\r\n"},
        {"a read-only file", {"a.txt", "9", "32"}, "a\tb\r\n", std::nullopt, 0, header + " 1 " + finish_bytes,
         std::nullopt, 0444},
        {"an empty file", {"a.txt", "9", "32"}, "", std::nullopt, 0, header + finish_bytes, std::nullopt},
        {"an empty file, a read-only older backup", {"a.txt", "9", "32"}, "", std::nullopt, 75,
         header + report_line("Path/File access error"), std::nullopt, 0644, true},
        {"a read-only older backup", {"a.txt", "9", "32"}, "a\tb\r\n", std::nullopt, 75,
         header + " 1 " + report_line("Path/File access error"), "a b\r\n", 0644, true},
    };
    for (const WorkFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory per row, because a `temp` or A.OLD left by one row would change the outcome
        // of the next.
        TempDirectory here;
        write_file(here / "a.txt", c.content, c.mode);
        if (c.temp_before) write_file(here / "temp", *c.temp_before);
        if (c.read_only_backup) write_file(here / "A.OLD", "older\r\n", 0444);
        ProgramRun result = run_chrsub_program(c.arguments, in_directory(here.path()));
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(mask_times(result.output), c.output);
        EXPECT_EQ(fs::exists(fs::symlink_status(here / "temp")), c.temp_after.has_value());
        if (c.temp_after) {
            EXPECT_EQ(read_file(here / "temp"), *c.temp_after);
        }
        // Whatever stopped the run, the original must still hold its old bytes.
        if (c.status != 0) {
            EXPECT_EQ(read_file(here / "a.txt"), c.content);
        }
        std::vector<std::string> names{"a.txt"};
        // A.OLD is there either because the run succeeded or because the row put an older one
        // there. It goes in front and `temp` at the end to match the order of the listing.
        if (c.status == 0 || c.read_only_backup) names.insert(names.begin(), "A.OLD");
        if (c.temp_after) names.push_back("temp");
        EXPECT_EQ(names_in(here.path()), names);
    }
}

// What a stopped conversion wrote stays in `temp`, and the next run takes it
// up as its own work file.
TEST_F(ConversionTest, AWorkFileWithConvertedLinesIsTakenUpByTheNextRun) {
    // The first line converts and the second is one character too long, so the run stops with
    // exactly one line in `temp`.
    write_file(dir / "A.TXT", "ok\r\n" + std::string(32767, 'x') + "\r\n");
    EXPECT_EQ(run({"A.TXT", "120", "121"}).exit_status, 5);
    EXPECT_EQ(read_file(dir / "temp"), "ok\r\n");
    // The long line has to go, or the second run would stop at the same place.
    write_file(dir / "A.TXT", "ok\r\nx\r\n");
    EXPECT_EQ(run({"A.TXT", "120", "121"}).exit_status, 0);
    // "ok" appears once: the second run starts the work file afresh and doesn't append to the line
    // already in it.
    EXPECT_EQ(read_file(dir / "A.TXT"), "ok\r\ny\r\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.OLD", "A.TXT"}));
}

TEST_F(ConversionTest, CodesThatTouchTheLineRules) {
    struct Case {
        std::string content;
        std::vector<std::string> codes;
        std::string converted;
    };
    // The codes are decimal: 116 to 84 turns "last" into "lasT". The first literal is split
    // because a \x escape takes in every hexadecimal digit after it, and c and d are such digits.
    // The row with the NUL gives its length, 5, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"ab\x1a" "cd\r\n", {"26", "65"}, "ab\r\n"},           // 1Ah ends the file, never matches
        {"a\nb\n", {"10", "32"}, "a b \r\n"},                   // LF-only lines are one line
        {"a\nb\n", {"10"}, "ab\r\n"},
        {"a\n\rb\r\n", {"13", "88"}, "a\nXb\r\n"},             // a CR right after an LF stays in the line
        {"a\r\nb\r\n", {"13", "88"}, "a\r\nb\r\n"},            // line-ending CRs never reach it
        {std::string("a\0b\r\n", 5), {"98", "99"}, "ac\r\n"},  // NUL dropped
        {"last", {"116", "84"}, "lasT\r\n"},                   // the last line gets its CR LF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes[0]);
        // A backup from the previous case would be replaced anyway; without it, the F.OLD read
        // below can only come from this run.
        fs::remove(dir / "F.OLD");
        write_file(dir / "F.TXT", c.content);
        std::vector<std::string> arguments{"F.TXT"};
        // A row may have one code or two; with one, as in the third row, the character is removed.
        arguments.insert(arguments.end(), c.codes.begin(), c.codes.end());
        ProgramRun result = run(arguments);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(read_file(dir / "F.TXT"), c.converted);
        // The backup keeps every original byte, including those the conversion drops, such as the
        // "cd" after 1Ah or the NUL.
        EXPECT_EQ(read_file(dir / "F.OLD"), c.content);
    }
}

TEST_F(ConversionTest, TooLongLineStopsWithTheFileUntouched) {
    std::string content = "ok\r\n" + std::string(32767, 'x') + "\r\n";
    write_file(dir / "LONG.TXT", content);
    ProgramRun result = run({"LONG.TXT", "120", "121"});
    EXPECT_EQ(result.exit_status, 5);
    // The count stands at 1 when the error comes: the first line was finished, the second never
    // counted.
    EXPECT_EQ(result.output,
              header_bytes("x", "y", "LONG.TXT", "LONG.OLD") + " 1 " + report_line("Illegal function call"));
    EXPECT_EQ(read_file(dir / "LONG.TXT"), content);
    EXPECT_FALSE(exists("LONG.OLD"));
}

// The backup name is the file's own name cut at its first dot, upper-cased,
// with ".OLD": past the host's 255 bytes a component can't be made. That is
// found before the header and before the work file is made, not after the
// conversion; a backup name of 255 bytes still works.
TEST_F(ConversionTest, ABackupNameTheHostRefusesStopsTheRunBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::string backup;  // empty: refused
    };
    // ".OLD" adds four bytes: 252 + 4 = 256 is refused, 251 + 4 = 255 is the longest that works.
    // The last name is 255 bytes itself but loses its ".txt" before ".OLD" is added, so it passes,
    // while 255 bytes without a dot do not.
    const Case cases[] = {
        {std::string(255, 'a'), ""},
        {std::string(252, 'b'), ""},
        {std::string(251, 'c'), std::string(251, 'C') + ".OLD"},
        {std::string(251, 'd') + ".txt", std::string(251, 'D') + ".OLD"},
    };
    const std::string content = "one\ttab\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
        TempDirectory here;
        write_file(here / c.name, content);
        ProgramRun result = run_chrsub_program({c.name, "9", "32"}, in_directory(here.path()));
        if (c.backup.empty()) {
            EXPECT_EQ(result.exit_status, 64);
            // The report stands alone, with no header before it, which shows that the name is
            // tested before the conversion starts.
            EXPECT_EQ(mask_times(result.output), report_line("Bad file name"));
            EXPECT_EQ(read_file(here / c.name), content);
            EXPECT_EQ(names_in(here.path()), (std::vector<std::string>{c.name})) << "a work file or backup left";
        } else {
            EXPECT_EQ(result.exit_status, 0) << result.output;
            EXPECT_EQ(read_file(here / c.name), "one tab\r\n");
            EXPECT_EQ(read_file(here / c.backup), content);
        }
    }
}

TEST_F(ConversionTest, LongestLineIsConverted) {
    // The upper limit of the line length; one more x gives the status 5 seen in
    // TooLongLineStopsWithTheFileUntouched.
    std::string content = std::string(32766, 'x') + "\r\n";
    write_file(dir / "LONG.TXT", content);
    EXPECT_EQ(run({"LONG.TXT", "120", "121"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "LONG.TXT"), std::string(32766, 'y') + "\r\n");
}

TEST_F(ConversionTest, ExistingBackupIsReplaced) {
    write_file(dir / "F.TXT", "new\r\n");
    write_file(dir / "F.OLD", "older backup\r\n");
    // 110 is n and 78 is N. The older backup is overwritten, not kept under another name.
    EXPECT_EQ(run({"F.TXT", "110", "78"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "F.TXT"), "New\r\n");
    EXPECT_EQ(read_file(dir / "F.OLD"), "new\r\n");
}

TEST_F(ConversionTest, ReadOnlyOldBackupKeepsFileAndWorkFile) {
    write_file(dir / "F.TXT", "a1\r\na2\r\n");
    write_file(dir / "F.OLD", "old\r\n");
    // Without write permission the old backup may not be replaced, although a writable one is.
    fs::permissions(dir / "F.OLD", fs::perms::owner_read | fs::perms::group_read);
    ProgramRun result = run({"F.TXT", "97", "98"});
    EXPECT_EQ(result.exit_status, 75);
    // Both counts appear before the error, so the refusal comes once all lines are converted. That
    // is why the finished text is still in `temp`, and the file and its old backup are as they
    // were.
    EXPECT_EQ(result.output, header_bytes("a", "b", "F.TXT", "F.OLD") + " 1  2 " +
                                 report_line("Path/File access error"));
    EXPECT_EQ(read_file(dir / "F.TXT"), "a1\r\na2\r\n");
    EXPECT_EQ(read_file(dir / "F.OLD"), "old\r\n");
    EXPECT_EQ(read_file(dir / "temp"), "b1\r\nb2\r\n");
}

TEST_F(ConversionTest, PermissionBitsAreKept) {
    // Three different modes, so that a result with one fixed mode can't pass.
    for (fs::perms mode : {fs::perms(0600), fs::perms(0755), fs::perms(0640)}) {
        fs::remove(dir / "F.OLD");
        write_file(dir / "F.TXT", "a\r\n");
        fs::permissions(dir / "F.TXT", mode);
        EXPECT_EQ(run({"F.TXT", "97", "98"}).exit_status, 0);
        // The mask leaves the nine read, write and execute bits and drops the set-user-ID,
        // set-group-ID and sticky bits.
        EXPECT_EQ(fs::status(dir / "F.TXT").permissions() & fs::perms::all, mode);
    }
}

TEST_F(ConversionTest, LowerCaseNameKeepsItsSpelling) {
    write_file(dir / "notes.txt", "a\tb\r\n");
    ProgramRun result = run({"notes.txt", "9", "32"});
    EXPECT_EQ(result.exit_status, 0);
    // The screen shows names in upper case, but on disk only the backup gets an upper-case name;
    // the converted file goes back under the spelling it had.
    EXPECT_EQ(result.output, header_bytes("\t", " ", "NOTES.TXT", "NOTES.OLD") + " 1 " + finish_bytes);
    EXPECT_EQ(names(), (std::vector<std::string>{"NOTES.OLD", "notes.txt"}));
    EXPECT_EQ(read_file(dir / "notes.txt"), "a b\r\n");
}

TEST_F(ConversionTest, BackupStaysBesideTheFile) {
    // The directory has a dot of its own. Cutting the whole path at its first dot, not just the
    // last component, would give SUB.OLD.
    fs::create_directories(dir / "SUB.DIR");
    write_file(dir / "SUB.DIR" / "FILE.TXT", "a\r\n");
    write_file(dir / "notes.txt", "a\r\n");
    EXPECT_EQ(run({"SUB.DIR/FILE.TXT", "97", "98"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "SUB.DIR" / "FILE.TXT"), "b\r\n");
    EXPECT_EQ(read_file(dir / "SUB.DIR" / "FILE.OLD"), "a\r\n");
    EXPECT_FALSE(exists("SUB.OLD"));

    // The same rule with a dot at the very start of the path: the backup must be NOTES.OLD and not
    // a name cut down to nothing.
    EXPECT_EQ(run({"./notes.txt", "97", "98"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "notes.txt"), "b\r\n");
    EXPECT_EQ(read_file(dir / "NOTES.OLD"), "a\r\n");
}

TEST_F(ConversionTest, BackupNameEqualToTheFileIsRefused) {
    write_file(dir / "NOTES.OLD", "a\r\n");
    // The argument finds NOTES.OLD without regard to case, and the backup name made from it is
    // NOTES.OLD again, so the backup would land on the file itself.
    ProgramRun result = run({"notes.old", "97", "98"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "ERROR: File name and backup name cannot be identical.\r\n" + usage_screen_bytes);
    // The refusal leaves no work file either.
    EXPECT_EQ(names(), (std::vector<std::string>{"NOTES.OLD"}));
    EXPECT_EQ(read_file(dir / "NOTES.OLD"), "a\r\n");
}

TEST_F(ConversionTest, FileNamedTempIsAlreadyOpen) {
    write_file(dir / "temp", "a\r\n");
    // `temp` is also the name of the work file, so the input and the work file would be one and
    // the same. The run has to stop before it empties its own input.
    ProgramRun result = run({"temp", "97", "98"});
    EXPECT_EQ(result.exit_status, 55);
    EXPECT_EQ(result.output, report_line("File already open"));
    EXPECT_EQ(read_file(dir / "temp"), "a\r\n");
}

TEST_F(ConversionTest, NonEmptyTempIsNeverOverwritten) {
    write_file(dir / "F.TXT", "a\r\n");
    // Content that no stopped run wrote. Compare AWorkFileWithConvertedLinesIsTakenUpByTheNextRun,
    // where a `temp` that isn't empty is accepted because the program left it.
    write_file(dir / "temp", "precious");
    ProgramRun result = run({"F.TXT", "97", "98"});
    EXPECT_EQ(result.exit_status, 58);
    EXPECT_EQ(result.output, report_line("File already exists"));
    EXPECT_EQ(read_file(dir / "temp"), "precious");
    EXPECT_EQ(read_file(dir / "F.TXT"), "a\r\n");
}

// Ctrl+C part way through a large file, then the same command again.
TEST_F(ConversionTest, ARunStoppedByCtrlCLeavesAWorkFileThatTheNextRunTakes) {
    // Repeats the line until the text reaches 100 MiB, so it always ends with a whole line, a
    // little past that size.
    auto lines = [](std::string_view line) {
        std::string text;
        text.reserve(100 * 1024 * 1024);
        while (text.size() < 100 * 1024 * 1024) text.append(line);
        return text;
    };
    // 14 bytes of columns and tabs, 984 of padding and the CR LF make 1000 bytes a line, so the
    // file has 104,858 lines.
    const std::string padding(984, 'x');
    const std::string content = lines("column\tcolumn\t" + padding + "\r\n");
    write_file(dir / "big.txt", content);
    const std::vector<std::string> command{"big.txt", "9", "32"};

    StartedProgram stopped(command, in_directory(dir.path()));
    // A missing `temp` counts as size 0. The overload with an error code is needed because the
    // file doesn't exist at first and the other one would throw.
    auto temp_size = [&] {
        std::error_code missing;
        std::uintmax_t size = fs::file_size(dir / "temp", missing);
        return missing ? 0 : size;
    };
    // A bound only against a hang: the program waits on its screen output.
    for (int look = 0; look < 60'000 && temp_size() == 0 && stopped.running(); ++look) {
        usleep(1000);
    }
    // The signal must not come before something is in `temp`: a work file never written to is
    // taken away, and the next run would have nothing to take up.
    ASSERT_GT(temp_size(), 0u);
    ASSERT_TRUE(stopped.running()) << "it ended before it could be stopped";
    stopped.send(SIGINT);
    // The process has to end by the signal itself, not by an ordinary exit with some status.
    EXPECT_EQ(stopped.finish().signal, SIGINT);
    ASSERT_GT(temp_size(), 0u);
    EXPECT_FALSE(exists("BIG.OLD"));

    ProgramRun again = run_chrsub_program(command, in_directory(dir.path()));
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_FALSE(exists("temp"));
    // Compared inside EXPECT_TRUE so that a failure doesn't print two texts of 100 MiB.
    EXPECT_TRUE(read_file(dir / "BIG.OLD") == content) << "the backup holds the original";
    // A tab becomes one blank, so the line length is the same and `lines` stops after the same
    // number of lines.
    EXPECT_TRUE(read_file(dir / "big.txt") == lines("column column " + padding + "\r\n"));
}

// The converted file does not pass for a work file, whatever it is named later.
TEST_F(ConversionTest, AConvertedFileRenamedToTempIsNeverEmptied) {
    write_file(dir / "F.TXT", "a\r\n");
    write_file(dir / "G.TXT", "a\r\n");
    ASSERT_EQ(run({"F.TXT", "97", "98"}).exit_status, 0);
    // Puts the result of a finished run where the next run wants its work file. It holds converted
    // lines, like the `temp` of a stopped run, yet must be refused like any user's file.
    fs::rename(dir / "F.TXT", dir / "temp");
    ProgramRun result = run({"G.TXT", "97", "98"});
    EXPECT_EQ(result.exit_status, 58);
    EXPECT_EQ(result.output, report_line("File already exists"));
    EXPECT_EQ(read_file(dir / "temp"), "b\r\n");
    EXPECT_EQ(read_file(dir / "G.TXT"), "a\r\n");
}

TEST_F(ConversionTest, EmptyTempIsReused) {
    write_file(dir / "F.TXT", "a\r\n");
    write_file(dir / "temp", "");
    EXPECT_EQ(run({"F.TXT", "97", "98"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "F.TXT"), "b\r\n");
    // An empty `temp` is used up by a successful run even though it was there before; it stays
    // only when the run fails early.
    EXPECT_FALSE(exists("temp"));
}

TEST_F(ConversionTest, TempThatIsASymbolicLinkIsRefused) {
    write_file(dir / "F.TXT", "a\r\n");
    // The target is empty, so a plain `temp` with this content would be reused. The link alone is
    // what causes the refusal.
    write_file(dir / "target", "");
    fs::create_symlink("target", dir / "temp");
    ProgramRun result = run({"F.TXT", "97", "98"});
    EXPECT_EQ(result.exit_status, 58);
    EXPECT_EQ(read_file(dir / "target"), "");
    EXPECT_TRUE(fs::is_symlink(dir / "temp"));
    EXPECT_EQ(read_file(dir / "F.TXT"), "a\r\n");
}

TEST_F(ConversionTest, TempLockedByAnotherRunIsRefused) {
    write_file(dir / "F.TXT", "a\r\n");
    // Empty, so that the lock is the only thing that can stop the run.
    write_file(dir / "temp", "");
    // flock(1) holds the lock for as long as the inner command runs.
    write_file(dir / "run.sh", "cd '" + dir.path().string() + "' && flock -x temp '" CHRSUB_BINARY
                                   "' F.TXT 97 98 > out; echo $? > status\n");
    // The script ends with an echo and so returns 0 whatever the program did; the program's own
    // status is passed on by flock and read from the file.
    ASSERT_EQ(std::system(("bash '" + (dir / "run.sh").string() + "'").c_str()), 0);
    EXPECT_EQ(read_file(dir / "status"), "70\n");
    EXPECT_EQ(mask_times(read_file(dir / "out")), report_line("Permission denied"));
    EXPECT_EQ(read_file(dir / "F.TXT"), "a\r\n");
    EXPECT_EQ(read_file(dir / "temp"), "");
}

TEST_F(ConversionTest, FileOnAnotherFileSystemIsConvertedInPlace) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "SKIPPED: no /dev/shm on this machine";
    // The working directory is still `dir`, so the work file and the file to convert are on
    // different file systems. A rename can't cross between them, and the converted text has to be
    // copied over.
    TempDirectory elsewhere("/dev/shm");
    write_file(elsewhere / "F.TXT", "a\r\n");
    fs::permissions(elsewhere / "F.TXT", fs::perms(0640));
    ProgramRun result = run({(elsewhere / "F.TXT").string(), "97", "98"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(elsewhere / "F.TXT"), "b\r\n");
    EXPECT_EQ(read_file(elsewhere / "F.OLD"), "a\r\n");
    EXPECT_EQ(fs::status(elsewhere / "F.TXT").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_FALSE(exists("temp"));
    // Looks for anything else beside the file, such as a copy that was made on the way and not
    // removed.
    for (const auto& entry : fs::directory_iterator(elsewhere.path())) {
        std::string name = entry.path().filename();
        EXPECT_TRUE(name == "F.TXT" || name == "F.OLD") << "left behind: " << name;
    }
}

TEST_F(ConversionTest, OwnerIsKeptWhenRootConvertsAnotherUsersFile) {
    if (!running_as_root()) GTEST_SKIP() << "SKIPPED: needs root to give a file to another user";
    write_file(dir / "F.TXT", "a\r\n");
    // Only root may give a file away, hence the skip above. The program also runs as root here, so
    // a newly made file would belong to root unless the owner is put back.
    ASSERT_EQ(chown((dir / "F.TXT").c_str(), 65534, 65534), 0);
    EXPECT_EQ(run({"F.TXT", "97", "98"}).exit_status, 0);
    // The keyword `struct` is needed because `stat` also names the function called below.
    struct stat info{};
    ASSERT_EQ(stat((dir / "F.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(read_file(dir / "F.TXT"), "b\r\n");
}

TEST_F(ConversionTest, FullDiskStopsWithTheFileUntouched) {
    if (!running_as_root()) GTEST_SKIP() << "SKIPPED: a private tmpfs needs root";
    std::string content;
    // About 103,000 bytes, some six times what the 16 KiB disk can take.
    for (int i = 0; i < 4000; ++i) content += "line of text number " + std::to_string(i) + "\r\n";
    write_file(dir / "BIG.TXT", content);
    fs::create_directories(dir / "small");
    // The file lives outside the tiny disk; only the work file lands on it.
    write_file(dir / "run.sh",
               "cd '" + dir.path().string() + "' && unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs small && "
               "cd small && \"" CHRSUB_BINARY "\" ../BIG.TXT 97 65 > ../out; echo $? > ../status; "
               "ls -l temp | wc -l > ../temp_count; cat temp > ../temp_copy'\n");
    // The script's status is that of its last command, the cat. If the mount fails there is no
    // `temp` to print, cat fails, and the test is skipped.
    if (std::system(("bash '" + (dir / "run.sh").string() + "' 2>/dev/null").c_str()) != 0 ||
        read_file(dir / "status").empty()) {
        GTEST_SKIP() << "SKIPPED: cannot mount a private tmpfs here";
    }
    EXPECT_EQ(read_file(dir / "status"), "61\n");
    std::string out = mask_times(read_file(dir / "out"));
    // Searched for and not compared as a whole, since the number of lines counted before the disk
    // fills isn't fixed.
    EXPECT_NE(out.find(report_line("Disk full")), std::string::npos);
    EXPECT_EQ(read_file(dir / "BIG.TXT"), content);
    std::string kept = read_file(dir / "temp_copy");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LE(kept.size(), 16u * 1024);
    std::string converted = content;
    for (char& c : converted) if (c == 'a') c = 'A';
    // What was kept must be an unbroken beginning of the converted text; it may end in the middle
    // of a line. Comparing by length works because one letter replaces one letter.
    EXPECT_EQ(kept, converted.substr(0, kept.size()));
}

// The same device on both sides, and still no rename between the two
// mounts: the work file is copied beside the file as across file systems.
TEST_F(ConversionTest, AFileSeenThroughASecondMountOfTheSameFileSystemIsConverted) {
    if (!running_as_root()) GTEST_SKIP() << "SKIPPED: a bind mount of its own needs root";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_file(dir / "a" / "f.txt", "x\ty\r\n");
    std::optional<std::string> status = shell_output(
        "cd '" + dir.path().string() + "' && unshare -m sh -c 'mount --bind a b && \"" CHRSUB_BINARY
        "\" b/f.txt 9 32 >/dev/null 2>&1; echo $?' 2>/dev/null");
    // An empty answer means that unshare itself failed. 32 is the status mount gives for a failed
    // mount, which the echo prints because the program was then never started.
    if (!status || status->empty() || *status == "32\n") GTEST_SKIP() << "SKIPPED: cannot bind-mount here";
    EXPECT_EQ(*status, "0\n");
    // Read through `a`, because `b` shows the file only inside the namespace, which has ended by
    // now.
    EXPECT_EQ(read_file(dir / "a" / "f.txt"), "x y\r\n");
    EXPECT_EQ(read_file(dir / "a" / "F.OLD"), "x\ty\r\n");
    EXPECT_EQ(names_in(dir / "a"), (std::vector<std::string>{"F.OLD", "f.txt"}));
    EXPECT_FALSE(fs::exists(dir / "temp"));
}

TEST_F(ConversionTest, FileSizeLimitBelowTheFileStopsWithDiskFullAndTheFileUntouched) {
    std::string content;
    // Adding 100000 keeps every number at six digits, so each line has 31 bytes and the file
    // 310,000, just over three times the limit of 102,400.
    for (int line = 0; line < 10000; ++line) content += "a line of text, number " + std::to_string(100000 + line) + "\r\n";
    write_file(dir / "BIG.TXT", content);
    // 200 blocks of 512 bytes, as `ulimit -f 200` gives: a third of the file.
    constexpr unsigned long limit = 200 * 512;
    ASSERT_GT(content.size(), 3 * limit);
    ProgramOptions options = in_directory(dir.path());
    options.file_size_limit = limit;
    ProgramRun result = run_chrsub_program({"BIG.TXT", "97", "98"}, options);
    // A write past the size limit raises SIGXFSZ, which by default kills the process. The program
    // has to outlive it to report a full disk.
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.exit_status, 61);
    EXPECT_NE(mask_times(result.output).find(report_line("Disk full")), std::string::npos) << result.output;
    EXPECT_EQ(read_file(dir / "BIG.TXT"), content);
    EXPECT_EQ(names(), (std::vector<std::string>{"BIG.TXT", "temp"})) << "a backup was made";
    // The work file holds what the limit let through.
    std::string converted = content;
    for (char& c : converted) if (c == 'a') c = 'b';
    // Exactly as many bytes as the limit allows. 102,400 isn't a multiple of 31, so `temp` ends 7
    // bytes into its last line.
    EXPECT_EQ(read_file(dir / "temp"), converted.substr(0, limit));
}

}  // namespace
}  // namespace chrsub::testing
