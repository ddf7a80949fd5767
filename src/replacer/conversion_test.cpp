#include "replacer/conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <iterator>

#include "support/fake_console_host.hpp"
#include "support/fake_file_host.hpp"
#include "support/refused_allocations.hpp"

namespace chrsub::replacer {
namespace {

using testing::FileService;
using platform::FailReason;

TEST(BackupName, CutAtTheFirstDotOfTheFilesOwnName) {
    struct Case {
        std::string file;
        std::string backup;
    };
    const Case cases[] = {
        {"REPORT.TXT", "REPORT.OLD"},
        {"README", "README.OLD"},
        {"C:\\DOCS\\A.B", "C:\\DOCS\\A.OLD"},
        {"SUB.DIR\\FILE.TXT", "SUB.DIR\\FILE.OLD"},
        {"SUB.DIR/FILE.TXT", "SUB.DIR/FILE.OLD"},
        {"./NOTES.TXT", "./NOTES.OLD"},
        {"../A.B.C", "../A.OLD"},
        {"C:FOO.TXT", "C:FOO.OLD"},
        {"notes.txt", "NOTES.OLD"},
        {".CONFIG/APP/APP.CONF", ".CONFIG/APP/APP.OLD"},
        {"../.GIT/INFO/EXCLUDE", "../.GIT/INFO/EXCLUDE.OLD"},
    };
    for (const Case& c : cases) EXPECT_EQ(backup_name(c.file), c.backup) << c.file;
}

TEST(BackupName, NamesTheFileItself) {
    struct Case {
        std::string file;
        bool itself;
    };
    const Case cases[] = {
        {"NOTES.OLD", true}, {"SUB.DIR\\NOTES.OLD", true}, {"C:NOTES.OLD", true},
        {"NOTES.OLD.TXT", false}, {"NOTES.OL", false}, {"OLD", false}, {"NOTES", false},
    };
    for (const Case& c : cases) EXPECT_EQ(backup_is_file_itself(c.file), c.itself) << c.file;
}

struct ConversionRun : ::testing::Test {
    testing::FakeFileHost files;
    testing::FakeConsoleHost console;

    int run(const std::vector<std::string>& arguments) { return run_chrsub({files, console}, arguments); }
};

TEST_F(ConversionRun, FailedLastStepLeavesTheFileUnderItsName) {
    files.add_file("/work/report.txt", "AB\r\nA\r\n");
    files.fail(FileService::rename_entry, FailReason::other, 2);  // beside the file, the backup, then this
    int status = run({"REPORT.TXT", "65", "66"});
    EXPECT_EQ(status, runtime::number_of(runtime::ErrorNumber::illegal_function_call));
    EXPECT_EQ(files.content("/work/report.txt"), "AB\r\nA\r\n");
    EXPECT_EQ(files.content("/work/temp"), "BB\r\nB\r\n");
    EXPECT_EQ(files.content("/work/REPORT.OLD"), "AB\r\nA\r\n") << "a second name of the file";
    EXPECT_NE(console.output.find("\r\nIllegal function call in module CHRSUB   at address "), std::string::npos);
    EXPECT_EQ(console.break_holds, (std::vector<bool>{true, false}));
    EXPECT_EQ(files.open_handles(), 0u);
}

// One line on standard error for a failure, naming what was being done to
// which file; none for a success.
TEST_F(ConversionRun, AFailureGivesOneDiagnosticLine) {
    files.add_file("/work/report.txt", "AB\r\n");
    EXPECT_EQ(run({"missing.txt", "65", "66"}), 1);
    EXPECT_EQ(console.diagnostics,
              std::vector<std::string>{"chrsub: missing.txt: not found (ERROR: No file by that name found.)"});
    console.diagnostics.clear();
    files.fail(FileService::rename_entry, FailReason::other, 2);
    EXPECT_EQ(run({"report.txt", "65", "66"}), runtime::number_of(runtime::ErrorNumber::illegal_function_call));
    EXPECT_EQ(console.diagnostics,
              std::vector<std::string>{"chrsub: replacing /work/report.txt (run-time error 5: Illegal function call)"});
    console.diagnostics.clear();
    EXPECT_EQ(run({"report.txt", "65", "66"}), 0);
    EXPECT_EQ(console.diagnostics, std::vector<std::string>{});
}

TEST_F(ConversionRun, WithoutSecondLinksAFailedLastRenamePutsTheFileBack) {
    files.hard_links = false;
    files.add_file("/work/report.txt", "AB\r\nA\r\n");
    files.fail(FileService::rename_entry, FailReason::other, 2);  // beside the file, the file, then this
    EXPECT_EQ(run({"REPORT.TXT", "65", "66"}), runtime::number_of(runtime::ErrorNumber::illegal_function_call));
    EXPECT_EQ(files.content("/work/report.txt"), "AB\r\nA\r\n");
    EXPECT_EQ(files.content("/work/temp"), "BB\r\nB\r\n");
    EXPECT_FALSE(files.exists("/work/REPORT.OLD"));
    EXPECT_EQ(console.break_holds, (std::vector<bool>{true, false}));
}

// Memory that runs out amid the run: the report of its error and the
// diagnostic line, the file as it was and no backup; the work file holds
// the lines converted before. A line the scan stops in (a NUL) is collected
// into a string, where no room for it is 14; no room for the file's block
// at its opening is 7, before any work file.
TEST_F(ConversionRun, NoMemoryLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::size_t smallest;  // of the refused allocations: not the listing's
        std::size_t largest;   // room of 32 KiB, nor a block but where said
        runtime::ErrorNumber error;
        std::string report;
        std::string diagnostic;
        std::optional<std::string> temp;
    };
    const Case cases[] = {
        {"for the line", 8 * 1024, 16 * 1024, runtime::ErrorNumber::out_of_string_space,
         "\r\nOut of string space in module CHRSUB   at address ",
         "chrsub: converting /work/report.txt (run-time error 14: Out of string space)", "BB\r\n"},
        {"for the block", platform::file_block_size, platform::file_block_size, runtime::ErrorNumber::out_of_memory,
         "\r\nOut of memory in module CHRSUB   at address ",
         "chrsub: converting report.txt (run-time error 7: Out of memory)", std::nullopt},
    };
    const std::string content =
        "AB\r\n" + std::string(10000, 'A') + std::string(1, '\0') + std::string(10000, 'B') + "\r\nA\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeFileHost host;
        testing::FakeConsoleHost screen;
        host.add_file("/work/report.txt", content);
        int status = 0;
        {
            testing::RefusedAllocations refused(c.smallest, c.largest);
            status = run_chrsub({host, screen}, {"report.txt", "65", "66"});
            EXPECT_GT(refused.refused(), 0u);
        }
        EXPECT_EQ(status, runtime::number_of(c.error));
        EXPECT_NE(screen.output.find(c.report), std::string::npos) << screen.output;
        EXPECT_EQ(screen.diagnostics, std::vector<std::string>{c.diagnostic});
        EXPECT_EQ(host.content("/work/report.txt"), content);
        EXPECT_FALSE(host.exists("/work/REPORT.OLD"));
        EXPECT_EQ(host.exists("/work/temp"), c.temp.has_value());
        if (c.temp) {
            EXPECT_EQ(host.content("/work/temp"), *c.temp);
        }
        EXPECT_EQ(host.open_handles(), 0u);
    }
}

