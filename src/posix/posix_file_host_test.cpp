/*
 * Drives the POSIX host through the channel calls in files:: against real directories, links,
 * locks, modes and mounts, and reads the results back with std::filesystem and raw system calls.
 * Tests run with a scratch directory as the current one, so bare names such as "temp" resolve
 * there. A conversion has a fixed order: open the input on channel 1, open the work file on
 * channel 2, write, prepare the replacement, carry it out, and close the channels last, since
 * closing gives up the locks. Steps that would change the test process for good, such as dropping
 * root, lowering limits or mounting, run in forked children that report by exit status. Other
 * children stand for a competing run or for one that was killed.
 */
#include "posix/posix_file_host.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>

#include "files/file_name.hpp"
#include "files/file_services.hpp"
#include "files/reader.hpp"
#include "files/replacement.hpp"
#include "files/writer.hpp"
#include "support/fake_file_host.hpp"
#include "support/real_files.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::posix {
namespace {

using Lines = std::vector<std::string>;

namespace fs = std::filesystem;
using files::ChannelTable;
using files::OutputKind;
using testing::names_in;
using testing::read_file;
using runtime::ErrorNumber;
using testing::run_error_of;
using testing::running_as_root;
using testing::write_file;

// Follows symbolic links, so a link gives its target's mode. The mask keeps the setuid, setgid and
// sticky bits beside the permissions and drops the file type: a regular file with 06755 gives
// exactly 06755.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Runs `body` in a child process; its result is the child's exit status
// (100 when it raised a run-time error or threw).
int in_child(const std::function<int()>& body) {
    // The child gets a copy of the fixture's host and channels, so `body` may use them, and what
    // it changes in them stays in the child. Failures that gtest records there are lost to the
    // parent as well, hence the result as a number.
    pid_t child = ::fork();
    if (child == 0) {
        // Only the low eight bits of an exit status survive: a `body` that returns -1, as a failed
        // flock() does, is seen as 255.
        int status = 100;
        // An exception must not leave this block: it would unwind into gtest in the child, which
        // would then go on as a second test runner. The _exit() after it runs no destructors, so
        // blocks still pending in channels are never written.
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 200 stands for a child ended by a signal, apart from the 100 for an exception and from the
    // small numbers the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Another process that holds a file locked until it is let go.
class LockHolder {
public:
    // Returns once the child has reported on its lock, so a test may count on the file being held
    // from the next statement on. One pipe carries that report, the other the order to let go.
    explicit LockHolder(const fs::path& path) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release_), 0);
        child_ = ::fork();
        if (child_ == 0) {
            // Opened in the child itself: a flock() lock belongs to the open file description, and
            // this one is the child's alone, so it ends with the child.
            int fd = ::open(path.c_str(), O_RDONLY);
            char byte = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            bool told = ::write(ready[1], &byte, 1) == 1;
            // The child waits here with the lock held. It has inherited the writing end of this
            // pipe too, so closing the parent's end would not wake it; it takes a byte.
            bool released = ::read(release_[0], &byte, 1) == 1;
            ::_exit(told && released ? 0 : 1);
        }
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
        ::close(ready[0]);
        ::close(ready[1]);
    }
    // Waits for the child to end, so the lock is gone when the destructor returns and the next
    // statement can open the file.
    ~LockHolder() {
        // Killing the child where the byte cannot be sent keeps the wait below from blocking for
        // ever.
        if (::write(release_[1], "x", 1) != 1) ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        ::close(release_[0]);
        ::close(release_[1]);
    }

private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
};

// A fresh directory, made the current one for the test.
class RealDirectory : public ::testing::Test {
protected:
    // The host member exists before the directory is changed. That works because it reads the
    // current directory at its first use, not when it is made; a look-up before this point would
    // tie it to the old directory.
    void SetUp() override {
        previous = fs::current_path();
        fs::current_path(dir);
    }
    // The current directory belongs to the whole process, so it is put back before `scratch` is
    // destroyed and before another test starts.
    void TearDown() override { fs::current_path(previous); }

    // The order of the members matters: `dir` is taken from `scratch`, and `channels` refers to
    // `host`, so the host has to be made before the table and outlive it.
    testing::TempDirectory scratch;
    fs::path dir = scratch.path();
    fs::path previous;
    PosixFileHost host;
    ChannelTable channels{host};
};

TEST_F(RealDirectory, NamesAreMatchedIgnoringCaseAndKeepTheirSpelling) {
    fs::create_directory(dir / "Sub");
    write_file(dir / "Sub" / "Notes.txt", "text\r\n");
    files::open_input(channels, "SUB\\NOTES.TXT", 1);
    std::string line;
    files::read_line(channels, 1, line);
    EXPECT_EQ(line, "text");
    // Taken from current_path(), which the system gives with symbolic links resolved, because
    // `dir` may reach the same place through a link and would then be spelled differently.
    EXPECT_EQ(channels.find(1)->entry, platform::exact_name((fs::current_path() / "Sub" / "Notes.txt").string()))
        << "the entry opened, as the host spells it";

    // The whole path from the root, upper-cased, finds the same file.
    std::string absolute;
    // Gives a path such as "/tmp/x/Sub" the form "\TMP\X\SUB", so that components above the
    // scratch directory have to be matched ignoring case as well.
    for (char c : (dir / "Sub" / "Notes.txt").string()) absolute += c == '/' ? '\\' : base::upper_case_byte(c);
    EXPECT_EQ(files::file_exists(host, absolute), 1);

    // The directory is an existing one and the file is new, so the name asked for becomes its
    // spelling, capitals included.
    files::open_output(channels, "Sub\\New.TXT", 2);
    files::close_all(channels);
    EXPECT_EQ(names_in(dir / "Sub"), (Lines{"New.TXT", "Notes.txt"}));
}

