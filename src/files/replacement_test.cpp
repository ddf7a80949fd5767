#include "files/replacement.hpp"

#include <gtest/gtest.h>

#include "files/reader.hpp"
#include "files/writer.hpp"
#include "support/fake_file_host.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::files {
namespace {

using Lines = std::vector<std::string>;

using platform::FailReason;
using testing::FakeFile;
using testing::FakeFileHost;
using testing::FileService;
using testing::run_error_of;

constexpr std::string_view old_content = "old\r\n";
constexpr std::string_view converted = "new\r\n";

// r.txt converted to "new", with an older backup R.OLD; the finish as the
// conversion run calls it.
struct Finish {
    FakeFileHost host;
    ChannelTable channels{host};

    explicit Finish(std::string_view file = "/work/r.txt") : path(file) {
        host.add_file(path, old_content, FakeFile{.mode = 0640});
        host.add_file(directory() + "/R.OLD", "older\r\n");
    }
    std::string directory() const { return path.substr(0, path.rfind('/')); }

    void convert() {
        open_input(channels, path, 1);
        open_output(channels, "temp", 2, OutputKind::work_file);
        write_line(channels, 2, "new");
        std::optional<Replacement> replacement = prepare_replacement(channels, 1, 2, directory() + "/R.OLD");
        ASSERT_TRUE(replacement);
        carry_out_replacement(channels, *replacement);
        remove_work_file_left(channels, *replacement);
        close_all(channels);
    }

    std::optional<std::string> file() const { return host.content(path); }
    std::optional<std::string> backup() const { return host.content(directory() + "/R.OLD"); }

    // Whatever happened: the file's name holds one of the two texts, and the
    // old content is under the name or the backup.
    void expect_nothing_lost() const {
        ASSERT_TRUE(file()) << "the file's name is gone";
        EXPECT_TRUE(file() == old_content || file() == converted) << *file();
        EXPECT_TRUE(file() == old_content || backup() == old_content) << "the old content is gone";
    }