// Nothing that can fail is left between the first change on the disk and
// the last: the work file is whole, has its bits and is on the storage
// before the old backup goes.
TEST_F(ConversionRun, TheFinishInItsOrder) {
    files.add_file("/work/r.txt", "A\r\n");
    files.add_file("/work/R.OLD", "older\r\n");
    EXPECT_EQ(run({"R.TXT", "65", "66"}), 0);
    // The run's part: the work file moved beside the file first, put onto
    // the storage once, before it takes the file's name, and the directory
    // last (the steps themselves are the replacement's).
    const std::vector<std::string>& effects = files.effects;
    const std::string work = "/work/.r.txt.chrsub-work-0";
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.front(), "rename /work/temp " + work);
    std::vector<std::string> syncs;
    std::copy_if(effects.begin(), effects.end(), std::back_inserter(syncs),
                 [](const std::string& effect) { return effect.starts_with("sync "); });
    EXPECT_EQ(syncs, (std::vector<std::string>{"sync " + work, "sync directory /work"}));
    auto flushed = std::find(effects.begin(), effects.end(), "sync " + work);
    auto named = std::find(effects.begin(), effects.end(), "replace " + work + " /work/r.txt");
    ASSERT_NE(named, effects.end());
    EXPECT_LT(flushed, named);
    EXPECT_EQ(effects.back(), "sync directory /work");
    EXPECT_EQ(files.content("/work/r.txt"), "B\r\n");
    EXPECT_EQ(files.open_handles(), 0u);
}

// What a stopped finish leaves: replacing it loses nothing.
TEST_F(ConversionRun, ABackupThatIsASecondNameOfTheFileIsAnOldBackup) {
    files.add_file("/work/r.txt", "A\r\n");
    files.add_link("/work/r.txt", "/work/R.OLD");
    EXPECT_EQ(run({"r.txt", "65", "66"}), 0);
    EXPECT_EQ(files.content("/work/r.txt"), "B\r\n");
    EXPECT_EQ(files.content("/work/R.OLD"), "A\r\n");
    EXPECT_EQ(files.names("/work"), (std::vector<std::string>{"R.OLD", "r.txt"}));
}