TEST_F(RealDirectory, TwoEntriesThatMatchOneNameAreAmbiguous) {
    write_file(dir / "a.txt", "1");
    write_file(dir / "A.TXT", "2");
    // An exact spelling does not win over the other match: "a.txt" is there as written, yet the
    // probe says 0 and the opening fails.
    EXPECT_EQ(files::file_exists(host, "a.txt"), 0);
    EXPECT_EQ(run_error_of([&] { files::open_input(channels, "a.txt", 1); }), ErrorNumber::bad_file_name);
    // "A.txt" is spelled like neither entry. It has to be refused too, not created as a third
    // spelling.
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "A.txt", 1); }), ErrorNumber::bad_file_name);
}

// What a look-up of `name` gives through `host`: the existence probe, and
// the entry it resolves to (or why it resolves to none).
std::string look_up(platform::FileHost& host, std::string_view name) {
    // Packs the outcome into one string so that two hosts can be compared with a single EXPECT_EQ,
    // for instance "exists 1, " followed by the spelling found and " there", or "exists 0, fails "
    // and the number of the reason.
    std::string seen = "exists " + std::to_string(files::file_exists(host, name));
    auto full = files::try_resolve_file_name(host, name);
    // A pattern stands for no single entry and a malformed name has no full form, so for these the
    // existence probe is all there is to compare.
    if (!full || full->wildcard) return seen;
    auto entry = host.resolve(full->host);
    if (!entry.ok()) return seen + ", fails " + std::to_string(static_cast<int>(entry.reason()));
    const platform::Entry& e = entry.value();
    return seen + ", " + e.name.base + (e.exists ? " there" : " free");
}

// The look-ups of `host` against those of a host that knows nothing yet.
void expect_look_ups_as_fresh(PosixFileHost& host, std::string_view step) {
    // Chosen to cover names that the steps create, move or leave alone, a name with two matches, a
    // directory and names inside it, one that stays missing, and two patterns.
    static constexpr std::string_view names[] = {
        "notes.txt", "NOTES.OLD", "temp",          "other.txt", "renamed.txt", "SAME.DAT",
        "missing",   "Sub",       "sub\\inner.txt", "sub\\new", "*.txt",       "*.old",
    };
    for (std::string_view name : names) {
        // A new host for each name, so that not even the look-up before it has left anything
        // known.
        PosixFileHost fresh;
        EXPECT_EQ(look_up(host, name), look_up(fresh, name)) << name << " after " << step;
    }
}

TEST_F(RealDirectory, LookUpsStayAsAFreshListingWouldGiveThemThroughTheHostsOwnSteps) {
    // The host's own reckoning, every look-up listed, every one probed.
    for (std::optional<std::size_t> probes : {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
                                              std::optional<std::size_t>{std::size_t{1} << 20}}) {
        SCOPED_TRACE(probes ? "probes per listing " + std::to_string(*probes) : "probes as reckoned");
        // The round before leaves its files behind; each way of looking up has to start from the
        // same directory.
        for (const std::string& name : names_in(dir)) fs::remove_all(dir / name);
        write_file(dir / "notes.txt", "first\tline\r\n");
        write_file(dir / "Other.Txt", "other\r\n");
        write_file(dir / "same.dat", "1");
        // Differs from the file before it in case alone, which makes "SAME.DAT" ambiguous through
        // the whole test.
        write_file(dir / "SAME.DAT", "2");
        fs::create_directory(dir / "Sub");
        write_file(dir / "Sub" / "Inner.TXT", "inner\r\n");
        // The host cannot be copied or moved. Both arms are temporaries of the same type, so
        // `cached` is built directly from the chosen one.
        PosixFileHost cached = probes ? PosixFileHost(*probes) : PosixFileHost();
        ChannelTable table(cached);
        // Fills the host's knowledge before the first step. From here on the steps must keep that
        // knowledge right; a host that merely learned late would pass without this.
        expect_look_ups_as_fresh(cached, "nothing");

        // The steps build on one another and run in this order: the finish uses channels 1 and 2,
        // which the first step leaves open.
        const std::pair<std::string_view, std::function<void()>> steps[] = {
            {"the conversion's checks and openings",
             [&] {
                 EXPECT_EQ(files::file_exists(cached, "notes.txt"), 1);
                 files::open_input(table, "notes.txt", 1);
                 // The backup does not exist yet, so it cannot be the open file. The look-up still
                 // teaches the host that the name is free, which the finish then makes untrue.
                 EXPECT_FALSE(files::backup_is_open_file(table, 1, "NOTES.OLD"));
                 files::open_output(table, "temp", 2, OutputKind::work_file);
                 files::write_line(table, 2, "first line");
             }},
            {"the finish",
             [&] {
                 auto replacement = files::prepare_replacement(table, 1, 2, "NOTES.OLD");
                 ASSERT_TRUE(replacement);
                 files::carry_out_replacement(table, *replacement);
                 files::close_all(table);
             }},
            {"a file made", [&] {
                 files::open_output(table, "Notes.Old", 3);
                 files::close_all(table);
             }},
        };
        for (const auto& [what, step] : steps) {
            step();
            // Compared after every step and not just at the end, so that a stale name is reported
            // with the step that left it.
            expect_look_ups_as_fresh(cached, what);
        }
        // One listing of the directory and one of Sub at most; where every
        // name is probed, only the patterns need one, of the directory.
        EXPECT_LE(cached.listings_made(), probes && *probes > 0 ? 1u : 2u);
    }
}

