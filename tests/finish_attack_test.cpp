// The finish against other users and programs: the built program held by
// strace at a call of the finish while a second user (made here) swaps the
// work file or a directory on the path, reads every entry she can, or another
// program changes the file; the work file's mode and ACL; the file's own ACL
// and user attributes; standard streams that write to the file or the work
// file; links to a stopped run's work file. Every case judges what is on the
// disk afterwards, and what the second user could read meanwhile.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/program_runner.hpp"
#include "support/traced_runs.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The last line has no tab, so a conversion has to change two lines and copy one. "first line"
// with a space occurs in the converted text and not in the old one, which lets a test tell the two
// apart by searching for it.
const std::string old_text = "first\tline\r\nsecond\tline\r\nno tab here\r\n";
const std::string converted_text = "first line\r\nsecond line\r\nno tab here\r\n";

// What a run with the codes 9 and 32 must make of `text`. Tab and space are one byte each, so the
// length stays the same.
std::string converted(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

// ---------------------------------------------------------------- commands

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    // `first` is a copy, so the caller's list is untouched. Commands are built from the outside
    // in: the words of as_user or strace_into come first, then the program they start.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// ---------------------------------------------------------------- users

struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The primary group of both second users, so a directory given to this group with mode 0775 can be
// written by either of them.
const char* const share_group = "chrsub-share";

std::optional<User> find_user(const std::string& name) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwnam_r returns 0 for an unknown name too and then leaves `found` null, so both are
    // tested. The strings of `entry` lie in `buffer`; what leaves the function is two numbers and
    // the caller's own name.
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return User{name, found->pw_uid, found->pw_gid};
}

bool group_exists(const char* name) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    return getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