TEST_F(ConversionRun, BreakIsHeldFromTheDeletionToTheLastRename) {
    files.add_file("/work/R.TXT", "A\r\n");
    files.add_file("/work/R.OLD", "older\r\n");
    EXPECT_EQ(run({"R.TXT", "65", "66"}), 0);
    EXPECT_EQ(console.break_holds, (std::vector<bool>{true, false}));
    EXPECT_EQ(files.content("/work/R.TXT"), "B\r\n");
    EXPECT_EQ(files.content("/work/R.OLD"), "A\r\n");
    EXPECT_EQ(files.names("/work"), (std::vector<std::string>{"R.OLD", "R.TXT"}));
}

TEST_F(ConversionRun, DiskFullInTheLineLoopLeavesTheFileUntouched) {
    std::string content;
    for (int i = 0; i < 200; ++i) content += "line " + std::to_string(i) + "\r\n";
    files.add_file("/work/R.TXT", content);
    files.set_space(700);
    EXPECT_EQ(run({"R.TXT", "105", "73"}), runtime::number_of(runtime::ErrorNumber::disk_full));
    EXPECT_EQ(files.content("/work/R.TXT"), content);
    std::optional<std::string> kept = files.content("/work/temp");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 700u);
    EXPECT_EQ(kept->substr(0, 8), "lIne 0\r\n");
    EXPECT_FALSE(files.exists("/work/R.OLD"));
    EXPECT_NE(console.output.find("\r\nDisk full in module CHRSUB   at address "), std::string::npos);
    EXPECT_EQ(files.open_handles(), 0u);
}

TEST_F(ConversionRun, CodesOutsideTheCharactersStopBeforeAnythingIsWritten) {
    struct Case {
        std::string old_code;
        std::string new_code;
        int error;
    };
    const Case cases[] = {
        {"256", "65", 5},   {"65", "-1", 5},   {"65", "255.5", 5}, {"70000", "65", 6},
        {"65", "-40000", 6}, {"1E39", "65", 6}, {"1E400", "65", 6}, {"1.5%", "65", 13},
        {"65", "40000%", 13},
    };
    for (const Case& c : cases) {
        testing::FakeFileHost disk;
        testing::FakeConsoleHost screen;
        disk.add_file("/work/R.TXT", "A\r\n");
        EXPECT_EQ(run_chrsub({disk, screen}, {"R.TXT", c.old_code, c.new_code}), c.error)
            << c.old_code << " " << c.new_code;
        EXPECT_FALSE(disk.exists("/work/temp")) << "made by the run and never written to";
        EXPECT_EQ(disk.content("/work/R.TXT"), "A\r\n");
        EXPECT_EQ(screen.output.find("Replacing"), std::string::npos);
    }
}

// An empty file writes nothing into the work file that its run made; once
// that file has taken the file's name, or its copy has across file systems,
// the closing takes nothing away.
TEST(ConversionRunOfAnEmptyFile, LeavesTheFileAndItsBackupAndNoWorkFile) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "on one file system");
        testing::FakeFileHost files;
        testing::FakeConsoleHost console;
        const std::string dir = across ? "/mnt/stick" : "/work";
        if (across) files.mount(dir, 1'000'000);
        files.add_file(dir + "/e.txt", "");
        EXPECT_EQ(run_chrsub({files, console}, {dir + "/e.txt", "65"}), 0);
        EXPECT_EQ(files.content(dir + "/e.txt"), "");
        EXPECT_EQ(files.content(dir + "/E.OLD"), "");
        EXPECT_EQ(files.names(dir), (std::vector<std::string>{"E.OLD", "e.txt"}));
        EXPECT_FALSE(files.exists("/work/temp"));
        EXPECT_EQ(files.open_handles(), 0u);
    }
}

TEST_F(ConversionRun, CodesThatStandForTheSameCharacter) {
    struct Case {
        std::string old_code;
        std::string new_code;
        std::string header;
        std::string converted;
    };
    const Case cases[] = {
        {"65", "65.4", "Replacing A with A in R.TXT", "xAAx\r\n"},
        {"&H41", "&O102", "Replacing A with B in R.TXT", "xBBx\r\n"},
        // The character of code 0 is not written to a stream.
        {"65", "0.3", "Replacing A with  in R.TXT", std::string("x\0\0x\r\n", 6)},
        {"65", "-0.3", "Replacing A with  in R.TXT", "xx\r\n"},
        {"65", "", "Replacing A with NOTHING in R.TXT", "xx\r\n"},
        {"65", "abc", "Replacing A with NOTHING in R.TXT", "xx\r\n"},
    };
    for (const Case& c : cases) {
        testing::FakeFileHost disk;
        testing::FakeConsoleHost screen;
        disk.add_file("/work/R.TXT", "xAAx\r\n");
        EXPECT_EQ(run_chrsub({disk, screen}, {"R.TXT", c.old_code, c.new_code}), 0) << c.new_code;
        EXPECT_EQ(disk.content("/work/R.TXT"), c.converted) << c.new_code;
        EXPECT_NE(screen.output.find(c.header), std::string::npos) << c.new_code;
    }
}

}  // namespace
}  // namespace chrsub::replacer
