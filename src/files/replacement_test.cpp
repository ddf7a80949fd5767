#include "files/replacement.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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
using runtime::ErrorNumber;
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
        close_all(channels);
    }

    std::optional<std::string> file() const { return host.content(path); }
    std::optional<std::string> backup() const { return host.content(directory() + "/R.OLD"); }

    // Whatever happened: the file's name holds one of the two texts, the
    // old content is under the name or the backup, and the older backup goes
    // only for the new one.
    void expect_nothing_lost() const {
        ASSERT_TRUE(file()) << "the file's name is gone";
        EXPECT_TRUE(file() == old_content || file() == converted) << *file();
        EXPECT_TRUE(file() == old_content || backup() == old_content) << "the old content is gone";
        EXPECT_TRUE(backup() == "older\r\n" || backup() == old_content) << "the older backup is lost";
    }
    // Nothing is left beside the file but the two names.
    void expect_no_leftovers() const {
        EXPECT_EQ(host.names(directory()), (Lines{"R.OLD", "r.txt"}));
    }

    std::string path;
};

// Everything that can fail comes before anything changes; the work file
// then stands beside the file under a hidden name, takes its attributes
// there, loses the mark and is flushed, once, and only then do the names
// change, by a second link renamed over the older backup and one rename, or,
// without second links, by renames; the directory is flushed last.
TEST(Replacement, TheStepsInTheirOrder) {
    const std::string work = "/work/.r.txt.chrsub-work-0";
    const Lines beside{"rename /work/temp " + work, "attributes " + work, "unmark " + work, "sync " + work};
    struct Case {
        bool hard_links;
        Lines names_change;
    };
    const Case cases[] = {
        {true,
         {"link /work/r.txt /work/.r.txt.chrsub-backup-0", "replace /work/.r.txt.chrsub-backup-0 /work/R.OLD",
          "replace " + work + " /work/r.txt", "sync directory /work"}},
        {false,
         {"rename /work/R.OLD /work/.r.txt.chrsub-old-0", "rename /work/r.txt /work/R.OLD",
          "rename " + work + " /work/r.txt", "remove /work/.r.txt.chrsub-old-0", "sync directory /work"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hard_links ? "with second links" : "without");
        Finish finish;
        finish.host.hard_links = c.hard_links;
        finish.convert();
        Lines expected = beside;
        expected.insert(expected.end(), c.names_change.begin(), c.names_change.end());
        EXPECT_EQ(finish.host.effects, expected);
        EXPECT_EQ(finish.file(), converted);
        EXPECT_EQ(finish.backup(), old_content);
        EXPECT_EQ(finish.host.mode("/work/r.txt"), 0640u);
        EXPECT_FALSE(finish.host.work_file_mark("/work/r.txt"));
        finish.expect_no_leftovers();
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
    const std::string copy = "/mnt/stick/.r.txt.chrsub-work-0";
    EXPECT_EQ(finish.host.effects, (Lines{
                                       "create " + copy,
                                       "attributes " + copy,
                                       "unmark " + copy,
                                       "sync " + copy,
                                       "link /mnt/stick/r.txt /mnt/stick/.r.txt.chrsub-backup-0",
                                       "replace /mnt/stick/.r.txt.chrsub-backup-0 /mnt/stick/R.OLD",
                                       "replace " + copy + " /mnt/stick/r.txt",
                                       "sync directory /mnt/stick",
                                       "remove /work/temp",
                                   }));
    EXPECT_EQ(finish.file(), converted);
    EXPECT_EQ(finish.backup(), old_content);
    EXPECT_EQ(finish.host.mode("/mnt/stick/r.txt"), 0640u);
    finish.expect_no_leftovers();
    EXPECT_FALSE(finish.host.work_file_mark("/mnt/stick/r.txt"));
    EXPECT_EQ(finish.host.names("/work"), (Lines{}));
}

// Whatever fails, the work file is back in temp, private and marked, for
// the next run to reuse, and the older backup is there unless the new one
// took its name.
TEST(Replacement, AFailureAtAnyStepLosesNothing) {
    struct Case {
        FileService service;
        int after;
        FailReason reason;
        ErrorNumber error;
        bool converted;
        bool backup_replaced;
    };
    const Case cases[] = {
        {FileService::write, 0, FailReason::io_error, ErrorNumber::device_io_error, false, false},
        {FileService::write, 0, FailReason::disk_full, ErrorNumber::disk_full, false, false},
        {FileService::spelling_in, 0, FailReason::io_error, ErrorNumber::device_io_error, false, false},
        {FileService::spelling_in, 0, FailReason::ambiguous, ErrorNumber::bad_file_name, false, false},
        {FileService::rename_entry, 0, FailReason::io_error, ErrorNumber::device_io_error, false, false},
        {FileService::rename_entry, 0, FailReason::refused, ErrorNumber::file_already_exists, false, false},
        {FileService::copy_attributes, 0, FailReason::refused, ErrorNumber::path_file_access_error, false, false},
        {FileService::unmark_work_file, 0, FailReason::io_error, ErrorNumber::path_file_access_error, false, false},
        // The one flush of the text, beside the file: before any name changes.
        {FileService::sync, 0, FailReason::io_error, ErrorNumber::device_io_error, false, false},
        {FileService::sync, 0, FailReason::disk_full, ErrorNumber::disk_full, false, false},
        {FileService::link_entry, 0, FailReason::io_error, ErrorNumber::device_io_error, false, false},
        {FileService::link_entry, 0, FailReason::exists, ErrorNumber::file_already_exists, false, false},
        {FileService::rename_entry, 1, FailReason::refused, ErrorNumber::file_already_exists, false, false},
        {FileService::rename_entry, 1, FailReason::io_error, ErrorNumber::device_io_error, false, false},
        {FileService::rename_entry, 2, FailReason::refused, ErrorNumber::file_already_exists, false, true},
        {FileService::rename_entry, 2, FailReason::io_error, ErrorNumber::device_io_error, false, true},
        {FileService::sync_directory, 0, FailReason::io_error, ErrorNumber::device_io_error, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "service " << static_cast<int>(c.service) << " after "
                                          << c.after << " reason " << static_cast<int>(c.reason));
        Finish finish;
        finish.host.fail(c.service, c.reason, c.after);
        EXPECT_EQ(run_error_of([&] { finish.convert(); }), c.error);
        finish.expect_nothing_lost();
        EXPECT_EQ(finish.file(), c.converted ? converted : old_content);
        EXPECT_EQ(finish.backup(), c.backup_replaced ? old_content : "older\r\n");
        EXPECT_FALSE(finish.host.work_file_mark("/work/r.txt"));
        if (!c.converted) {
            EXPECT_EQ(finish.host.content("/work/temp"), c.service == FileService::write ? "" : converted);
            EXPECT_TRUE(finish.host.work_file_mark("/work/temp"));
            EXPECT_EQ(finish.host.mode("/work/temp"), 0600u);
            EXPECT_EQ(finish.host.names("/work"), (Lines{"R.OLD", "r.txt", "temp"}));
        }
    }
}

TEST(Replacement, WithoutSecondLinksAFailedRenamePutsEverythingBack) {
    for (int after : {1, 2, 3}) {  // the older backup aside, the file to the backup name, the work file
        SCOPED_TRACE(after);
        Finish finish;
        finish.host.hard_links = false;
        finish.host.fail(FileService::rename_entry, FailReason::io_error, after);
        EXPECT_EQ(run_error_of([&] { finish.convert(); }), ErrorNumber::device_io_error);
        EXPECT_EQ(finish.file(), old_content);
        EXPECT_EQ(finish.backup(), "older\r\n");
        EXPECT_EQ(finish.host.content("/work/temp"), converted);
        EXPECT_TRUE(finish.host.work_file_mark("/work/temp"));
        EXPECT_EQ(finish.host.names("/work"), (Lines{"R.OLD", "r.txt", "temp"}));
    }
}

// Another program's edit, truncation or save between the opening and the
// finish: its text stays, nothing is renamed. Also where no new backup link
// is made to check it through.
TEST(Replacement, AFileChangedSinceItWasOpenedIsNotReplaced) {
    struct Case {
        const char* what;
        bool before_prepare;
        void (*change)(FakeFileHost& host);
        bool hard_links = true;
        bool backup_is_file = false;  // R.OLD already a second name of r.txt
    };
    auto write = [](FakeFileHost& host) { host.change("/work/r.txt", "edited\r\n"); };
    auto save_anew = [](FakeFileHost& host) {
        host.remove("/work/r.txt");
        host.add_file("/work/r.txt", "edited\r\n");
    };
    const Case cases[] = {
        {"written", true, write},
        {"saved anew", true, save_anew},
        {"written during the finish", false, write},
        {"written during the finish, without second links", false, write, false},
        {"saved anew during the finish, without second links", false, save_anew, false},
        {"written during the finish, the backup a second name of it", false, write, true, true},
        {"saved anew during the finish, the backup a second name of it", false, save_anew, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Finish finish;
        finish.host.hard_links = c.hard_links;
        if (c.backup_is_file) {
            finish.host.remove("/work/R.OLD");
            finish.host.add_link("/work/r.txt", "/work/R.OLD");
        }
        open_input(finish.channels, finish.path, 1);
        open_output(finish.channels, "temp", 2, OutputKind::work_file);
        write_line(finish.channels, 2, "new");
        if (c.before_prepare) c.change(finish.host);
        std::optional<ErrorNumber> error = run_error_of([&] {
            std::optional<Replacement> replacement = prepare_replacement(finish.channels, 1, 2, "R.OLD");
            if (!c.before_prepare) c.change(finish.host);
            carry_out_replacement(finish.channels, *replacement);
        });
        close_all(finish.channels);
        EXPECT_EQ(error, ErrorNumber::permission_denied);
        EXPECT_EQ(finish.file(), "edited\r\n");
        if (c.backup_is_file) {
            // Still the file's old node: what the other program wrote there, or the old content.
            EXPECT_EQ(finish.backup(), c.change == save_anew ? old_content : "edited\r\n");
        } else {
            EXPECT_EQ(finish.backup(), "older\r\n");
        }
        EXPECT_EQ(finish.host.content("/work/temp"), converted);
        EXPECT_EQ(finish.host.names("/work"), (Lines{"R.OLD", "r.txt", "temp"}));
    }
}

// Whoever may write the current directory can put a file of theirs in the
// place of temp: it is never the one that takes the file's name.
TEST(Replacement, AWorkFileReplacedByAnotherIsNotTaken) {
    Finish finish;
    open_input(finish.channels, finish.path, 1);
    open_output(finish.channels, "temp", 2, OutputKind::work_file);
    write_line(finish.channels, 2, "new");
    std::optional<Replacement> replacement = prepare_replacement(finish.channels, 1, 2, "R.OLD");
    ASSERT_TRUE(replacement);
    finish.host.remove("/work/temp");
    finish.host.add_file("/work/temp", "someone else's\r\n", FakeFile{.mode = 0666});
    EXPECT_EQ(run_error_of([&] { carry_out_replacement(finish.channels, *replacement); }), ErrorNumber::path_file_access_error);
    close_all(finish.channels);
    EXPECT_EQ(finish.file(), old_content);
    EXPECT_EQ(finish.backup(), "older\r\n");
    EXPECT_EQ(finish.host.content("/work/temp"), "someone else's\r\n");
    EXPECT_EQ(finish.host.names("/work"), (Lines{"R.OLD", "r.txt", "temp"}));
}

// What a stopped run leaves beside the file never stops the next one.
TEST(Replacement, WhatAStoppedFinishLeftIsTakenUp) {
    struct Case {
        const char* what;
        void (*leave)(FakeFileHost& host);
    };
    const Case cases[] = {
        {"a marked work file beside the file",
         [](FakeFileHost& host) {
             host.add_file("/work/.r.txt.chrsub-work-0", "half\r\n", FakeFile{.mode = 0600, .work_file_mark = true});
         }},
        {"one whose mark was already taken off",
         [](FakeFileHost& host) { host.add_file("/work/.r.txt.chrsub-work-0", "new\r\n", FakeFile{.mode = 0640}); }},
        {"a second name of the file", [](FakeFileHost& host) { host.add_link("/work/r.txt", "/work/.r.txt.chrsub-backup-0"); }},
        {"the backup a second name of the file",
         [](FakeFileHost& host) {
             host.remove("/work/R.OLD");
             host.add_link("/work/r.txt", "/work/R.OLD");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Finish finish;
        c.leave(finish.host);
        finish.convert();
        EXPECT_EQ(finish.file(), converted);
        EXPECT_EQ(finish.backup(), old_content);
        finish.expect_no_leftovers();
    }
    // Another user's file of such a name is left alone.
    Finish finish;
    finish.host.add_file("/work/.r.txt.chrsub-work-0", "mine\r\n", FakeFile{.foreign = true});
    finish.convert();
    EXPECT_EQ(finish.host.content("/work/.r.txt.chrsub-work-0"), "mine\r\n");
    EXPECT_EQ(finish.file(), converted);
}

// Without second links an older backup put aside may be all that is left
// of it: it goes only once the new backup is in place.
TEST(Replacement, AnOlderBackupPutAsideByAStoppedRunGoesOnlyWithTheNewBackup) {
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the run fails" : "the run goes through");
        Finish finish;
        finish.host.hard_links = false;
        finish.host.remove("/work/R.OLD");
        finish.host.add_file("/work/.r.txt.chrsub-old-0", "older\r\n");
        if (fails) finish.host.fail(FileService::rename_entry, FailReason::io_error, 1);
        EXPECT_EQ(run_error_of([&] { finish.convert(); }),
                  fails ? std::optional(ErrorNumber::device_io_error) : std::nullopt);
        EXPECT_EQ(finish.host.content("/work/.r.txt.chrsub-old-0"), fails ? std::optional<std::string>("older\r\n")
                                                                          : std::nullopt);
        EXPECT_EQ(finish.backup(), fails ? std::nullopt : std::optional<std::string>(old_content));
    }
}

// The new backup is spelled as the header says, the old spelling gone.
TEST(Replacement, AnOlderBackupInAnotherSpellingIsReplaced) {
    Finish finish;
    finish.host.remove("/work/R.OLD");
    finish.host.add_file("/work/r.old", "older\r\n");
    finish.convert();
    EXPECT_EQ(finish.backup(), old_content);
    finish.expect_no_leftovers();
}

// Whatever keeps the work file from being renamed beside the file makes a
// copy there: two mounts of one file system (the same device, and still no
// rename between them), or no answer whether the two are one file system.
TEST(Replacement, NoRenameBesideTheFileMeansACopy) {
    for (FileService refused : {FileService::rename_entry, FileService::same_file_system}) {
        SCOPED_TRACE(static_cast<int>(refused));
        Finish finish;
        finish.host.fail(refused, refused == FileService::rename_entry ? FailReason::other_drive : FailReason::io_error);
        finish.convert();
        EXPECT_EQ(finish.file(), converted);
        EXPECT_EQ(finish.backup(), old_content);
        EXPECT_EQ(finish.host.names("/work"), (Lines{"R.OLD", "r.txt"}));
        EXPECT_NE(std::find(finish.host.effects.begin(), finish.host.effects.end(),
                            "create /work/.r.txt.chrsub-work-0"),
                  finish.host.effects.end());
    }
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
    finish.host.add_link("/work/r.txt", "/work/SAME.OLD");
    EXPECT_FALSE(backup_is_open_file(finish.channels, 1, "SAME.OLD")) << "a second hard link is an old backup";
    close_all(finish.channels);
}

TEST(Replacement, AReadOnlyOldBackupStopsBeforeTheFileIsTouched) {
    Finish finish;
    finish.host.add_file("/work/R.OLD", "older\r\n", FakeFile{.mode = 0444});
    EXPECT_EQ(run_error_of([&] { finish.convert(); }), ErrorNumber::path_file_access_error);
    EXPECT_EQ(finish.file(), old_content);
    EXPECT_EQ(finish.backup(), "older\r\n");
    EXPECT_EQ(finish.host.content("/work/temp"), converted);
}

// Anything but a file under the backup name stops the run before anything
// changes.
TEST(Replacement, ABackupNameTakenByAnythingButAFile) {
    Finish finish;
    finish.host.add_directory("/work/r.old");
    EXPECT_EQ(run_error_of([&] { finish.convert(); }), ErrorNumber::bad_file_name) << "two entries match R.OLD";
    finish.expect_nothing_lost();

    for (bool directory : {true, false}) {
        Finish other;
        other.host.remove("/work/R.OLD");
        if (directory) {
            other.host.add_directory("/work/R.OLD");
        } else {
            other.host.add_file("/work/R.OLD", "", FakeFile{.system = true});
        }
        EXPECT_EQ(run_error_of([&] { other.convert(); }), ErrorNumber::file_already_exists);
        EXPECT_EQ(other.file(), old_content);
        EXPECT_EQ(other.host.content("/work/temp"), converted);
    }
}

}  // namespace
}  // namespace chrsub::files