    std::string path;
};

// Everything that can fail comes before the file is touched; the names then
// change by a second link and one rename, or, without second links, by two
// renames.
TEST(Replacement, TheStepsInTheirOrder) {
    const Lines prepared{"sync /work/temp", "unmark /work/temp", "attributes /work/temp",
                         "sync /work/temp", "remove /work/R.OLD"};
    struct Case {
        bool hard_links;
        Lines names_change;
    };
    const Case cases[] = {
        {true, {"link /work/r.txt /work/R.OLD", "replace /work/temp /work/r.txt"}},
        {false, {"rename /work/r.txt /work/R.OLD", "rename /work/temp /work/r.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hard_links ? "with second links" : "without");
        Finish finish;
        finish.host.hard_links = c.hard_links;
        finish.convert();
        Lines expected = prepared;
        expected.insert(expected.end(), c.names_change.begin(), c.names_change.end());
        expected.push_back("sync directory /work");
        EXPECT_EQ(finish.host.effects, expected);
        EXPECT_EQ(finish.file(), converted);
        EXPECT_EQ(finish.backup(), old_content);
        EXPECT_EQ(finish.host.mode("/work/r.txt"), 0640u);
        EXPECT_FALSE(finish.host.work_file_mark("/work/r.txt"));
        EXPECT_EQ(finish.host.names("/work"), (Lines{"R.OLD", "r.txt"}));
        EXPECT_EQ(finish.host.open_handles(), 0u);
    }
}

// Its bits would take away the write permission that taking the mark off
// needs.
TEST(Replacement, AReadOnlyFileIsConvertedWithoutTheMark) {
    Finish finish;
    finish.host.add_file("/work/r.txt", old_content, FakeFile{.mode = 0444});
    finish.convert();
    EXPECT_EQ(finish.file(), converted);
    EXPECT_EQ(finish.host.mode("/work/r.txt"), 0444u);
    EXPECT_FALSE(finish.host.work_file_mark("/work/r.txt"));
}

TEST(Replacement, AcrossFileSystemsAFlushedCopyBesideTheFileTakesItsPlace) {
    Finish finish("/mnt/stick/r.txt");
    finish.host.mount("/mnt/stick", 1'000'000);
    // The mount is made after the files: they must lie on it.
    finish.host.add_file("/mnt/stick/r.txt", old_content, FakeFile{.mode = 0640});
    finish.host.add_file("/mnt/stick/R.OLD", "older\r\n");
    finish.convert();
    const std::string copy = "/mnt/stick/.r.txt.chrsub-move-0";
    EXPECT_EQ(finish.host.effects, (Lines{
                                       "sync /work/temp",
                                       "attributes " + copy,
                                       "sync " + copy,
                                       "remove /mnt/stick/R.OLD",
                                       "link /mnt/stick/r.txt /mnt/stick/R.OLD",
                                       "replace " + copy + " /mnt/stick/r.txt",
                                       "sync directory /mnt/stick",
                                       "remove /work/temp",
                                   }));
    EXPECT_EQ(finish.file(), converted);
    EXPECT_EQ(finish.backup(), old_content);
    EXPECT_EQ(finish.host.mode("/mnt/stick/r.txt"), 0640u);
    EXPECT_EQ(finish.host.names("/mnt/stick"), (Lines{"R.OLD", "r.txt"}));
    EXPECT_FALSE(finish.host.work_file_mark("/mnt/stick/r.txt"));
    EXPECT_EQ(finish.host.names("/work"), (Lines{}));
}

// A work file left by a failure before it gave up its mark is still a
// stopped run's, for the next run to reuse; after that never.
TEST(Replacement, AFailureAtAnyStepLosesNothing) {
    struct Case {
        FileService service;
        int after;
        FailReason reason;
        int error;
        bool converted;
        bool work_file_marked;
    };
    // The input and the work file are each resolved once at their opening.
    const Case cases[] = {
        {FileService::write, 0, FailReason::io_error, 57, false, true},
        {FileService::write, 0, FailReason::disk_full, 61, false, true},
        {FileService::sync, 0, FailReason::io_error, 57, false, true},
        {FileService::resolve, 2, FailReason::io_error, 57, false, true},
        {FileService::resolve, 2, FailReason::ambiguous, 64, false, true},
        {FileService::unmark_work_file, 0, FailReason::io_error, 57, false, true},
        {FileService::unmark_work_file, 0, FailReason::refused, 75, false, true},
        {FileService::copy_attributes, 0, FailReason::refused, 75, false, false},
        {FileService::sync, 1, FailReason::io_error, 57, false, false},
        {FileService::remove_file, 0, FailReason::refused, 75, false, false},
        {FileService::remove_file, 0, FailReason::io_error, 57, false, false},
        {FileService::link_file, 0, FailReason::io_error, 57, false, false},
        {FileService::link_file, 0, FailReason::exists, 58, false, false},
        {FileService::replace_file, 0, FailReason::refused, 58, false, false},
        {FileService::replace_file, 0, FailReason::io_error, 57, false, false},
        {FileService::sync_directory, 0, FailReason::io_error, 57, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "service " << static_cast<int>(c.service) << " after "
                                          << c.after << " reason " << static_cast<int>(c.reason));
        Finish finish;
        finish.host.fail(c.service, c.reason, c.after);
        EXPECT_EQ(run_error_of([&] { finish.convert(); }), c.error);
        finish.expect_nothing_lost();
        EXPECT_EQ(finish.file(), c.converted ? converted : old_content);
        EXPECT_EQ(finish.host.work_file_mark("/work/temp"), c.work_file_marked);
        EXPECT_FALSE(finish.host.work_file_mark("/work/r.txt"));
    }
}

TEST(Replacement, WithoutSecondLinksAFailedSecondRenamePutsTheFileBack) {
    for (FailReason reason : {FailReason::exists, FailReason::io_error, FailReason::other}) {
        Finish finish;
        finish.host.hard_links = false;
        finish.host.fail(FileService::rename_file, reason, 1);
        EXPECT_NE(run_error_of([&] { finish.convert(); }), 0);
        EXPECT_EQ(finish.file(), old_content);
        EXPECT_EQ(finish.host.content("/work/temp"), converted);
        EXPECT_FALSE(finish.backup()) << "the older backup was deleted, the file renamed back";
    }
}

TEST(Replacement, NoAnswerOnTheFileSystemMeansACopy) {
    Finish finish;
    finish.host.fail(FileService::same_file_system, FailReason::io_error);
    finish.convert();
    EXPECT_EQ(finish.file(), converted);
    EXPECT_EQ(finish.backup(), old_content);
    EXPECT_EQ(finish.host.names("/work"), (Lines{"R.OLD", "r.txt"}));
}

TEST(Replacement, TheWorkFileTakesTheBitsAlwaysAndTheOwnerWhereAllowed) {
    for (bool may_change_owner : {false, true}) {
        Finish finish;
        finish.host.may_change_owner = may_change_owner;
        finish.host.add_file("/work/r.txt", old_content, FakeFile{.mode = 06755, .foreign = true});
        finish.convert();
        EXPECT_EQ(finish.host.mode("/work/r.txt"), may_change_owner ? 06755u : 0755u)
            << "no set-ID bits without the owner";
        EXPECT_EQ(finish.host.foreign("/work/r.txt"), may_change_owner);
    }
}

TEST(Replacement, ABackupNameThatLeadsToTheFileItself) {
    Finish finish;
    open_input(finish.channels, "R.TXT", 1);
    EXPECT_FALSE(backup_is_open_file(finish.channels, 1, "R.OLD"));
    EXPECT_FALSE(backup_is_open_file(finish.channels, 1, "MISSING.OLD"));
    EXPECT_FALSE(backup_is_open_file(finish.channels, 1, "A+B.OLD")) << "a bad name is the finish's to report";
    EXPECT_TRUE(backup_is_open_file(finish.channels, 1, "r.txt"));

    // Made a second name of the file while the run went on: refused at the finish too.
    open_output(finish.channels, "temp", 2, OutputKind::work_file);
    ASSERT_TRUE(finish.host.link_file(platform::exact_name("/work/r.txt"), platform::exact_name("/work/SAME.OLD")).ok());
    EXPECT_FALSE(prepare_replacement(finish.channels, 1, 2, "SAME.OLD"));
    EXPECT_EQ(finish.file(), old_content);
    EXPECT_EQ(finish.host.content("/work/SAME.OLD"), old_content);
}

TEST(Replacement, AReadOnlyOldBackupStopsBeforeTheFileIsTouched) {
    Finish finish;
    finish.host.add_file("/work/R.OLD", "older\r\n", FakeFile{.mode = 0444});
    EXPECT_EQ(run_error_of([&] { finish.convert(); }), 75);
    EXPECT_EQ(finish.file(), old_content);
    EXPECT_EQ(finish.backup(), "older\r\n");
    EXPECT_EQ(finish.host.content("/work/temp"), converted);
}

TEST(Replacement, ABackupNameTakenByADirectoryIsAlreadyThere) {
    Finish finish;
    finish.host.add_directory("/work/r.old");
    EXPECT_EQ(run_error_of([&] { finish.convert(); }), 64) << "two entries match R.OLD";
    finish.expect_nothing_lost();

    Finish other;
    (void)other.host.remove_file(platform::exact_name("/work/R.OLD"));
    other.host.add_directory("/work/R.OLD");
    EXPECT_EQ(run_error_of([&] { other.convert(); }), 58);
    EXPECT_EQ(other.file(), old_content);
}

}  // namespace
}  // namespace chrsub::files