TEST_F(RealDirectory, ARunListsItsDirectoryOnceOrNotAtAll) {
    // 0 makes the look-ups list the directory; 1 << 20 probes per listing makes probing the
    // cheaper way in a directory this small.
    for (std::size_t probes : {std::size_t{0}, std::size_t{1} << 20}) {
        for (const std::string& name : names_in(dir)) fs::remove_all(dir / name);
        write_file(dir / "notes.txt", "first\tline\r\n");
        write_file(dir / "NOTES.OLD", "older\r\n");
        PosixFileHost cached(probes);
        ChannelTable table(cached);
        EXPECT_EQ(files::file_exists(cached, "notes.txt"), 1);
        files::open_input(table, "notes.txt", 1);
        EXPECT_FALSE(files::backup_is_open_file(table, 1, "NOTES.OLD"));
        files::open_output(table, "temp", 2, OutputKind::work_file);
        files::write_line(table, 2, "first line");
        auto replacement = files::prepare_replacement(table, 1, 2, "NOTES.OLD");
        ASSERT_TRUE(replacement);
        files::carry_out_replacement(table, *replacement);
        files::close_all(table);
        EXPECT_EQ(read_file(dir / "notes.txt"), "first line\r\n");
        EXPECT_EQ(read_file(dir / "NOTES.OLD"), "first\tline\r\n");
        // With 0 the first look-up lists the directory and the later steps, the finish included,
        // live on that one listing. With probing there is no pattern among the names, so no
        // listing is needed at all.
        EXPECT_EQ(cached.listings_made(), probes == 0 ? 1u : 0u);
    }
}

TEST_F(RealDirectory, EntriesThatChangeFromOutsideBetweenTheStepsFailSafe) {
    struct Case {
        const char* what;
        // Gets the table and not the host alone, so that a case can leave channels open for
        // `after` to go on with.
        std::function<void(ChannelTable&)> before;  // the program's steps, with what they learn
        std::function<void()> outside;
        std::function<void(ChannelTable&)> after;
        // In byte order, capitals first: "Other.Txt" comes before "notes.txt".
        Lines names;  // what the directory holds at the end
    };
    const Case cases[] = {
        {"the file vanished before it is opened",
         [](ChannelTable& t) { EXPECT_EQ(files::file_exists(t.host(), "notes.txt"), 1); },
         [&] { fs::remove(dir / "notes.txt"); },
         [](ChannelTable& t) { EXPECT_EQ(run_error_of([&] { files::open_input(t, "notes.txt", 1); }), ErrorNumber::file_not_found); },
         {"Other.Txt"}},
        {"the file came back in another spelling",
         [](ChannelTable& t) { EXPECT_EQ(files::file_exists(t.host(), "notes.txt"), 1); },
         [&] { fs::rename(dir / "notes.txt", dir / "NOTES.TXT"); },
         [](ChannelTable& t) {
             // The host has learned the spelling "notes.txt", which is gone by now. The opening
             // must find the entry under its new spelling and not report a missing file.
             files::open_input(t, "notes.txt", 1);
             // Cuts the full path at its last slash, so the comparison covers the entry's own name
             // with the slash in front.
             EXPECT_EQ(t.find(1)->entry.base.substr(t.find(1)->entry.base.rfind('/')), "/NOTES.TXT");
         },
         {"NOTES.TXT", "Other.Txt"}},
        {"the work file's name appeared",
         [](ChannelTable& t) { EXPECT_EQ(files::file_exists(t.host(), "temp"), 0); },
         [&] { write_file(dir / "temp", "theirs"); },
         [&](ChannelTable& t) {
             // The look-up before found the name free, so what the host knows is out of date here.
             // The opening has to fail without touching the file that took the name.
             EXPECT_EQ(run_error_of([&] { files::open_output(t, "temp", 2, OutputKind::work_file); }), ErrorNumber::file_already_exists);
             EXPECT_EQ(read_file(dir / "temp"), "theirs");
         },
         {"Other.Txt", "notes.txt", "temp"}},
        {"the backup appeared before the finish",
         [](ChannelTable& t) {
             files::open_input(t, "notes.txt", 1);
             files::open_output(t, "temp", 2, OutputKind::work_file);
             files::write_line(t, 2, "converted");
         },
         [&] { write_file(dir / "NOTES.OLD", "theirs"); },
         [&](ChannelTable& t) {
             auto replacement = files::prepare_replacement(t, 1, 2, "NOTES.OLD");
             ASSERT_TRUE(replacement);
             files::carry_out_replacement(t, *replacement);  // the backup seen at its look-up: replaced
             files::close_all(t);
             EXPECT_EQ(read_file(dir / "notes.txt"), "converted\r\n");
             // The content "theirs" is gone: the backup now holds what notes.txt held before the
             // conversion.
             EXPECT_EQ(read_file(dir / "NOTES.OLD"), "first\tline\r\n");
         },
         {"NOTES.OLD", "Other.Txt", "notes.txt"}},
    };
    // Knowledge from a listing and knowledge from probes can go stale in different ways, so each
    // case runs with both.
    for (std::size_t probes : {std::size_t{0}, std::size_t{1} << 20}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (probes ? ", probed" : ", listed"));
            for (const std::string& name : names_in(dir)) fs::remove_all(dir / name);
            write_file(dir / "notes.txt", "first\tline\r\n");
            write_file(dir / "Other.Txt", "other\r\n");
            PosixFileHost cached(probes);
            ChannelTable table(cached);
            // The outside change has to fall between the two halves: `before` makes the host learn
            // the names, and `after` acts on them once they are no longer true.
            c.before(table);
            c.outside();
            c.after(table);
            files::close_all(table);
            EXPECT_EQ(names_in(dir), c.names);
        }
    }
}

