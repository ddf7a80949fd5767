/*
 * Checks, against a fake host, how DOS-style names are matched to the host's entries whatever
 * their case, first by the probe and then by the openings. The later tests turn to what the host
 * remembers of a directory. One runs the program's steps in order on a single host and compares
 * the look-ups after each step with a plain scan of the names. Another changes files behind the
 * host's back between two steps and checks which file is then opened, refused or replaced. Files,
 * open channels and remembered names carry over from step to step, so each run builds its own host
 * and channel table.
 */
#include "files/file_services.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "files/file_name.hpp"
#include "files/reader.hpp"
#include "files/replacement.hpp"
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

// A directory with one of everything the search tells apart.
struct Disk {
    // Has to stay ahead of `channels`: members are built in the order declared, and `channels` is
    // given the host when it is built.
    FakeFileHost host;
    ChannelTable channels{host};
    Disk() {
        host.add_file("/work/notes.txt", "notes");
        host.add_file("/work/ro.txt", "read-only", FakeFile{.mode = 0444});
        host.add_file("/work/.hidden.txt", "hidden");
        host.add_file("/work/fifo.txt", "", FakeFile{.system = true});
        host.add_file("/work/link.txt", "linked", FakeFile{.symbolic_link = true});
        host.add_directory("/work/dir.txt");
        // These two entries differ only in case, so one name fits both. The probe answers 0 for it
        // and an opening raises `bad_file_name`, even when the name is spelled exactly like one of
        // them.
        host.add_file("/work/same.dat", "1");
        host.add_file("/work/SAME.DAT", "2");
        host.add_file("/work/readme", "no extension");
        host.add_file("/work/Sub.Dir/File.Txt", "in a directory");
        host.add_file("/work/.Config/app.conf", "in a dot directory");
        host.add_file("/work/.Config/.hidden", "hidden in a dot directory");
    }
};

TEST(FileExists, WhatTheSearchFinds) {
    Disk disk;
    // A wildcard does not relax the rules: "fifo.*" gives 0 although an entry fits it, because
    // that entry is a system file. "same.dat" gives 0 because two entries fit, not because none
    // does. ".config" itself gives 0, yet ".config\\app.conf" is found through it.
    const std::pair<std::string_view, int> cases[] = {
        {"notes.txt", 1},     {"NOTES.TXT", 1},      {"C:Notes.Txt", 1},   {"ro.txt", 1},
        {"link.txt", 1},      {".hidden.txt", 0},    {"fifo.txt", 0},      {"dir.txt", 0},
        {"missing.txt", 0},   {"nodir\\notes.txt", 0}, {"d:notes.txt", 0}, {"same.dat", 0},
        {"*.txt", 1},         {"n?tes.*", 1},        {"*.doc", 0},         {"*.*", 1},
        {"readme.*", 1},      {"fifo.*", 0},         {"sub.dir\\file.txt", 1},
        {"SUB.DIR\\*", 1},    {"a+b", 0},            {"", 0},              {"\\work\\notes.txt", 1},
        {".config\\app.conf", 1}, {".config\\*", 1},   {".config\\.hidden", 0}, {".config", 0},
    };
    for (const auto& [name, found] : cases) EXPECT_EQ(file_exists(disk.host, name), found) << name;
}

TEST(FileExists, NeverRaisesAndTakesAnySearchFailureAsNone) {
    Disk disk;
    disk.host.fail(FileService::find_files, FailReason::io_error);
    EXPECT_EQ(file_exists(disk.host, "notes.txt"), 0);
    // The name is relative, so without a current directory it can't be resolved, and the 0 comes
    // from the return ahead of the search.
    disk.host.current.reset();
    EXPECT_EQ(file_exists(disk.host, "notes.txt"), 0);
}