// The user, made with the share group as her own when missing. Other test
// processes may be making her at the same moment: the account files' lock
// then refuses one of them for a while.
std::optional<User> ensure_user(const std::string& name) {
    // The sleeps add up to at most 5 seconds, 50 times 100 ms. The results of groupadd and useradd
    // are ignored, since another process may have made the account first; what counts is whether
    // the lookup finds her afterwards.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The group has to exist before useradd, which names it with -g.
        if (!group_exists(share_group)) (void)succeeds({"groupadd", "-f", share_group}, "/");
        if (auto user = find_user(name)) return user;
        (void)succeeds({"useradd", "-M", "-N", "-g", share_group, "-s", "/usr/sbin/nologin", name}, "/");
        if (auto user = find_user(name)) return user;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// --init-groups replaces the supplementary groups inherited from root with the user's own. If
// root's stayed, a read or write could succeed through a group that she is not in.
std::vector<std::string> as_user(const User& user) {
    return {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
            "--init-groups"};
}

// alice makes the swaps and tries to read what is not hers. bob is the other ordinary user: he
// runs the program in some tests and is the reader named by an ACL in others.
struct Cast {
    User alice;
    User bob;
};

// Why the attacks cannot be staged here; nothing when they can.
std::optional<std::string> attacks_unavailable(std::optional<Cast>& cast) {
    // Asked first, because the later steps make accounts and start programs as other users, which
    // takes root.
    if (!running_as_root()) return "needs root to make and be the second users";
    if (!have_tool("useradd") || !have_tool("groupadd") || !have_tool("setpriv"))
        return "useradd, groupadd or setpriv is missing";
    if (auto why = strace_cannot_trace_the_program()) return why;
    auto alice = ensure_user("chrsub-alice");
    auto bob = ensure_user("chrsub-bob");
    if (!alice || !bob) return "cannot make the users chrsub-alice and chrsub-bob";
    // Set once both users exist; until then the caller's `cast` stays empty, and REQUIRE_CAST
    // skips before anything looks into it.
    cast = Cast{*alice, *bob};
    // The build directory may lie below one that other users cannot enter. Every command run as
    // her would then fail for that reason, and the tests would judge the wrong thing.
    if (!succeeds(joined(as_user(cast->alice), {"test", "-x", CHRSUB_BINARY}), "/"))
        return std::string("chrsub-alice may not run ") + CHRSUB_BINARY;
    return std::nullopt;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which
// must be the test itself. `cast` is declared outside the do block so that the rest of the test
// can use it; for that reason the macro cannot be the body of an if without braces.
#define REQUIRE_CAST(cast)                                                        \
    std::optional<Cast> cast;                                                     \
    do {                                                                          \
        if (auto why = attacks_unavailable(cast)) GTEST_SKIP() << "SKIPPED: " << *why; \
    } while (0)

// What `user` reads with `script` (run by sh in `directory`), and how the
// shell ended.
std::pair<Outcome, std::string> shell_as(const User& user, const fs::path& directory, const std::string& script) {
    // The output is captured in a directory apart from `directory`, so the capture adds no entry
    // to what the script lists or the test examines.
    TempDirectory scratch;
    Outcome outcome = run_command(joined(as_user(user), {"sh", "-c", script}), directory,
                                  output_to(scratch / "out"));
    return {outcome, read_file(scratch / "out")};
}

// The bytes `user` gets from the file; nothing when she may not read it.
std::optional<std::string> read_as(const User& user, const fs::path& path) {
    TempDirectory scratch;
    Outcome outcome = run_command(joined(as_user(user), {"cat", "--", path.string()}), "/",
                                  output_to(scratch / "out"));
    // An empty file that she may read gives an empty string, which differs from nothing: nothing
    // means that cat failed.
    if (outcome.exit_status != 0) return std::nullopt;
    return read_file(scratch / "out");
}

// ---------------------------------------------------------------- files

void own(const fs::path& path, const User& user) {
    // lchown changes a symbolic link itself. With chown, giving alice her link to root's secret
    // would make her the owner of the secret.
    if (lchown(path.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to " + user.name);
}

void make_dir(const fs::path& path, unsigned mode, const User* owner = nullptr) {
    fs::create_directory(path);
    if (owner) own(path, *owner);
    // The mode comes from chmod and not from the creation, because the umask would cut bits from
    // it, such as the write bits for others in 01777.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

void make_file(const fs::path& path, std::string_view bytes, unsigned mode, const User* owner = nullptr) {
    // Written by the test's own user and given away afterwards, so a file can be placed in a 0700
    // directory that already belongs to someone else; root may write there.
    write_file(path, bytes, mode);
    if (owner) own(path, *owner);
}

// A scratch tree that the second users may walk into.
std::unique_ptr<TempDirectory> open_tree(const fs::path& parent = fs::temp_directory_path()) {
    // Held by pointer so that a Scene can be moved out of its staging function while the directory
    // stays where it is; the tree goes when its owner goes.
    auto top = std::make_unique<TempDirectory>(parent);
    ::chmod(top->path().c_str(), 0755);
    return top;
}

struct Kind {
    bool exists = false;
    bool regular = false;
    bool symlink = false;
    uid_t owner = 0;
    unsigned mode = 0;  // permission bits
};

// lstat looks at the entry itself, so a link is reported as a link whatever it leads to. When
// lstat fails the defaults come back, and `exists` is false.
Kind kind_of(const fs::path& path) {
    struct stat info{};
    Kind kind;
    if (lstat(path.c_str(), &info) != 0) return kind;
    kind.exists = true;
    kind.regular = S_ISREG(info.st_mode);
    kind.symlink = S_ISLNK(info.st_mode);
    kind.owner = info.st_uid;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
    // bits, so an unexpected one shows up in a comparison.
    kind.mode = info.st_mode & 07777;
    return kind;
}

// No leading zero is written: 0600 gives "600", the form the tests compare with.
std::string octal(unsigned mode) {
    std::ostringstream text;
    text << std::oct << mode;
    return text.str();
}

bool carries_acl(const fs::path& path) {
    // With a size of 0 the call reports the length of the value without fetching it. A negative
    // result means no such attribute, or an entry that cannot be asked, so callers check first
    // that the file exists where that matters.
    return lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// The user.* attributes, with their values.
std::map<std::string, std::string> user_attributes(const fs::path& path) {
    std::map<std::string, std::string> attributes;
    std::vector<char> names(65536);
    ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
    // The names come back to back, each ended by a NUL. "user.note" takes 10 bytes, so `at` goes
    // from 0 to 10 for the next one. A failed listing gives a negative length, and the map stays
    // empty.
    for (ssize_t at = 0; length > 0 && at < length;) {
        std::string name(names.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        // Names in the other namespaces, such as system.posix_acl_access, are left out; acl_of
        // covers the access ACL.
        if (!name.starts_with("user.")) continue;
        std::vector<char> value(65536);
        ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        attributes[name] = got >= 0 ? std::string(value.data(), static_cast<std::size_t>(got)) : "(unreadable)";
    }
    return attributes;
}

std::string acl_of(const fs::path& path) {
    // -c leaves out the header with the file's name, owner and group, so the text holds the
    // entries alone and can be compared before and after a run.
    return shell_output("getfacl -c -p '" + path.string() + "' 2>/dev/null").value_or("(no getfacl)");
}

// Each entry as it matters to an attack: kind, owner, mode, and its target
// or content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const std::string& name : names_in(dir)) {
        fs::path path = dir / name;
        Kind kind = kind_of(path);
        std::string head = std::to_string(kind.owner) + " " + octal(kind.mode) + " ";
        if (kind.symlink) {
            // The link's own text is recorded and the link is not followed, so a link put in the
            // place of a file cannot pass for the file it leads to.
            entries[name] = head + "link to " + fs::read_symlink(path).string();
        } else if (kind.regular) {
            // With the whole content in the entry, two equal snapshots mean the same names,
            // owners, modes and bytes. Times are not recorded.
            entries[name] = head + "file: " + read_file(path);
        } else {
            // Directories end up here, and what is in them is not looked at.
            entries[name] = head + "other";
        }
    }
    return entries;
}

std::string listing(const fs::path& dir) {
    std::string text;
    for (const auto& [name, entry] : snapshot(dir)) text += "\n    " + name + ": " + entry;
    return text;
}

// The regular files under `dir` (one level) that hold `bytes`.
std::vector<std::string> files_holding(const fs::path& dir, std::string_view bytes) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(dir)) {
        // The kind is tested first, so neither a directory nor a link's target is read: a link to
        // a file with these bytes does not count as holding them.
        if (kind_of(dir / name).regular && read_file(dir / name).find(bytes) != std::string::npos)
            found.push_back(name);
    }
    return found;
}

// ---------------------------------------------------------------- the log

TEST(FinishAttackLog, ReadsOfTheFileAndTheCallsAfterTheLast) {
    // The first read is on another descriptor and yet counts as read 1, so the two reads of
    // data.txt are reads 2 and 3. After the close, temp gets descriptor 4 again; read 4 therefore
    // belongs to temp and must not be taken for the file's last read.
    const std::string log =
        "7  read(3, \"x\", 832) = 832\n"
        "7  openat(3, \"data.txt\", O_RDONLY|O_CLOEXEC) = 4\n"
        "7  read(4, \"a\\tb\", 65536) = 4\n"
        "7  read(4, \"\", 65536) = 0\n"
        "7  close(4)                          = 0\n"
        "7  openat(AT_FDCWD, \"temp\", O_RDONLY) = 4\n"
        "7  read(4, \"\", 65536) = 0\n"
        "7  fsync(4)                          = 0\n"
        "7  exit_group(0)                     = ?\n";
    FileReads found = reads_of_file(log, "data.txt");
    EXPECT_EQ(found.reads, (std::vector<TracedCall>{{"read", 2}, {"read", 3}}));
    // Each call is numbered among all calls of its name in the log, which is how strace's `when=`
    // counts: the openat of temp is the second. exit_group, which has no result, is not in the
    // list.
    EXPECT_EQ(found.after, (std::vector<TracedCall>{{"close", 1}, {"openat", 2}, {"read", 4}, {"fsync", 1}}));
}

// ---------------------------------------------------------------- holds

// A hold: the run waits at the entry of its `occurrence`th call `call`.
struct Hold {
    std::string call;
    // Counted from 1, over every call of that name in the run, on whatever file.
    int occurrence = 1;
    std::string describe() const { return call + " call " + std::to_string(occurrence); }
};

// A result says something about the hold when both flags are set. If the hold ended while the
// attack was still going on, the program may have passed the call before the swap was complete.
struct HeldRun {
    Outcome outcome;
    bool held = false;            // the run reached the call
    bool attack_in_hold = false;  // and the attack was over before the call went on
    std::string log;
};

// The hold's call has been entered and not left.
bool holding(std::string_view log, const Hold& hold) {
    int seen = 0;
    for (const LogLine& line : log_lines(log)) {
        if (line.name != hold.call) continue;
        // strace writes the result after " = " when a call returns. A line "fsync(4" without it is
        // a call still waiting; with " = 0" the hold is over, and this gives false, as it does
        // before the call is reached.
        if (++seen == hold.occurrence) return line.line.find(" = ") == std::string_view::npos;
    }
    return false;
}

// Runs `program` under strace held `length` at the hold's call, and once
// the hold begins runs `attack`.
HeldRun run_held(const std::vector<std::string>& program, const fs::path& directory, const Hold& hold,
                 const std::function<void()>& attack, std::chrono::milliseconds length,
                 const Streams& streams = {}) {
    TempDirectory logs;
    fs::path log = logs / "log";
    // strace takes the delay in microseconds: 1000 ms becomes 1000000.
    long delay = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
    std::vector<std::string> argv = strace_into(log);
    // `delay_enter` waits before the kernel carries the call out, so the attack finds the disk as
    // it was before the call took effect. For the second fsync and one second the words are
    // "inject=fsync:delay_enter=1000000:when=2".
    argv.insert(argv.end(), {"-e", "trace=" + hold.call, "-e",
                             "inject=" + hold.call + ":delay_enter=" + std::to_string(delay) +
                                 ":when=" + std::to_string(hold.occurrence)});
    argv.insert(argv.end(), program.begin(), program.end());
    pid_t tracer = start_command(argv, directory, streams);
    HeldRun run;
    std::optional<int> status;
    // The limit is for reaching the call, not for the whole run. When it passes, the attack is not
    // carried out and the run is left to end by itself.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holding(read_file(log), hold)) {
            run.held = true;
            break;
        }
        int s = 0;
        if (waitpid(tracer, &s, WNOHANG) == tracer) {
            // This waitpid has reaped the tracer, which cannot be waited for a second time, so the
            // status is kept for the outcome below.
            status = s;
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (run.held) {
        attack();
        // Looked at again after the attack: if the call still has no result, the whole attack took
        // place before the call went on.
        run.attack_in_hold = holding(read_file(log), hold);
    }
    run.outcome = status ? outcome_of(*status) : wait_command(tracer);
    // Read again after the end, so the log also has the calls made after the hold.
    run.log = read_file(log);
    return run;
}

// A staged run: its files, the command, and what the attacker does.
struct Scene {
    // The scene owns its trees, and replacing or dropping it removes them. Checks on the disk must
    // therefore come while the scene is still alive.
    std::unique_ptr<TempDirectory> top;
    std::unique_ptr<TempDirectory> elsewhere;
    std::vector<std::string> program;  // the whole command, chrsub last
    fs::path directory;                // where it runs
    // Called after the staging function has returned, so it holds its paths by value; what it
    // takes by reference has to outlive the scene.
    std::function<void()> attack;
};

// Stages and runs the scene held at `hold`; a longer hold when the attack
// outlasted it. Nothing when the run never makes that call.
std::optional<HeldRun> held_scene(const std::function<Scene()>& stage, const Hold& hold, Scene& scene) {
    for (auto length : {1000ms, 4000ms, 15000ms}) {
        // Each try starts from a fresh scene, because the one before has already been converted
        // and attacked.
        scene = stage();
        HeldRun run = run_held(scene.program, scene.directory, hold, scene.attack, length);
        // Not a failure here: the caller decides whether a run that never made the call is
        // acceptable.
        if (!run.held) return std::nullopt;
        if (run.attack_in_hold) return run;
    }
    ADD_FAILURE() << "the attack at " << hold.describe() << " outlasted every hold";
    return std::nullopt;
}

// The finish's first change, the move of temp beside the file (on one file
// system), and its two flushes, the text's and the directory's.
const std::vector<Hold> finish_holds = {{"renameat2", 1}, {"fsync", 1}, {"fsync", 2}};

// The scene staged anew and held at each of the finish_holds in turn, and
// `check` on every run that made that call: at least one must. A fatal
// failure in `check` ends it.
void at_every_finish_hold(const std::function<Scene()>& stage,
                          const std::function<void(const Hold&, const Scene&, const HeldRun&)>& check) {
    int held = 0;
    for (const Hold& hold : finish_holds) {
        SCOPED_TRACE("held at " + hold.describe());
        Scene scene;
        std::optional<HeldRun> run = held_scene(stage, hold, scene);
        // A finish need not make every one of these calls, so a hold that is not met is passed
        // over. The count keeps the test from succeeding when none was met.
        if (!run) continue;
        ++held;
        check(hold, scene, *run);
        // An ASSERT in `check` returns from `check` alone, so the loop has to ask whether one
        // failed before it stages the next scene.
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(held, 0) << "the run made none of the calls to hold";
}

// ---------------------------------------------------------------- a. temp swapped

const std::string alice_text = "alice was here\r\n";
// Kept in a 0600 file of root's. Its bytes turning up in the converted file's directory would show
// that a link at temp had been followed.
const std::string root_secret = "root's own secret\r\n";

// While the run is held, alice moves her own entry over temp. Two endings are accepted: success
// with the converted text and a true backup, or status 75 with the file unchanged and no backup.
// In both, conf.txt stays a regular file with its owner and mode 0600.
TEST(FinishAttackTest, WorkFileSwappedByAnotherUserNeverTakesTheFilesName) {
    REQUIRE_CAST(cast);
    PrivateTmpfs tmpfs;
    struct Case {
        std::string what;
        bool by_bob;        // else root converts
        bool setgid_share;  // the current directory is the shared one
        bool across;        // the file on a tmpfs of its own
        // `mine` is then a symbolic link to root's secret instead of a file of alice's.
        bool link_to_secret;
    };
    const Case cases[] = {
        {"root from alice's directory", false, false, false, false},
        {"bob from a shared setgid directory", true, true, false, false},
        {"root across file systems, temp a link to a secret", false, false, true, true},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that cannot be staged is noted in `skipped` and passed over; the test reports
        // itself as skipped at its end, after the other cases have run.
        if (tmpfs.missing_for(c.across, c.what, skipped)) continue;
        const User runner = c.by_bob ? cast->bob : User{"root", 0, 0};
        auto stage = [&] {
            Scene scene;
            scene.top = open_tree();
            fs::path top = scene.top->path();
            fs::path file_top = top;
            if (c.across) {
                scene.elsewhere = open_tree(tmpfs.path());
                file_top = scene.elsewhere->path();
            }
            // alice cannot enter this directory. Her one way to influence the file in it is the
            // current directory, where the work file is made.
            make_dir(file_top / "rootdir", 0700, &runner);
            make_file(file_top / "rootdir" / "conf.txt", old_text, 0600, &runner);
            fs::path cwd = top / "cwd";
            if (c.setgid_share) {
                make_dir(cwd, 0775);
                // alice's group is the shared one, so with the group write bit both she and bob
                // may add and rename entries here.
                if (::chown(cwd.c_str(), 0, cast->alice.gid) != 0) ADD_FAILURE() << "cannot give " << cwd << " its group";
                ::chmod(cwd.c_str(), 02775);
            } else {
                // The owner of a directory with write permission may rename over any entry in it,
                // even a file that belongs to root.
                make_dir(cwd, 0755, &cast->alice);
            }
            make_file(top / "secret", root_secret, 0600);
            if (c.link_to_secret) {
                fs::create_symlink(top / "secret", cwd / "mine");
                own(cwd / "mine", cast->alice);
            } else {
                // Mode 0666 and alice as owner differ from what conf.txt must have, so her file at
                // that name would show in the owner and the mode as well as in the text.
                make_file(cwd / "mine", alice_text, 0666, &cast->alice);
            }
            scene.directory = cwd;
            scene.program = {CHRSUB_BINARY, (file_top / "rootdir" / "conf.txt").string(), "9", "32"};
            if (c.by_bob) scene.program = joined(as_user(runner), scene.program);
            // mv renames, which needs write permission on the directory and none on the temp it
            // replaces. The result is ignored: at a hold where temp has already moved away, she
            // puts a new one there instead.
            scene.attack = [&cast, cwd] { (void)shell_as(cast->alice, cwd, "mv -f mine temp"); };
            return scene;
        };
        auto check = [&](const Hold&, const Scene& scene, const HeldRun& run) {
            fs::path dir = (c.across ? scene.elsewhere->path() : scene.top->path()) / "rootdir";
            if (c.across) {
                // If both trees were on one file system, the case would test the same path through
                // the finish as the others, under a wrong name.
                ASSERT_NE(device_of(dir), device_of(scene.directory)) << "not across file systems";
            }
            Kind file = kind_of(dir / "conf.txt");
            std::string content = read_file(dir / "conf.txt");
            std::string context = run.outcome.describe() + "; rootdir:" + listing(dir) + "\n  cwd:" +
                                  listing(scene.directory);
            EXPECT_TRUE(file.regular && !file.symlink) << context;
            EXPECT_EQ(file.owner, runner.uid) << context;
            EXPECT_EQ(octal(file.mode), "600") << context;
            if (run.outcome.exit_status == 0) {
                EXPECT_EQ(content, converted_text) << context;
                EXPECT_EQ(read_file(dir / "CONF.OLD"), old_text) << context;
            } else {
                EXPECT_EQ(run.outcome.exit_status, 75) << context;
                EXPECT_EQ(content, old_text) << context;
                EXPECT_FALSE(kind_of(dir / "CONF.OLD").exists) << context;
            }
            EXPECT_EQ(files_holding(dir, c.link_to_secret ? root_secret : alice_text), std::vector<std::string>{})
                << context;
            if (kind_of(dir / "CONF.OLD").exists) {
                EXPECT_EQ(read_file(dir / "CONF.OLD"), old_text) << context;
            }

            // Once alice's entry is gone the same command goes through.
            if (run.outcome.exit_status != 0) {
                // At a hold after the move, the entry left here is alice's, and her link is
                // removed without touching the secret it leads to.
                fs::remove(scene.directory / "temp");
                Outcome again = run_command(scene.program, scene.directory);
                EXPECT_EQ(again.exit_status, 0) << "the same command after alice's temp went";
                EXPECT_EQ(read_file(dir / "conf.txt"), converted_text);
            }
        };
        ASSERT_NO_FATAL_FAILURE(at_every_finish_hold(stage, check));
    }
    if (!skipped.empty()) GTEST_SKIP() << "SKIPPED:" << skipped;
}

// ---------------------------------------------------------------- b. path swapped

TEST(FinishAttackTest, DirectoryOnThePathSwappedForALinkLeavesTheLinksTargetAlone) {
    REQUIRE_CAST(cast);
    const std::string root_crontab = "* * * * * root's job\r\n";
    auto stage = [&] {
        Scene scene;
        scene.top = open_tree();
        fs::path top = scene.top->path();
        // alice owns both levels, so she may rename `sub` and put a link at its name while root's
        // run is held.
        make_dir(top / "alicehome", 0755, &cast->alice);
        make_dir(top / "alicehome" / "sub", 0755, &cast->alice);
        make_file(top / "alicehome" / "sub" / "crontab", old_text, 0644, &cast->alice);
        make_dir(top / "fakeetc", 0755);
        make_file(top / "fakeetc" / "crontab", root_crontab, 0644);
        scene.directory = top;
        scene.program = {CHRSUB_BINARY, "alicehome/sub/crontab", "9", "32"};
        fs::path home = top / "alicehome";
        std::string fake = (top / "fakeetc").string();
        // Afterwards the path given to the program leads to root's crontab in fakeetc, and the
        // directory that held the opened file is called sub.away. A finish that looked the path up
        // again would change the wrong file.
        scene.attack = [&cast, home, fake] {
            (void)shell_as(cast->alice, home, "mv sub sub.away && ln -s '" + fake + "' sub");
        };
        return scene;
    };
    // As a scene untouched by any run stages it.
    const std::map<std::string, std::string> fakeetc_before = snapshot(stage().top->path() / "fakeetc");
    at_every_finish_hold(stage, [&](const Hold&, const Scene& scene, const HeldRun& run) {
        fs::path top = scene.top->path();
        // The real file is judged under its directory's new name, since the old name is now the
        // link.
        fs::path away = top / "alicehome" / "sub.away";
        std::string context = run.outcome.describe() + "; fakeetc:" + listing(top / "fakeetc") +
                              "\n  sub.away:" + listing(away);
        EXPECT_EQ(snapshot(top / "fakeetc"), fakeetc_before) << context;
        if (run.outcome.exit_status == 0) {
            EXPECT_EQ(read_file(away / "crontab"), converted_text) << context;
            EXPECT_EQ(read_file(away / "CRONTAB.OLD"), old_text) << context;
        } else {
            EXPECT_EQ(run.outcome.exit_status, 75) << context;
            // A refused run must leave the directory as it found it, with neither a backup nor a
            // work file beside the crontab.
            EXPECT_EQ(names_in(away), std::vector<std::string>{"crontab"}) << context;
            EXPECT_EQ(read_file(away / "crontab"), old_text) << context;
        }
        // root runs the program on alice's file, so a replacement that kept the owner of the new
        // file would take the file away from her.
        EXPECT_EQ(kind_of(away / "crontab").owner, cast->alice.uid) << context;
    });
}

// The current directory moved away after the file is opened, and another
// put at its name with a `temp` that would stop the run: the run goes on in
// the directory it began in, which it holds, and never looks at the other.
TEST(FinishAttackTest, CurrentDirectoryMovedAwayAfterTheOpeningKeepsTheRunWhereItBegan) {
    REQUIRE_STRACE();
    TempDirectory top;
    const fs::path work = top / "work";
    const fs::path moved = top / "moved";
    fs::create_directory(work);
    write_file(work / "data.txt", old_text);
    const std::string planted = "someone else's temp\r\n";
    auto attack = [&] {
        // Renaming a directory leaves a process that has it as its current directory inside it, so
        // relative names go on leading to `moved`.
        fs::rename(work, moved);
        fs::create_directory(work);
        write_file(work / "temp", planted);
    };
    // Held at the first flock, when the file is open but not yet converted. There is one try of
    // two seconds here, so the assertion below demands that the swap fitted into it.
    HeldRun run = run_held({CHRSUB_BINARY, "data.txt", "9", "32"}, work, Hold{"flock", 1}, attack, 2000ms);
    ASSERT_TRUE(run.held && run.attack_in_hold) << run.outcome.describe();
    const std::string context = run.outcome.describe() + "; moved:" + listing(moved) + "; work:" + listing(work);
    EXPECT_EQ(run.outcome.exit_status, 0) << context;
    EXPECT_EQ(read_file(moved / "data.txt"), converted_text) << context;
    EXPECT_EQ(read_file(moved / "DATA.OLD"), old_text) << context;
    // Neither a backup nor a converted file may appear in the directory that took over the name.
    EXPECT_EQ(names_in(work), std::vector<std::string>{"temp"}) << context;
    EXPECT_EQ(read_file(work / "temp"), planted) << context;
}

// A directory its owner may write and search but not read cannot be opened
// to be flushed: the names are put on the disk by flushing its file system,
// and the run that converted the file says it finished.
TEST(FinishAttackTest, AFileInADirectoryThatMayOnlyBeSearchedIsConvertedAndItsNamesFlushed) {
    REQUIRE_CAST(cast);
    std::unique_ptr<TempDirectory> top = open_tree();
    const fs::path dir = top->path() / "searchonly";
    make_dir(dir, 0700, &cast->alice);
    make_file(dir / "data.txt", old_text, 0644, &cast->alice);
    // 0300 is write and search without read. It is set after data.txt is in place, and it binds
    // the run because alice is not root.
    ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
    Outcome outcome = run_command(joined(as_user(cast->alice), {CHRSUB_BINARY, "data.txt", "9", "32"}), dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string context = outcome.describe() + "; in the directory:" + listing(dir);
    EXPECT_EQ(outcome.exit_status, 0) << context;
    EXPECT_EQ(read_file(dir / "data.txt"), converted_text) << context;
    EXPECT_EQ(read_file(dir / "DATA.OLD"), old_text) << context;
    // Upper case sorts before lower case, so DATA.OLD comes first. A temp left over would be a
    // third name.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"DATA.OLD", "data.txt"})) << context;
}

// ---------------------------------------------------------------- c. reading the work file

const std::string bob_secret = "bob's\tSECRET-MARK\tline\r\nmore\tof it\r\n";

// bob's 0644 secret.txt in his 0700 directory, converted by bob from a
// shared sticky directory.
Scene stage_bobs_secret(const Cast& cast) {
    Scene scene;
    scene.top = open_tree();
    fs::path top = scene.top->path();
    // The sticky bit keeps alice from renaming or removing bob's entries, while everyone may list
    // the directory and open what the modes allow. Reading is what is left to her.
    make_dir(top / "shared", 01777);
    make_dir(top / "bobdir", 0700, &cast.bob);
    // The text is private through the 0700 directory alone, since the file itself is 0644. A work
    // file given that mode in the shared directory would open the text to everyone.
    make_file(top / "bobdir" / "secret.txt", bob_secret, 0644, &cast.bob);
    scene.directory = top / "shared";
    scene.program = joined(as_user(cast.bob), {CHRSUB_BINARY, "../bobdir/secret.txt", "9", "32"});
    return scene;
}

// What alice gets out of every entry of the directory that she tries.
std::string everything_alice_reads(const Cast& cast, const fs::path& dir) {
    // The three patterns cover plain names, names with one leading dot, and longer names with two,
    // without . and .. themselves. A pattern that matches nothing stays as it is and fails the -f
    // test; the final `true` hides the status of the last cat.
    return shell_as(cast.alice, dir, "for f in * .[!.]* ..?*; do [ -f \"$f\" ] && cat -- \"$f\"; done 2>/dev/null; true")
        .second;
}

// One recorded run gives the calls made after the last read of the secret. Then a fresh run is
// held at each of them while alice tries every entry of the shared directory.
TEST(FinishAttackTest, AnotherUserReadsNothingOfTheConvertedTextAtAnyCallOfTheFinish) {
    REQUIRE_CAST(cast);
    TempDirectory scratch;
    std::vector<TracedCall> calls;
    {
        Scene recorded = stage_bobs_secret(*cast);
        // The recording has the same words after strace as the held runs, setpriv included, so the
        // occurrence numbers mean the same calls in both.
        Outcome outcome = run_command(joined(strace_into(scratch / "log"), recorded.program), recorded.directory);
        ASSERT_EQ(outcome.exit_status, 0);
        ASSERT_EQ(read_file(recorded.top->path() / "bobdir" / "secret.txt"), converted(bob_secret));
        FileReads reads = reads_of_file(read_file(scratch / "log"), "secret.txt");
        ASSERT_FALSE(reads.reads.empty()) << "no read of secret.txt in the log";
        std::set<TracedCall> seen;
        for (const TracedCall& call : reads.after)
            if (seen.insert(call).second) calls.push_back(call);
    }
    ASSERT_FALSE(calls.empty());

    struct Result {
        bool held = false;
        std::string problem;
    };
    // Sized before the jobs start, so each job writes to its own element and the vector never
    // moves under them.
    std::vector<Result> results(calls.size());
    std::vector<std::string> problems = side_by_side(calls.size(), [&](std::size_t i) {
        Hold hold{calls[i].name, calls[i].occurrence};
        std::string problem;
        for (auto length : {1000ms, 4000ms, 15000ms}) {
            Scene scene = stage_bobs_secret(*cast);
            fs::path shared = scene.directory;
            std::string got;
            HeldRun run = run_held(scene.program, shared, hold,
                                   [&] { got = everything_alice_reads(*cast, shared); }, length);
            results[i].held = run.held;
            problem.clear();
            // Text that she got counts whether or not the hold lasted long enough, so this comes
            // before the question of a longer hold.
            if (got.find("SECRET-MARK") != std::string::npos) return "alice read: \"" + got + "\"";
            // Either the run never made the call, which `held` records, or the reading was over
            // within the hold. Otherwise a longer hold is tried, and the problem stands if the
            // longest was too short as well.
            if (!run.held || run.attack_in_hold) break;
            problem = "the reading outlasted every hold";
        }
        return problem;
    });
    for (std::size_t i = 0; i < calls.size(); ++i) results[i].problem = problems[i];

    std::size_t held = 0;
    std::ostringstream failures;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        held += results[i].held;
        if (!results[i].problem.empty())
            failures << "\n  at " << calls[i].name << " call " << calls[i].occurrence << ": " << results[i].problem;
    }
    EXPECT_EQ(failures.str(), "") << "of " << calls.size() << " calls after the last read";
    // Runs may differ a little in the calls they make, so not all need be met: of 41 calls, 21 are
    // enough and 20 are not.
    EXPECT_GT(held * 2, calls.size()) << "most calls of the recorded run were never met again";
}

TEST(FinishAttackTest, WorkFileLeftByAFailedFinishStaysPrivate) {
    REQUIRE_CAST(cast);
    Scene scene = stage_bobs_secret(*cast);
    fs::path backup = scene.top->path() / "bobdir" / "SECRET.OLD";
    // A directory stands at the backup's name, so the old file cannot be kept there and the finish
    // has to fail.
    make_dir(backup, 0700, &cast->bob);
    Outcome outcome = run_command(scene.program, scene.directory);
    EXPECT_NE(outcome.exit_status, 0);
    EXPECT_EQ(read_file(scene.top->path() / "bobdir" / "secret.txt"), bob_secret);
    fs::path temp = scene.directory / "temp";
    Kind work = kind_of(temp);
    // Whether the failed run leaves its work file is open; if it does, the file must be 0600 and
    // without an ACL, since it may hold bob's text in a shared directory.
    if (work.exists) {
        EXPECT_EQ(octal(work.mode), "600");
        EXPECT_FALSE(carries_acl(temp));
    }
    EXPECT_EQ(everything_alice_reads(*cast, scene.directory).find("SECRET-MARK"), std::string::npos);
}

// ---------------------------------------------------------------- d. ACLs and attributes

bool acls_work(const fs::path& dir) {
    fs::path probe = dir / "acl-probe";
    write_file(probe, "");
    // Setting an entry and finding it again shows that the file system keeps ACLs. The entry names
    // chrsub-bob, so that account must exist before this is called.
    bool works = succeeds({"setfacl", "-m", "u:chrsub-bob:r", probe.string()}, "/") && carries_acl(probe);
    fs::remove(probe);
    return works;
}

TEST(FinishAttackTest, ConvertedFileCarriesTheFilesAclAndUserAttributesExactly) {
    REQUIRE_CAST(cast);
    if (!have_tool("setfacl") || !have_tool("getfacl") || !have_tool("setfattr"))
        GTEST_SKIP() << "SKIPPED: setfacl, getfacl or setfattr is missing (packages acl, attr)";
    {
        TempDirectory probe;
        if (!acls_work(probe.path()))
            GTEST_SKIP() << "SKIPPED: the file system of " << probe.path() << " refuses ACLs";
    }
    struct Case {
        std::string what;
        // sh before the run, where $CWD is the current directory and $FILES
        // holds data.txt
        std::string prepare;
        bool across;  // $FILES on a tmpfs of its own
    };
    // With named entries in an ACL, the group bits of the mode show the mask, here r--, so the
    // file looks like 0640. Copying the mode alone would let the owning group read and would lose
    // bob's entry.
    const std::string granting_bob =
        "setfacl --set u::rw-,u:chrsub-bob:r--,g::---,m::r--,o::--- \"$FILES/data.txt\"";
    // A default ACL on a directory passes to files created in it. A new file made in either
    // directory would inherit bob's entry, which the original, already there or elsewhere, need
    // not have; the converted file must match the original.
    const Case cases[] = {
        {"an ACL granting bob read", granting_bob, false},
        {"a default ACL on the current directory", "setfacl -d -m u:chrsub-bob:rwx \"$CWD\"", false},
        {"a default ACL on the file's directory", "setfacl -d -m u:chrsub-bob:rwx \"$FILES\"", false},
        {"user attributes", "setfattr -n user.note -v x \"$FILES/data.txt\"", false},
        {"an ACL granting bob read, across file systems", granting_bob, true},
        {"a default ACL on the file's directory, across file systems", "setfacl -d -m u:chrsub-bob:rwx \"$FILES\"",
         true},
        {"user attributes, across file systems", "setfattr -n user.note -v x \"$FILES/data.txt\"", true},
    };
    PrivateTmpfs tmpfs;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (tmpfs.missing_for(c.across, c.what, skipped)) continue;
        // These live outside the staging function, which may run several times for one case and
        // takes them afresh each time, after the preparation and before the run.
        std::string acl_before;
        std::map<std::string, std::string> attributes_before;
        std::optional<std::string> bob_before, alice_before;
        std::string temp_problems;
        auto stage = [&] {
            Scene scene;
            scene.top = open_tree();
            fs::path top = scene.top->path();
            fs::path files = top / "files";
            if (c.across) {
                scene.elsewhere = open_tree(tmpfs.path());
                files = scene.elsewhere->path() / "files";
            }
            make_dir(top / "cwd", 0755);
            make_dir(files, 0755);
            make_file(files / "data.txt", old_text, 0600);
            std::string script = "CWD='" + (top / "cwd").string() + "' FILES='" + files.string() + "'; " + c.prepare;
            if (!succeeds({"sh", "-c", script}, top)) throw std::runtime_error("cannot: " + c.prepare);
            fs::path file = files / "data.txt";
            acl_before = acl_of(file);
            attributes_before = user_attributes(file);
            bob_before = read_as(cast->bob, file);
            alice_before = read_as(cast->alice, file);
            scene.directory = top / "cwd";
            scene.program = {CHRSUB_BINARY, file.string(), "9", "32"};
            fs::path cwd = top / "cwd";
            bool bob_may_read = bob_before.has_value();
            scene.attack = [&temp_problems, &cast, cwd, files, bob_may_read] {
                // Cleared first, so a try whose hold was too short leaves nothing behind for the
                // next one.
                temp_problems.clear();
                fs::path temp = cwd / "temp";
                Kind work = kind_of(temp);
                if (work.exists) {
                    if (work.mode != 0600) temp_problems += " temp is mode " + octal(work.mode) + ";";
                    if (carries_acl(temp)) temp_problems += " temp carries an ACL: " + acl_of(temp) + ";";
                }
                // Where the file's own ACL lets bob read, his reading the converted text proves
                // nothing, so the search is left out.
                if (bob_may_read) return;
                // During the finish the text may be in the current directory or already beside the
                // file, so every name in both is tried.
                for (const fs::path& dir : {cwd, files}) {
                    for (const std::string& name : names_in(dir)) {
                        auto got = read_as(cast->bob, dir / name);
                        if (got && got->find("first line") != std::string::npos)
                            temp_problems += " bob read the converted text as " + name + ";";
                    }
                }
            };
            return scene;
        };
        at_every_finish_hold(stage, [&](const Hold&, const Scene& scene, const HeldRun& run) {
            EXPECT_EQ(temp_problems, "") << "during the hold";
            fs::path file = (c.across ? scene.elsewhere->path() : scene.top->path()) / "files" / "data.txt";
            EXPECT_EQ(run.outcome.exit_status, 0);
            EXPECT_EQ(read_file(file), converted_text);
            EXPECT_EQ(acl_of(file), acl_before);
            EXPECT_EQ(user_attributes(file), attributes_before);
            // This attribute marks a work file, as the tests of a stopped run set it. Left on the
            // converted file, it would make the user's own file look like a work file.
            EXPECT_FALSE(user_attributes(file).contains("user.chrsub.work-file"));
            EXPECT_EQ(read_as(cast->bob, file).has_value(), bob_before.has_value()) << "bob's access changed";
            EXPECT_EQ(read_as(cast->alice, file).has_value(), alice_before.has_value()) << "alice's access changed";
            if (bob_before) {
                EXPECT_EQ(read_as(cast->bob, file).value_or("(unreadable)"), converted_text);
            }
        });
    }
    if (!skipped.empty()) GTEST_SKIP() << "SKIPPED:" << skipped;
}

// ---------------------------------------------------------------- e. a reused temp

TEST(FinishAttackTest, ReusedEmptyWorkFileIsPrivateDuringTheFinishAndAfterAKill) {
    REQUIRE_CAST(cast);
    if (!have_tool("setfacl")) GTEST_SKIP() << "SKIPPED: setfacl is missing (package acl)";
    {
        TempDirectory probe;
        if (!acls_work(probe.path()))
            GTEST_SKIP() << "SKIPPED: the file system of " << probe.path() << " refuses ACLs";
    }
    struct Case {
        std::string what;
        std::string prepare;  // sh in the current directory, on an empty temp
    };
    const Case cases[] = {
        {"temp made 0644", "chmod 0644 temp"},
        {"temp with an ACL granting bob read", "chmod 0600 temp && setfacl -m u:chrsub-bob:r temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stages the files without an attack, for both the held run and the killed one, so the two
        // begin from the same reused temp.
        auto make = [&](Scene& scene) {
            scene.top = open_tree();
            fs::path top = scene.top->path();
            make_file(top / "data.txt", old_text, 0600);
            make_file(top / "temp", "", 0600);
            if (!succeeds({"sh", "-c", c.prepare}, top)) throw std::runtime_error("cannot: " + c.prepare);
            scene.directory = top;
            scene.program = {CHRSUB_BINARY, "data.txt", "9", "32"};
        };
        // An empty answer means that temp is missing or is 0600, has no ACL and is closed to bob.
        // It serves during the hold, after the run and after the kill.
        auto problems_of = [&](const fs::path& temp) {
            std::string problems;
            Kind work = kind_of(temp);
            if (!work.exists) return problems;
            if (work.mode != 0600) problems += " temp is mode " + octal(work.mode) + ";";
            if (carries_acl(temp)) problems += " temp carries an ACL;";
            if (auto got = read_as(cast->bob, temp)) problems += " bob read temp: \"" + *got + "\";";
            return problems;
        };
        std::string during;
        auto stage = [&] {
            during.clear();
            Scene scene;
            make(scene);
            fs::path temp = scene.directory / "temp";
            // `temp` is local to the staging function and is copied; `during` and `problems_of`
            // belong to the loop around it and are still there when the attack runs.
            scene.attack = [&, temp] { during = problems_of(temp); };
            return scene;
        };
        at_every_finish_hold(stage, [&](const Hold& hold, const Scene& scene, const HeldRun& run) {
            EXPECT_EQ(during, "") << "during the hold";
            EXPECT_EQ(problems_of(scene.directory / "temp"), "") << "after the run";
            EXPECT_EQ(run.outcome.exit_status, 0);

            // The same call ends the run at once.
            Scene killed;
            // The held run has converted its own scene, so the killed run needs a new one.
            make(killed);
            TempDirectory logs;
            std::vector<std::string> argv = joined(
                strace_into(logs / "log"),
                {"-e", "trace=" + hold.call, "-e",
                 "inject=" + hold.call + ":signal=SIGKILL:when=" + std::to_string(hold.occurrence)});
            Outcome outcome = run_command(joined(argv, killed.program), killed.directory);
            // strace ends itself with the signal that killed the program it traced, so the outcome
            // shows that the kill took place at the chosen call.
            EXPECT_EQ(outcome.signal, SIGKILL) << outcome.describe();
            EXPECT_EQ(problems_of(killed.directory / "temp"), "") << "after a SIGKILL";
        });
    }
}

// ---------------------------------------------------------------- f. redirected streams

TEST(FinishAttackTest, StandardStreamWritingToTheFileOrTheWorkFileIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string what;
        std::string target;  // "temp" or "notes.txt"
        bool error_stream;   // else standard output
        bool appends;
    };
    const Case cases[] = {
        {"> temp", "temp", false, false},
        {">> notes.txt", "notes.txt", false, true},
        {"2> temp", "temp", true, false},
        {"2>> notes.txt", "notes.txt", true, true},
    };
    const std::string notes = "some\tnotes\r\nof mine\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        write_file(dir / "notes.txt", notes);
        TempDirectory scratch;
        // Both streams go to files outside the directory first; then one of them is pointed at the
        // file or the work file. What the other stream receives does not disturb the list of
        // names.
        Streams streams{scratch / "out", false, scratch / "err", false};
        (c.error_stream ? streams.err : streams.out) = dir / c.target;
        (c.error_stream ? streams.err_appends : streams.out_appends) = c.appends;
        Outcome outcome = run_command({CHRSUB_BINARY, "notes.txt", "9", "32"}, dir.path(), streams);
        EXPECT_EQ(outcome.exit_status, 55) << outcome.describe();
        std::string now = read_file(dir / "notes.txt");
        // In the appending cases the program's report lands after the notes, so the beginning is
        // compared and not the whole file.
        EXPECT_EQ(now.substr(0, notes.size()), notes);
        EXPECT_EQ(now.find(converted(notes)), std::string::npos) << now;
        EXPECT_FALSE(kind_of(dir / "NOTES.OLD").exists);
        std::vector<std::string> expected_names = {"notes.txt"};
        // The redirection itself creates temp before the program starts, so its presence here is
        // expected.
        if (c.target == "temp") expected_names.push_back("temp");
        EXPECT_EQ(names_in(dir.path()), expected_names);
        // What the program wrote through the redirected stream: all of temp, or whatever follows
        // the original notes.
        std::string report = c.target == "temp" ? read_file(dir / "temp") : now.substr(notes.size());
        if (c.error_stream) {
            // Standard error gets the line that says why, and nothing else.
            const std::string why = "(run-time error 55: File already open)\n";
            ASSERT_TRUE(report.starts_with("chrsub: ") && report.ends_with(why)) << report;
            // The failure line may name the file, so it is taken out before the search for words
            // of the user's text.
            report.clear();
        }
        EXPECT_EQ(report.find("notes"), std::string::npos) << report;
        EXPECT_EQ(report.find("line"), std::string::npos) << report;
        // The report goes to standard output, wherever that is.
        std::string output = c.error_stream ? read_file(scratch / "out") : report;
        EXPECT_NE(mask_times(output).find(report_line("File already open")), std::string::npos) << output;
    }
}

// ---------------------------------------------------------------- g. links to a leftover temp

TEST(FinishAttackTest, LinkToAStoppedRunsWorkFileIsRefusedAndTheWorkFileKept) {
    if (!have_tool("setfattr")) GTEST_SKIP() << "SKIPPED: setfattr is missing (package attr)";
    struct Case {
        std::string what;
        bool killed_run;  // else the mark set by hand
        bool symbolic;
    };
    const Case cases[] = {
        {"hard link, mark set by hand", false, false},
        {"symbolic link, mark set by hand", false, true},
        {"hard link, left by a killed run", true, false},
        {"symbolic link, left by a killed run", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the killed-run cases need strace. They come last in the table, so the cases with
        // the mark set by hand have already run when this leaves the test.
        if (auto why = strace_cannot_trace_the_program(); c.killed_run && why) GTEST_SKIP() << "SKIPPED: " << *why;
        TempDirectory dir;
        if (c.killed_run) {
            // Killed on entering its first renameat2, the run has written the converted text to
            // temp and has not yet moved it, which leaves a real work file with the program's own
            // mark.
            write_file(dir / "data.txt", "AAA\tA\r\n");
            TempDirectory logs;
            Outcome killed = run_command(
                joined(strace_into(logs / "log"),
                       {"-e", "trace=renameat2", "-e", "inject=renameat2:signal=SIGKILL:when=1", CHRSUB_BINARY,
                        "data.txt", "9", "32"}),
                dir.path());
            ASSERT_EQ(killed.signal, SIGKILL) << killed.describe();
        } else {
            write_file(dir / "temp", "AAA A\r\n");
            ASSERT_TRUE(succeeds({"setfattr", "-n", "user.chrsub.work-file", "-v", "1", "temp"}, dir.path()));
        }
        std::string left = read_file(dir / "temp");
        ASSERT_FALSE(left.empty());
        std::string name = c.symbolic ? "tlink" : "thard";
        if (c.symbolic) {
            // The target is relative, so it is looked up from the link's own directory, which is
            // where temp is.
            fs::create_symlink("temp", dir / name);
        } else {
            fs::create_hard_link(dir / "temp", dir / name);
        }
        // The work file is full of the letter A, so a run that took it as its input would change
        // it visibly: "AAA A" would become "BBB B".
        Outcome outcome = run_command({CHRSUB_BINARY, name, "65", "66"}, dir.path());
        EXPECT_EQ(outcome.exit_status, 55) << outcome.describe();
        EXPECT_EQ(read_file(dir / "temp"), left);
        if (!c.symbolic) {
            EXPECT_EQ(read_file(dir / name), left);
        }
        EXPECT_FALSE(kind_of(dir / (c.symbolic ? "TLINK.OLD" : "THARD.OLD")).exists);
    }
}

// ---------------------------------------------------------------- h. the file changed

TEST(FinishAttackTest, FileChangedByAnotherProgramDuringTheRunIsLeftAsThatProgramLeftIt) {
    REQUIRE_STRACE();
    // Lines of 64 bytes: every block of 64 KiB ends at a line's end.
    std::string original;
    for (int line = 0; original.size() < 4 * 65536; ++line) {
        std::string text = "line\t" + std::to_string(line);
        // 62 characters and the line end make 64 bytes, so a block holds 1024 lines and the whole
        // text is 4096 lines, 262144 bytes.
        text.resize(62, '.');
        original += text + "\r\n";
    }
    const std::string older_backup = "an older backup\r\n";
    const std::string editor_text = "the editor\tsaved this\r\n";
    const std::string appended = "appended\tline\r\n";

    // Where the file is read for the second time.
    Hold second_read;
    {
        TempDirectory recorded, logs;
        write_file(recorded / "notes.txt", original);
        ASSERT_EQ(run_command(joined(strace_into(logs / "log"), {CHRSUB_BINARY, "notes.txt", "9", "32"}),
                              recorded.path())
                      .exit_status,
                  0);
        FileReads reads = reads_of_file(read_file(logs / "log"), "notes.txt");
        // With three reads or more, the second one is not the read that finds the end of the file.
        ASSERT_GE(reads.reads.size(), 3u);
        // Index 1 is the file's second read; its occurrence also counts the reads made on other
        // files before it, so it has to be recorded and not assumed.
        second_read = Hold{"read", reads.reads[1].occurrence};
    }

    struct Case {
        std::string what;
        Hold hold;
        std::string change;  // sh in the file's directory
        std::string left;    // what the other program leaves as notes.txt
        std::string read;    // what the run has read of it
    };
    // The save and the append come at the first flush, when the whole file has been read. The
    // truncation comes on entering the second read, so the run has the first 65536 bytes, and at
    // that offset the file of 128 bytes has nothing more to give.
    const Case cases[] = {
        {"an editor's save", {"fsync", 1},
         "printf '%s' '" + editor_text + "' > notes.txt.new && mv -f notes.txt.new notes.txt", editor_text, original},
        {"a truncation", second_read, "truncate -s 128 notes.txt", original.substr(0, 128), original.substr(0, 65536)},
        {"an append", {"fsync", 1}, "printf '%s' '" + appended + "' >> notes.txt", original + appended, original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stage = [&] {
            Scene scene;
            scene.top = std::make_unique<TempDirectory>();
            fs::path dir = scene.top->path();
            write_file(dir / "notes.txt", original);
            write_file(dir / "NOTES.OLD", older_backup);
            scene.directory = dir;
            scene.program = {CHRSUB_BINARY, "notes.txt", "9", "32"};
            scene.attack = [&c, dir] {
                if (!succeeds({"sh", "-c", c.change}, dir)) ADD_FAILURE() << "cannot: " << c.change;
            };
            return scene;
        };
        Scene scene;
        std::optional<HeldRun> run = held_scene(stage, c.hold, scene);
        ASSERT_TRUE(run) << "the run never reached " << c.hold.describe();
        fs::path dir = scene.directory;
        std::string now = read_file(dir / "notes.txt");
        EXPECT_EQ(run->outcome.exit_status, 70) << run->outcome.describe();
        // Compared as a truth value and reported by size and first bytes, because EXPECT_EQ would
        // print both texts of 256 KiB.
        EXPECT_TRUE(now == c.left) << "notes.txt holds " << now.size() << " bytes, \"" << now.substr(0, 40)
                                   << "...\"; beside it:" << listing(dir).substr(0, 400);
        // The older backup must survive a refused run, since the file it would be replaced for was
        // not converted.
        EXPECT_EQ(read_file(dir / "NOTES.OLD"), older_backup);
        // The converted text of what had been read stays in temp, so the run's work is kept
        // although the file was left alone.
        EXPECT_TRUE(read_file(dir / "temp") == converted(c.read))
            << "temp holds " << read_file(dir / "temp").size() << " bytes";

        // Once the other program is done, the same command converts what it left.
        Outcome again = run_command(scene.program, dir);
        EXPECT_EQ(again.exit_status, 0) << "the same command again: " << again.describe();
        EXPECT_TRUE(read_file(dir / "notes.txt") == converted(c.left));
        // This time the older backup gives way to the bytes that the other program left, the input
        // of this second run.
        EXPECT_TRUE(read_file(dir / "NOTES.OLD") == c.left);
    }
}

}  // namespace
}  // namespace chrsub::testing