TEST_F(RealDirectory, WhatTheSearchFinds) {
    write_file(dir / "plain.txt", "x");
    write_file(dir / "ro.txt", "x", 0444);
    write_file(dir / ".hidden.txt", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
    fs::create_directory(dir / "dir.txt");
    fs::create_symlink(dir / "plain.txt", dir / "link.txt");
    fs::create_symlink(dir / "gone", dir / "dangling.txt");
    fs::create_directory_symlink(dir / "dir.txt", dir / "dirlink.txt");
    // A regular file counts, and a link counts by what it leads to: link.txt gives 1, dangling.txt
    // and dirlink.txt give 0. The result is a yes or no and not a count: "*.txt" matches
    // plain.txt, ro.txt and link.txt and still gives 1. "fifo.*" gives 0 because its one match is
    // no regular file.
    const std::pair<std::string_view, int> cases[] = {
        {"plain.txt", 1},   {"ro.txt", 1},        {".hidden.txt", 0}, {"fifo.txt", 0},
        {"dir.txt", 0},     {"link.txt", 1},      {"dangling.txt", 0}, {"dirlink.txt", 0},
        {"nodir\\x", 0},    {"plain.txt\\x", 0},  {"*.txt", 1},       {"?lain.*", 1},
        {"*.doc", 0},       {"fifo.*", 0},        {"d:plain.txt", 0},
    };
    for (const auto& [name, found] : cases) EXPECT_EQ(files::file_exists(host, name), found) << name;
}

TEST_F(RealDirectory, OpeningsThatAreRefused) {
    fs::create_directory(dir / "dir");
    write_file(dir / "file", "x");
    write_file(dir / "ro.txt", "keep", 0444);
    struct Case {
        std::string_view name;
        // Without a value the opening is expected to succeed.
        std::optional<ErrorNumber> input_error = std::nullopt;
        std::optional<ErrorNumber> output_error = std::nullopt;
    };
    const Case cases[] = {
        {"dir", ErrorNumber::path_file_access_error, ErrorNumber::path_file_access_error},
        {"dir\\", ErrorNumber::path_file_access_error, ErrorNumber::path_file_access_error},
        {"missing", ErrorNumber::file_not_found, std::nullopt},
        {"nodir\\x", ErrorNumber::path_not_found, ErrorNumber::path_not_found},
        {"file\\x", ErrorNumber::path_not_found, ErrorNumber::path_not_found},
        {"ro.txt", std::nullopt, ErrorNumber::path_file_access_error},
    };
    for (const Case& c : cases) {
        // The input comes first because the output creates what is missing: the other way round,
        // "missing" would exist by the time it is opened for input.
        EXPECT_EQ(run_error_of([&] { files::open_input(channels, c.name, 1); }), c.input_error) << c.name;
        // Where the input succeeded, as for ro.txt, the file must be closed again, or the output
        // would meet a file already open in this program.
        files::close_all(channels);
        EXPECT_EQ(run_error_of([&] { files::open_output(channels, c.name, 2); }), c.output_error) << c.name;
        files::close_all(channels);
    }
    // The refused output must not have emptied the file on its way to the refusal.
    EXPECT_EQ(read_file(dir / "ro.txt"), "keep");
}

// The owner write bit decides, for every user: root too.
TEST_F(RealDirectory, ReadOnlyHoldsForEveryUser) {
    write_file(dir / "ro.txt", "keep", 0444);
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "ro.txt", 2); }), ErrorNumber::path_file_access_error);
    EXPECT_EQ(read_file(dir / "ro.txt"), "keep");
    EXPECT_EQ(files::file_exists(host, "ro.txt"), 1);
    // An empty temp can otherwise be reused, so the missing write bit alone causes this refusal.
    write_file(dir / "temp", "", 0444);
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); }), ErrorNumber::path_file_access_error);
}

TEST_F(RealDirectory, AFifoIsADeviceAndNothingHangsOnIt) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A plain blocking open for writing would wait here for a reader. The expected result is an
    // error at once.
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "fifo", 2); }), ErrorNumber::device_unavailable);  // no reader
    files::open_input(channels, "fifo", 1);
    EXPECT_TRUE(files::at_end(channels, 1));  // no writer: nothing to read
    files::close_all(channels);

    // Both ends in this program (the same full name is refused): the line
    // passes at once, byte by byte.
    files::open_input(channels, "fifo", 1);
    // "FIFO" resolves to the entry already open on channel 1, and the full name found decides, not
    // the spelling asked for.
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "FIFO", 2); }), ErrorNumber::file_already_open);
    // The link gives the same fifo a second full name, which gets past that refusal and lets one
    // program hold both ends.
    fs::create_symlink(dir / "fifo", dir / "other-end");
    files::open_output(channels, "other-end", 2);
    // The byte 0x1a is written like any other, but the reading side ends the text at it, so the
    // line comes back as "through".
    files::write_line(channels, 2, "through\x1a");
    std::string line;
    files::read_line(channels, 1, line);
    EXPECT_EQ(line, "through");
    files::close_all(channels);
}

TEST_F(RealDirectory, WrittenBytesAndTheOldContent) {
    write_file(dir / "out.txt", "old content that is longer");
    files::open_output(channels, "out.txt", 2);
    files::write_line(channels, 2, "abc");
    // The opening and the first short line leave the file as it was: the line waits in the
    // channel, and the old content goes when the channel is written out.
    EXPECT_EQ(read_file(dir / "out.txt"), "old content that is longer");
    files::write_line(channels, 2, "");
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end.
    files::write_line(channels, 2, std::string("x\x1a\0", 3));
    files::close_all(channels);
    EXPECT_EQ(read_file(dir / "out.txt"), std::string("abc\r\n\r\nx\x1a\0\r\n", 12));
    // Opened and closed with nothing written, the file still has to lose its old content.
    files::open_output(channels, "out.txt", 2);
    files::close_all(channels);
    EXPECT_EQ(fs::file_size(dir / "out.txt"), 0u);
}