// The opening resolves its name once: the channel keeps the entry as the
// host spells it, for everything done to the file later.
TEST(OpenedEntry, TheHostsSpellingOfTheFileOpened) {
    Disk disk;
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"NOTES.TXT", "/work/notes.txt"},
        {"c:NOTES.TXT", "/work/notes.txt"},
        {"SUB.DIR\\FILE.TXT", "/work/Sub.Dir/File.Txt"},
        {"./Sub.dir/FILE.TXT", "/work/Sub.Dir/File.Txt"},
        {"\\WORK\\README", "/work/readme"},
    };
    for (const auto& [name, entry] : cases) {
        open_input(disk.channels, name, 1);
        EXPECT_EQ(disk.channels.find(1)->entry, platform::exact_name(std::string(entry))) << name;
        // Frees channel 1 for the next name, whose opening would otherwise raise
        // `file_already_open`.
        close_all(disk.channels);
    }
    EXPECT_EQ(run_error_of([&] { open_input(disk.channels, "SAME.DAT", 1); }), ErrorNumber::bad_file_name);
    disk.host.fail(FileService::resolve, FailReason::io_error);
    EXPECT_EQ(run_error_of([&] { open_input(disk.channels, "notes.txt", 1); }), ErrorNumber::device_io_error);
    // An opening enters its channel in the table as its last act, so the two that raised left none
    // behind. Channel numbers start at 1, which leaves 0 to mean that nothing is open.
    EXPECT_EQ(disk.channels.lowest_open(), 0);
}

// --- the look-ups through what the host has learnt of its directories ---

// What the host's look-up of `name` (in /work) gives.
std::string resolved(platform::FileHost& host, std::string_view name) {
    auto entry = host.resolve(resolve_file_name(host, name).host);
    // `listed` never returns "failed", so a look-up that fails for another reason than ambiguity
    // always shows up as a mismatch.
    if (!entry.ok()) return entry.reason() == FailReason::ambiguous ? "ambiguous" : "failed";
    return entry.value().name.base + (entry.value().exists ? " there" : " free");
}

// What one listing of /work as it is now gives for `name`: the look-up that
// the host's knowledge replaces.
std::string listed(const FakeFileHost& host, std::string_view name) {
    Lines matches;
    for (const std::string& entry : host.names("/work")) {
        if (platform::same_name_ignoring_case(entry, name)) matches.push_back(entry);
    }
    if (matches.size() > 1) return "ambiguous";
    // A match is given in the entry's own spelling, a free name in the caller's: "temp" gives
    // "/work/TEMP there" beside an entry TEMP, and "/work/temp free" when nothing fits.
    return matches.empty() ? "/work/" + std::string(name) + " free" : "/work/" + matches[0] + " there";
}

// The whole list is looked up after each step, so a name is seen before and after the step that
// changes it: with notes.txt alone at the start, "new.txt" is free until the last step makes
// New.Txt.
const std::string_view names_looked_at[] = {
    "notes.txt", "NOTES.OLD", "temp", "renamed.txt", "SAME.DAT", "new.txt", "missing",
};

// The conversion's steps and a few file services after it, on notes.txt.
const std::pair<std::string_view, std::function<void(ChannelTable&)>> program_steps[] = {
    {"the checks and openings",
     [](ChannelTable& t) {
         EXPECT_EQ(file_exists(t.host(), "notes.txt"), 1);
         open_input(t, "notes.txt", 1);
         EXPECT_FALSE(backup_is_open_file(t, 1, "NOTES.OLD"));
         open_output(t, "temp", 2, OutputKind::work_file);
         write_line(t, 2, "converted");
     }},
    {"the finish",
     [](ChannelTable& t) {
         // Needs channels 1 and 2 as the first step left them, so the steps only work in order and
         // on one channel table.
         auto replacement = prepare_replacement(t, 1, 2, "NOTES.OLD");
         // On failure this returns from the lambda only: the empty `replacement` is never read,
         // and the loop over the steps goes on.
         ASSERT_TRUE(replacement);
         carry_out_replacement(t, *replacement);
         close_all(t);
     }},
    {"a file made",
     [](ChannelTable& t) {
         open_output(t, "New.Txt", 3);
         close_all(t);
     }},
};