// --- locks ---

TEST_F(RealDirectory, AFileThatAnotherProcessHoldsLocked) {
    write_file(dir / "held.txt", "x");
    write_file(dir / "temp", "");
    {
        // Both holders live until the end of this block, and their destructors wait for the
        // children, so the openings after it meet no lock.
        LockHolder holder(dir / "held.txt");
        LockHolder work_holder(dir / "temp");
        EXPECT_EQ(run_error_of([&] { files::open_input(channels, "held.txt", 1); }), ErrorNumber::permission_denied);
        EXPECT_EQ(run_error_of([&] { files::open_output(channels, "held.txt", 2); }), ErrorNumber::permission_denied);
        EXPECT_EQ(run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); }),
                  ErrorNumber::permission_denied);
        // No channel may stay taken by an opening that failed; 0 says that none is open.
        EXPECT_EQ(channels.lowest_open(), 0);
    }
    // The same files open without an error now, which shows that the lock alone was the reason for
    // the refusals.
    files::open_input(channels, "held.txt", 1);
    files::open_output(channels, "temp", 2, OutputKind::work_file);
}

TEST_F(RealDirectory, AnOutputFileIsHeldLockedWhereOthersSeeIt) {
    files::open_output(channels, "out.txt", 2);
    std::string path = (dir / "out.txt").string();
    int seen = in_child([&] {
        // Opened anew on purpose. The descriptor inherited through the fork shares the parent's
        // open file description, and flock() on that one would succeed.
        int fd = ::open(path.c_str(), O_RDONLY);
        return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
    });
    EXPECT_EQ(seen, 0);
    // This program may still read it while writing it.
    files::open_input(channels, "out.txt", 1);
    // Reading does not wait for the lock that this same program holds for writing. The file is
    // still empty, so its end is met at once.
    EXPECT_TRUE(files::at_end(channels, 1));
    files::close_all(channels);
    // The child returns what flock() gave: 0 when the lock was free, and -1, seen as 255, when it
    // was not.
    EXPECT_EQ(in_child([&] {
                  int fd = ::open(path.c_str(), O_RDONLY);
                  return ::flock(fd, LOCK_EX | LOCK_NB);
              }),
              0);
}

// --- the work file ---

TEST_F(RealDirectory, TheWorkFileIsPrivateAndNeverALinkOrSomeoneElsesOrNotEmpty) {
    files::open_output(channels, "temp", 2, OutputKind::work_file);
    files::write_line(channels, 2, "converted");
    files::close_all(channels);
    EXPECT_EQ(mode_of(dir / "temp"), 0600u);

    fs::remove(dir / "temp");
    write_file(dir / "temp", "precious");  // the user's, without the mark
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); }), ErrorNumber::file_already_exists);
    EXPECT_EQ(read_file(dir / "temp"), "precious");

    fs::remove(dir / "temp");
    write_file(dir / "target", "");
    // The target is empty and would be taken as a work file under its own name, so it is the link
    // that is refused.
    fs::create_symlink(dir / "target", dir / "temp");
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); }), ErrorNumber::file_already_exists);

    fs::remove(dir / "temp");
    fs::create_directory(dir / "temp");
    EXPECT_EQ(run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); }), ErrorNumber::path_file_access_error);

    fs::remove(dir / "temp");
    // Matches "temp" ignoring case. The entry is used as it stands and keeps its spelling, so no
    // second file appears beside it.
    write_file(dir / "TEMP", "");
    files::open_output(channels, "temp", 2, OutputKind::work_file);  // an empty one is reused
    files::close_all(channels);
    EXPECT_EQ(names_in(dir), (Lines{"TEMP", "target"}));

    if (running_as_root()) {
        // Empty like the one just reused, but now owned by another user, which is enough to refuse
        // it. Only root can give a file away, hence the condition.
        ASSERT_EQ(::chown((dir / "TEMP").c_str(), 65534, 65534), 0);
        EXPECT_EQ(run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); }),
                  ErrorNumber::file_already_exists);
    }
}

// --- a stopped run's work file ---

bool carries_work_file_mark(const fs::path& path) {
    // With no buffer and size 0 the call returns the length of the value, which may be 0, so any
    // result from 0 up means the mark is there. It is -1 without the mark or where the file system
    // keeps none. Links are followed.
    return ::getxattr(path.c_str(), "user.chrsub.work-file", nullptr, 0) >= 0;
}

// A run that stops, as if killed, after its first block went into the work
// file: its process ends without the finish. 0 when it got so far.
int run_stopped_after_a_block(ChannelTable& table) {
    // The channel is opened in the child, so the parent's table never sees it, and the lock goes
    // when the child ends. No close happens: what is left is the state a killed run leaves.
    return in_child([&] {
        files::open_output(table, "temp", 2, OutputKind::work_file);
        files::write_line(table, 2, "partial");
        // Without this the short line would still wait in the channel when the process ends, and
        // the file would stay empty.
        files::write_pending(table, 2);
        return 0;
    });
}

TEST_F(RealDirectory, AStoppedRunsWorkFileIsEmptiedAndReused) {
    ASSERT_EQ(run_stopped_after_a_block(channels), 0);
    // Both facts are needed for what follows: an empty file would be reused even without the mark,
    // and one with content but no mark would be refused.
    ASSERT_EQ(read_file(dir / "temp"), "partial\r\n");
    ASSERT_TRUE(carries_work_file_mark(dir / "temp"));

    files::open_output(channels, "temp", 2, OutputKind::work_file);
    EXPECT_EQ(fs::file_size(dir / "temp"), 0u) << "emptied at the opening, before anything is written";
    // The mark has to survive the emptying, or a second run stopped in the same way would leave a
    // file that no later run could take.
    EXPECT_TRUE(carries_work_file_mark(dir / "temp"));
    files::write_line(channels, 2, "new");
    files::close_all(channels);
    EXPECT_EQ(read_file(dir / "temp"), "new\r\n");
}

// Ours by its mark, but not ours to empty: held by a run, read-only, or met
// through a link.
TEST_F(RealDirectory, AStoppedRunsWorkFileIsKeptWhereItIsNotFreeToTake) {
    struct Case {
        std::string_view name;
        std::function<void()> make;
        ErrorNumber error;
    };
    // Kept outside the cases so that a case can start the holder and the loop can end it.
    std::optional<LockHolder> holder;
    // The error tells the reasons apart: a lock held by another run gives permission_denied, while
    // a file that may not be taken at all counts as already existing.
    const Case cases[] = {
        {"held by another run", [&] { holder.emplace(dir / "temp"); }, ErrorNumber::permission_denied},
        {"read-only", [&] { fs::permissions(dir / "temp", fs::perms(0400)); }, ErrorNumber::file_already_exists},
        {"a link to it", [&] {
             fs::rename(dir / "temp", dir / "target");
             fs::create_symlink("target", dir / "temp");
         }, ErrorNumber::file_already_exists},
    };
    for (const Case& c : cases) {
        // Removes a link itself and not its target, which is why both names are listed. A name
        // that is not there is passed over.
        for (const char* name : {"temp", "target"}) fs::remove(dir / name);
        ASSERT_EQ(run_stopped_after_a_block(channels), 0);
        c.make();
        EXPECT_EQ(run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); }),
                  c.error)
            << c.name;
        // Lets go of the lock before the next case makes its own file; does nothing where the case
        // started no holder.
        holder.reset();
        EXPECT_EQ(read_file(dir / "temp"), "partial\r\n") << c.name;
        // In the link case this and the reading before it go through the link, so they check the
        // renamed file.
        EXPECT_TRUE(carries_work_file_mark(dir / "temp")) << c.name;
    }
}

// 0 when it could be made; the tests then run in the child that made it.
int mount_in_own_namespace(const fs::path& where, const char* type, const std::string& options) {
    // The namespace belongs to the calling process, so this has to run in a child: the mount
    // disappears with it, and nothing needs unmounting.
    if (::unshare(CLONE_NEWNS) != 0) return 1;
    // A new namespace may still share mount events with the one it was copied from. Made private
    // all the way down, the mount that follows stays out of the parent's view.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 1;
    return ::mount(type, where.c_str(), type, 0, options.c_str()) == 0 ? 0 : 1;
}

// Exit statuses that turn into a skip, kept apart from the small numbers for failed steps and from
// the 100 and 200 of in_child.
constexpr int not_mounted = 77;
constexpr int keeps_attributes = 78;

// A file system without user extended attributes (ramfs) keeps no mark:
// every non-empty temp is refused there, an empty one still taken.
TEST_F(RealDirectory, WithoutExtendedAttributesEveryNonEmptyTempIsRefused) {
    if (!running_as_root()) GTEST_SKIP() << "a ramfs needs root";
    fs::path ram = dir / "ram";
    fs::create_directory(ram);
    int result = in_child([&] {
        if (mount_in_own_namespace(ram, "ramfs", "") != 0) return not_mounted;
        write_file(ram / "probe", "");
        // Asks the file system itself whether it keeps user attributes. If it does, the test's
        // premise does not hold, and the result is a skip and not a failure.
        if (::setxattr((ram / "probe").c_str(), "user.probe", "1", 1, 0) == 0) return keeps_attributes;
        fs::remove(ram / "probe");
        // Has to come before the first use of `channels`, because the host keeps the current
        // directory as it first reads it. The change stays within this child.
        fs::current_path(ram);
        // A child of this child, which inherits the mount namespace and so writes to the same
        // ramfs.
        if (run_stopped_after_a_block(channels) != 0) return 1;  // the mark is missed, not the run
        if (read_file(ram / "temp") != "partial\r\n") return 2;
        std::optional<ErrorNumber> refused = run_error_of([&] { files::open_output(channels, "temp", 2, OutputKind::work_file); });
        if (refused != ErrorNumber::file_already_exists || read_file(ram / "temp") != "partial\r\n") return 3;
        write_file(ram / "temp", "");
        // An error raised here has no handler in the body and reaches the parent as status 100, so
        // the reuse is checked without a number of its own.
        files::open_output(channels, "temp", 2, OutputKind::work_file);
        files::close_all(channels);
        return 0;
    });
    if (result == not_mounted) GTEST_SKIP() << "no private mount namespace here";
    if (result == keeps_attributes) GTEST_SKIP() << "this kernel's ramfs keeps user extended attributes";
    EXPECT_EQ(result, 0);
}

// --- the finish ---

bool locked_elsewhere(const fs::path& path) {
    // Locks through a descriptor of its own, since an inherited one would share the lock of this
    // program. Any result but 1 counts as not locked, so a file that cannot be opened gives false.
    return in_child([&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0;
    }) == 1;
}

// Prepares and carries out the finish of a conversion of `file` to "converted".
void convert(ChannelTable& table, std::string_view file, std::string_view backup) {
    // Leaves both channels open, and with them the locks, so the caller has to close them. A
    // failed ASSERT returns from this function only, and the caller goes on.
    files::open_input(table, file, 1);
    files::open_output(table, "temp", 2, OutputKind::work_file);
    files::write_line(table, 2, "converted");
    std::optional<files::Replacement> replacement = files::prepare_replacement(table, 1, 2, backup);
    ASSERT_TRUE(replacement);
    files::carry_out_replacement(table, *replacement);
}