// Five directories with three probe settings make 15 runs, each with 7 look-ups after each of 3
// steps. What the host learnt early must follow the files the program itself creates and renames,
// or a later look-up differs from the scan.
TEST(LookUps, AsTheListingTheyReplaceAfterEachOfTheProgramsSteps) {
    struct DirectoryCase {
        const char* what;
        Lines files;
    };
    const DirectoryCase directories[] = {
        {"the file alone", {"notes.txt"}},
        {"case twins beside it", {"notes.txt", "same.dat", "SAME.DAT", "Same.Dat"}},
        {"an old backup in another spelling", {"Notes.txt", "notes.old"}},
        {"an empty work file in another spelling", {"notes.txt", "TEMP"}},
        {"names of the later steps in another case", {"notes.txt", "NEW.TXT", "Temp"}},
    };
    for (const DirectoryCase& d : directories) {
        // With 0 the host lists the directory, and with 1 << 20 it probes for names instead, as
        // the labels of the next test put it; 64 lies between. The answers must be the same for
        // all three.
        for (std::size_t probes : {std::size_t{0}, std::size_t{64}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(d.what) + ", probes per listing " + std::to_string(probes));
            FakeFileHost host;
            host.probes_per_listing = probes;
            for (const std::string& file : d.files) {
                // TEMP and Temp stand where the first step opens its work file, and are left empty
                // because that step is expected to raise nothing.
                host.add_file("/work/" + file, file.starts_with("T") ? "" : "first\tline\r\n");
            }
            ChannelTable channels(host);
            for (const auto& [what, step] : program_steps) {
                EXPECT_EQ(run_error_of([&] { step(channels); }), std::nullopt) << what;
                for (std::string_view name : names_looked_at) {
                    EXPECT_EQ(resolved(host, name), listed(host, name)) << name << " after " << what;
                }
            }
            // One listing has to serve the whole run, the steps and all 21 look-ups. A host that
            // threw away its knowledge at each change would still answer correctly but fail here.
            EXPECT_LE(host.listings(), 1u);
        }
    }
}