// No other run may work on the file or take the work file until the run
// ends: both stay locked through the finish, under their new names too.
TEST_F(RealDirectory, TheFileAndTheWorkFileStayLockedThroughTheFinish) {
    write_file(dir / "notes.txt", "old\r\n");
    files::open_input(channels, "NOTES.TXT", 1);
    EXPECT_TRUE(locked_elsewhere(dir / "notes.txt")) << "the file being read";
    files::close_all(channels);
    EXPECT_FALSE(locked_elsewhere(dir / "notes.txt"));

    convert(channels, "notes.txt", "NOTES.OLD");
    EXPECT_TRUE(locked_elsewhere(dir / "notes.txt")) << "the converted file";
    // The lock belongs to the open file and not to its name, so the old file stays locked after it
    // has become the backup.
    EXPECT_TRUE(locked_elsewhere(dir / "NOTES.OLD")) << "the old content";
    files::close_all(channels);
    EXPECT_FALSE(locked_elsewhere(dir / "notes.txt"));
    EXPECT_FALSE(locked_elsewhere(dir / "NOTES.OLD"));
    EXPECT_EQ(read_file(dir / "notes.txt"), "converted\r\n");
    EXPECT_EQ(read_file(dir / "NOTES.OLD"), "old\r\n");
    // No "temp" is left over: the work file itself has become notes.txt.
    EXPECT_EQ(names_in(dir), (Lines{"NOTES.OLD", "notes.txt"}));
}

// A symbolic link between the file and its backup name, either way: the
// finish would leave the file a link to itself. A second hard link is only
// an old backup, which replacing loses nothing of.
TEST_F(RealDirectory, ABackupNameThatLeadsToTheFileItself) {
    write_file(dir / "real.txt", "precious\r\n");
    struct Case {
        std::string file;
        std::string backup;
        std::function<void()> make;
        // Whether the backup name is expected to count as the open file.
        bool itself;
    };
    // Link targets are relative to the directory of the link. Here the link is made before its
    // target exists, which symlink allows; the copy then supplies the file that the opening reads.
    const Case cases[] = {
        {"notes.txt", "NOTES.OLD", [&] { fs::create_symlink("NOTES.OLD", dir / "notes.txt");
                                          fs::copy_file(dir / "real.txt", dir / "NOTES.OLD"); }, true},
        {"notes.txt", "NOTES.OLD", [&] { fs::copy_file(dir / "real.txt", dir / "notes.txt");
                                          fs::create_symlink("notes.txt", dir / "NOTES.OLD"); }, true},
        {"notes.txt", "NOTES.OLD", [&] { fs::copy_file(dir / "real.txt", dir / "notes.txt");
                                          // The same inode under two names, with the expected
                                          // answer false: comparing inodes alone would not tell
                                          // this case from the linked ones. The entry is spelled
                                          // "notes.old", so it must also be found ignoring case.
                                          fs::create_hard_link(dir / "notes.txt", dir / "notes.old"); }, false},
        {"notes.txt", "NOTES.OLD", [&] { fs::create_symlink("real.txt", dir / "notes.txt");
                                          // Neither link points at the other, but both lead to
                                          // real.txt, so the backup name does lead to the open
                                          // file.
                                          fs::create_symlink("real.txt", dir / "NOTES.OLD"); }, true},
        {"notes.txt", "NOTES.OLD", [&] { fs::create_symlink("real.txt", dir / "notes.txt");
                                          fs::copy_file(dir / "real.txt", dir / "NOTES.OLD"); }, false},
        {"notes.txt", "NOTES.OLD", [&] { fs::copy_file(dir / "real.txt", dir / "notes.txt");
                                          // The backup is a link that leads nowhere and so cannot
                                          // lead to the open file.
                                          fs::create_symlink("missing", dir / "NOTES.OLD"); }, false},
    };
    for (const Case& c : cases) {
        for (const char* name : {"notes.txt", "NOTES.OLD", "notes.old"}) fs::remove(dir / name);
        c.make();
        files::open_input(channels, c.file, 1);
        // The pointer difference gives the index of the case, since the names are the same in all
        // of them.
        EXPECT_EQ(files::backup_is_open_file(channels, 1, c.backup), c.itself) << &c - cases;
        files::close_all(channels);
    }
}

// The links of the finish are of the entry itself: a file that is a symbolic
// link leaves the link as its backup and its target untouched.
TEST_F(RealDirectory, AFileThatIsASymbolicLinkLeavesTheLinkAsTheBackup) {
    write_file(dir / "real.txt", "old\r\n");
    fs::create_symlink("real.txt", dir / "notes.txt");
    convert(channels, "notes.txt", "NOTES.OLD");
    files::close_all(channels);
    EXPECT_EQ(read_file(dir / "notes.txt"), "converted\r\n");
    EXPECT_FALSE(fs::is_symlink(dir / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "NOTES.OLD"));
    // The opening followed the link to read this content, but the finish moved the link, so the
    // target keeps its bytes.
    EXPECT_EQ(read_file(dir / "real.txt"), "old\r\n");
}

// A converted file renamed to temp later must never be emptied as a work file.
TEST_F(RealDirectory, TheConvertedFileCarriesNoMark) {
    write_file(dir / "notes.txt", "old\r\n");
    convert(channels, "notes.txt", "NOTES.OLD");
    files::close_all(channels);
    EXPECT_EQ(read_file(dir / "notes.txt"), "converted\r\n");
    EXPECT_FALSE(carries_work_file_mark(dir / "notes.txt"));
    EXPECT_FALSE(carries_work_file_mark(dir / "NOTES.OLD"));

    // A read-only file, converted by its owner without root's powers: the
    // bits it gives the work file take away the write permission that
    // taking the mark off needs.
    write_file(dir / "ro.txt", "old\r\n", 0444);
    // A process that gives up root this way cannot take it back, so the test does it in a child.
    int result = in_child([&] {
        if (running_as_root()) {
            constexpr uid_t nobody = 65534;
            // The directory has to change hands too, because the finish creates and renames
            // entries in it. The group is set before the user: once the user is no longer root,
            // setgid() would be refused.
            if (::chown(dir.c_str(), nobody, nobody) != 0 ||
                ::chown((dir / "ro.txt").c_str(), nobody, nobody) != 0 || ::setgid(nobody) != 0 ||
                ::setuid(nobody) != 0) {
                return 2;
            }
        }
        convert(channels, "ro.txt", "RO.OLD");
        files::close_all(channels);
        // Content and mode are checked together: the work file must have taken over 0444, the very
        // bits that make removing the mark harder.
        bool converted = read_file(dir / "ro.txt") == "converted\r\n" && mode_of(dir / "ro.txt") == 0444;
        return converted && !carries_work_file_mark(dir / "ro.txt") ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// --- attributes ---

TEST_F(RealDirectory, TheConvertedFileKeepsTheBitsAndWhereAllowedTheOwner) {
    write_file(dir / "script", "", 0750);
    // The name in capitals matches "script", and the converted file keeps the spelling of the
    // entry it replaces.
    convert(channels, "SCRIPT", "SCRIPT.OLD");
    files::close_all(channels);
    EXPECT_EQ(mode_of(dir / "script"), 0750u);
    // The bits have been checked by now for whoever runs the test; the skip leaves out just the
    // part that needs another owner.
    if (!running_as_root()) GTEST_SKIP() << "owner and group: only root may give them";
    fs::remove(dir / "SCRIPT.OLD");
    ASSERT_EQ(::chown((dir / "script").c_str(), 65534, 65534), 0);
    // Comes after the chown, which on Linux clears the setuid and setgid bits of an executable
    // file even for root.
    ASSERT_EQ(::chmod((dir / "script").c_str(), 06755), 0);
    convert(channels, "script", "SCRIPT.OLD");
    files::close_all(channels);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "script").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    // The set-id bits are the ones most easily lost: giving the work file its owner after its bits
    // would clear them, and 0755 would be left.
    EXPECT_EQ(info.st_mode & 07777, 06755u);
}

// --- no free handle ---

TEST_F(RealDirectory, NoFreeHandle) {
#if defined(__SANITIZE_ADDRESS__) || defined(CHRSUB_SANITIZED)
    // The sanitizers' own checks open descriptors and fail without one.
    GTEST_SKIP() << "SKIPPED: no free handle cannot be shown under the sanitizers";
#endif
    write_file(dir / "a.txt", "x");
    int result = in_child([&] {
        // open() gives the lowest free number, so the numbers below it are all in use. If it is 5,
        // then 0 to 4 are taken, and a limit of 5 allows no number above 4: any further opening
        // fails.
        int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        // The three openings cover reading, writing an existing file and creating a new one.
        // Without a free handle the input reports a missing file, while both outputs report too
        // many files.
        auto input = run_error_of([&] { files::open_input(channels, "a.txt", 1); });
        auto output = run_error_of([&] { files::open_output(channels, "a.txt", 2); });
        auto created = run_error_of([&] { files::open_output(channels, "b.txt", 2); });
        return input == ErrorNumber::file_not_found && output == ErrorNumber::too_many_files &&
                       created == ErrorNumber::too_many_files && channels.lowest_open() == 0
                   ? 0
                   : 1;
    });
    EXPECT_EQ(result, 0);
}

// --- a real full disk: a tiny tmpfs in a mount namespace of its own ---

int mount_tiny_file_system(const fs::path& where, std::size_t bytes) {
    // The size option is taken in bytes, and tmpfs rounds it up to whole pages.
    return mount_in_own_namespace(where, "tmpfs", "size=" + std::to_string(bytes));
}

TEST_F(RealDirectory, ARealFullDiskKeepsWhatFitted) {
    if (!running_as_root()) GTEST_SKIP() << "a tmpfs needs root";
    fs::path tiny = dir / "tiny";
    fs::create_directory(tiny);
    constexpr std::size_t space = 256 * 1024;
    int result = in_child([&] {
        if (mount_tiny_file_system(tiny, space) != 0) return not_mounted;
        files::open_output(channels, (tiny / "out.txt").string(), 2);
        // 98 characters and the line end make 100 bytes a line, which the counts below rely on.
        std::string line(98, 'f');
        std::optional<ErrorNumber> error = std::nullopt;
        std::size_t lines = 0;
        // Stops after 2 * 262144 / 100 = 5242 lines, about twice what fits. The disk has to fill
        // before that, and the loop still ends if no error is ever raised.
        while (!error && lines < 2 * space / 100) {
            error = run_error_of([&] { files::write_line(channels, 2, line); });
            // Counts the line that raised the error as well, so `lines * 100` is all that was
            // asked for.
            ++lines;
        }
        std::string kept = read_file(tiny / "out.txt");
        // The file has to hold something, less than was asked for, and exactly the beginning of
        // it.
        bool prefix = !kept.empty() && kept.size() < lines * 100 &&
                      kept == [&] {
                          // Repeats the line until it is at least as long as the file, then cuts:
                          // 250 bytes kept are compared with three lines cut to 250. The cut
                          // allows for a disk that filled in the middle of a line.
                          std::string all;
                          while (all.size() < kept.size()) all += line + "\r\n";
                          return all.substr(0, kept.size());
                      }();
        // The failed write must also have closed the channel, so that nothing pending is tried
        // again later.
        return error == ErrorNumber::disk_full && prefix && channels.lowest_open() == 0 ? 0 : 1;
    });
    if (result == not_mounted) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace chrsub::posix