TEST(LookUps, EntriesThatAppearOrVanishBetweenTheStepsFailSafe) {
    struct Case {
        const char* what;
        std::function<void(ChannelTable&)> before;  // the program's steps, with what they learn
        std::function<void(FakeFileHost&)> outside;
        std::function<void(ChannelTable&)> after;
        Lines names;  // what /work holds at the end
        std::vector<std::pair<std::string, std::string>> contents = {};  // of some of them
    };
    const std::string text = "first\tline\r\n";
    // The answer is dropped, as only what the host learns from the look-up matters. `name` is a
    // view kept in the returned function, so it must outlive it; the callers pass literals.
    auto looked_up = [](std::string_view name) {
        return [name](ChannelTable& t) { (void)file_exists(t.host(), name); };
    };
    auto open_for_the_finish = [](ChannelTable& t) {
        open_input(t, "notes.txt", 1);
        EXPECT_FALSE(backup_is_open_file(t, 1, "NOTES.OLD"));
        open_output(t, "temp", 2, OutputKind::work_file);
        write_line(t, 2, "converted");
    };
    auto finish = [](ChannelTable& t) {
        auto replacement = prepare_replacement(t, 1, 2, "NOTES.OLD");
        ASSERT_TRUE(replacement);
        // The original's bytes end up in NOTES.OLD and the work file's in notes.txt, with no temp
        // left. An entry already called NOTES.OLD is replaced, while one that appeared as
        // notes.old keeps its content.
        carry_out_replacement(t, *replacement);
        close_all(t);
    };
    const Case cases[] = {
        {"the file vanished", looked_up("notes.txt"), [](FakeFileHost& h) { h.remove("/work/notes.txt"); },
         [](ChannelTable& t) { EXPECT_EQ(run_error_of([&] { open_input(t, "notes.txt", 1); }), ErrorNumber::file_not_found); },
         {"other.txt"}},
        {"the file came back in another spelling", looked_up("notes.txt"),
         [](FakeFileHost& h) {
             h.remove("/work/notes.txt");
             h.add_file("/work/NOTES.TXT", "again");
         },
         [](ChannelTable& t) {
             open_input(t, "notes.txt", 1);
             // The entry seen by the earlier look-up is gone, so the opening has to find the new
             // spelling instead of reporting the file missing.
             EXPECT_EQ(t.find(1)->entry, platform::exact_name("/work/NOTES.TXT"));
         },
         {"NOTES.TXT", "other.txt"}},
        {"a twin appeared: not seen", looked_up("notes.txt"),
         [](FakeFileHost& h) { h.add_file("/work/NOTES.TXT", "theirs"); },
         [](ChannelTable& t) {
             open_input(t, "notes.txt", 1);
             // A fresh scan would find two matches here and the name would be ambiguous. The entry
             // found earlier still exists, so it is opened, and the twin keeps its content.
             EXPECT_EQ(t.find(1)->entry, platform::exact_name("/work/notes.txt"));
         },
         {"NOTES.TXT", "notes.txt", "other.txt"},
         {{"NOTES.TXT", "theirs"}, {"notes.txt", text}}},
        {"the work file's name appeared", looked_up("temp"),
         [](FakeFileHost& h) { h.add_file("/work/temp", "theirs"); },
         [](ChannelTable& t) {
             // The host last saw this name free. The opening must still refuse rather than write
             // over a file that has come since, so "theirs" has to survive.
             EXPECT_EQ(run_error_of([&] { open_output(t, "temp", 2, OutputKind::work_file); }), ErrorNumber::file_already_exists);
         },
         {"notes.txt", "other.txt", "temp"},
         {{"temp", "theirs"}}},
        {"the backup's name appeared before the finish: seen as the old backup",
         open_for_the_finish,
         [](FakeFileHost& h) { h.add_file("/work/NOTES.OLD", "an older backup"); },
         finish,
         {"NOTES.OLD", "notes.txt", "other.txt"},
         {{"NOTES.OLD", text}, {"notes.txt", "converted\r\n"}}},
        {"the backup's name appeared in another spelling: made beside it",
         open_for_the_finish,
         [](FakeFileHost& h) { h.add_file("/work/notes.old", "an older backup"); },
         finish,
         {"NOTES.OLD", "notes.old", "notes.txt", "other.txt"},
         {{"NOTES.OLD", text}, {"notes.old", "an older backup"}, {"notes.txt", "converted\r\n"}}},
    };
    for (const Case& c : cases) {
        for (std::size_t probes : {std::size_t{0}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.what) + (probes ? ", probed" : ", listed"));
            FakeFileHost host;
            host.probes_per_listing = probes;
            host.add_file("/work/notes.txt", text);
            // A bystander that no case touches; it has to be in every expected list.
            host.add_file("/work/other.txt", "other\r\n");
            ChannelTable channels(host);
            c.before(channels);
            c.outside(host);
            c.after(channels);
            close_all(channels);
            // Compares the whole directory, so a leftover work file or a lost entry shows too. The
            // expected names are in byte order, capitals first.
            EXPECT_EQ(host.names("/work"), c.names);
            for (const auto& [name, content] : c.contents) {
                EXPECT_EQ(host.content("/work/" + name), content) << name;
            }
        }
    }
}

TEST(LookUps, AListingThatFailsIsNotKept) {
    FakeFileHost host;
    host.probes_per_listing = 0;
    host.add_file("/work/Notes.txt", "x");
    host.fail(FileService::list_directory, FailReason::io_error);
    EXPECT_EQ(file_exists(host, "notes.txt"), 0);
    // Had the failed listing been kept as an empty directory, this would say "free". The second
    // look-up has to list again, which makes two listings with the failed one counted.
    EXPECT_EQ(resolved(host, "NOTES.TXT"), "/work/Notes.txt there");
    EXPECT_EQ(host.listings(), 2u);
}

}  // namespace
}  // namespace chrsub::files
