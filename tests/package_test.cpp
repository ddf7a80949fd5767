// The Debian package that `cpack -G DEB` makes of this build: the program, its
// compressed manual page, licence and history under /usr, the fields that apt
// reads, what lintian says of it, and the hardening of the program inside.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// The lintian tags the package may still have: the README's packaging part
// names each with the reason it stays. Any other tag fails.
const std::set<std::string> tags_the_readme_names = {
    "hardening-no-fortify-functions",
};

// The regular files of a `dpkg-deb -c` listing, each with its permissions.
std::set<std::string> files_listed(const std::string& listing) {
    std::set<std::string> files;
    std::istringstream lines(listing);
    std::string permissions, owner, size, date, time, path;
    while (lines >> permissions >> owner >> size >> date >> time >> path) {
        if (permissions.front() == '-') files.insert(permissions + " " + owner + " " + path);
    }
    return files;
}

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error
};

// Runs `command` in the shell whatever status it ends with.
CommandResult run_command(const std::string& command) {
    TempDirectory scratch;
    const fs::path output = scratch / "output";
    const int status = std::system((command + " >'" + output.string() + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(output)};
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string without_line_end(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The first tool of `tools` that the shell does not find, or "".
std::string missing_tool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (!have_tool(tool)) return tool;
    }
    return "";
}

// The package is for the processor the program was compiled for: dpkg's
// own only when the build is native, not when it is cross-built.
std::optional<std::string> package_architecture() {
#if defined(__aarch64__)
    return "arm64\n";
#elif defined(__x86_64__)
    return "amd64\n";
#else
    return shell_output("dpkg --print-architecture");
#endif
}

// Makes the package of this build in `out`, as the README's `cpack -G DEB`
// does, and gives its path in `deb`.
void make_package(const TempDirectory& out, std::string& deb) {
    std::optional<std::string> architecture = package_architecture();
    ASSERT_TRUE(architecture);
    const std::string build_dir = fs::path(CHRSUB_BINARY).parent_path().string();
    const std::string made = "cd " + quoted(out.path()) + " && cpack -G DEB --config '" + build_dir +
                             "/CPackConfig.cmake' -B " + quoted(out.path()) + " >cpack.log 2>&1";
    ASSERT_EQ(std::system(made.c_str()), 0) << read_file(out / "cpack.log");
    deb = (out / ("chrsub_1.0_" + without_line_end(*architecture) + ".deb")).string();
    ASSERT_TRUE(fs::exists(deb)) << "named as apt install ./chrsub_1.0_ARCH.deb expects";
}

// A file of the package's data, read straight out of it.
std::optional<std::string> packaged_file(const std::string& deb, const std::string& path) {
    return shell_output("dpkg-deb --fsys-tarfile '" + deb + "' | tar -xOf - ." + path);
}

TEST(DebianPackage, HoldsTheProgramAndItsManualPage) {
    const std::string missing = missing_tool({"cpack", "dpkg", "dpkg-deb", "gzip", "tar"});
    if (!missing.empty()) GTEST_SKIP() << "SKIPPED: " << missing << " is not installed";
    TempDirectory out;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_package(out, deb));
    std::optional<std::string> architecture = package_architecture();
    ASSERT_TRUE(architecture);

    std::optional<std::string> listing = shell_output("dpkg-deb -c '" + deb + "'");
    ASSERT_TRUE(listing);
    EXPECT_EQ(files_listed(*listing), (std::set<std::string>{
                                          "-rwxr-xr-x root/root ./usr/bin/chrsub",
                                          "-rw-r--r-- root/root ./usr/share/doc/chrsub/changelog.gz",
                                          "-rw-r--r-- root/root ./usr/share/doc/chrsub/copyright",
                                          "-rw-r--r-- root/root ./usr/share/man/man1/chrsub.1.gz",
                                      }));
    EXPECT_EQ(shell_output("dpkg-deb -f '" + deb + "' Package Version Architecture"),
              "Package: chrsub\nVersion: 1.0\nArchitecture: " + *architecture);
    std::optional<std::string> maintainer = shell_output("dpkg-deb -f '" + deb + "' Maintainer");
    EXPECT_TRUE(maintainer && maintainer->size() > 1);
    std::optional<std::string> description = shell_output("dpkg-deb -f '" + deb + "' Description");
    ASSERT_TRUE(description);
    EXPECT_EQ(description->substr(0, description->find('\n')),
              "replace or delete one character code in a text file");
    EXPECT_NE(description->find("\n chrsub rewrites"), std::string::npos) << "a long description too";

    EXPECT_EQ(shell_output("dpkg-deb --fsys-tarfile '" + deb +
                           "' | tar -xOf - ./usr/share/man/man1/chrsub.1.gz | gzip -dc"),
              read_file(CHRSUB_SOURCE_DIR "/doc/chrsub.1"));
}

// The licence in the package is the repository's, for the same holder, and the
// history's newest entry is this version by the package's maintainer: a new
// version or maintainer without a changelog entry is caught here.
TEST(DebianPackage, CarriesTheLicenceAndTheHistoryOfThisVersion) {
    const std::string missing = missing_tool({"cpack", "dpkg", "dpkg-deb", "dpkg-parsechangelog", "gzip", "tar"});
    if (!missing.empty()) GTEST_SKIP() << "SKIPPED: " << missing << " is not installed";
    TempDirectory out;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_package(out, deb));

    const std::string licence = read_file(CHRSUB_SOURCE_DIR "/LICENSE");
    ASSERT_NE(licence.find("\nCopyright (c) 2026 The CHRSUB developers\n"), std::string::npos) << licence;
    std::optional<std::string> copyright = packaged_file(deb, "/usr/share/doc/chrsub/copyright");
    ASSERT_TRUE(copyright);
    EXPECT_EQ(*copyright, read_file(CHRSUB_SOURCE_DIR "/packaging/copyright"));
    EXPECT_TRUE(copyright->starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_NE(copyright->find("\nCopyright: 2026 The CHRSUB developers\n"), std::string::npos);
    // The licence's paragraph is LICENSE's terms, each line indented and an
    // empty line written " .".
    const std::size_t terms = licence.find("Permission is hereby granted");
    ASSERT_NE(terms, std::string::npos);
    std::string indented = " ";
    for (char c : licence.substr(terms, licence.find_last_not_of('\n') + 1 - terms)) {
        indented += c;
        if (c == '\n') indented += ' ';
    }
    indented = std::regex_replace(indented, std::regex("\n \n"), "\n .\n");
    EXPECT_NE(copyright->find("\nLicense: Expat\n" + indented + "\n"), std::string::npos) << *copyright;

    std::optional<std::string> history =
        shell_output("dpkg-deb --fsys-tarfile '" + deb + "' | tar -xOf - ./usr/share/doc/chrsub/changelog.gz | gzip -dc");
    ASSERT_TRUE(history);
    EXPECT_EQ(*history, read_file(CHRSUB_SOURCE_DIR "/packaging/changelog"));
    const fs::path changelog = out / "changelog";
    write_file(changelog, *history);
    EXPECT_EQ(shell_output("dpkg-parsechangelog -l " + quoted(changelog) + " -S Version"), "1.0\n");
    EXPECT_EQ(shell_output("dpkg-parsechangelog -l " + quoted(changelog) + " -S Maintainer"),
              shell_output("dpkg-deb -f '" + deb + "' Maintainer"));
    std::optional<std::string> date = shell_output("dpkg-parsechangelog -l " + quoted(changelog) + " -S Timestamp");
    EXPECT_TRUE(date && std::stol(*date) > 0) << "a dated entry";
}

// What the first group of `pattern` takes in each line of `text` where it is found.
std::set<std::string> found_in_lines(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) found.insert(match[1]);
    }
    return found;
}

// The tags of a lintian report: "E: chrsub: no-copyright-file" gives
// "no-copyright-file". Its notes (N:) are no tags.
std::set<std::string> lintian_tags(const std::string& report) {
    return found_in_lines(report, std::regex("^[EWIPXOC]: chrsub(?: [a-z]+)?: ([a-z0-9][a-z0-9+.-]*)"));
}

TEST(DebianPackage, LintianFindsNoTagButThoseTheReadmeNames) {
    const std::string missing = missing_tool({"cpack", "dpkg", "dpkg-deb", "lintian"});
    if (!missing.empty()) GTEST_SKIP() << "SKIPPED: " << missing << " is not installed";
    if (!CHRSUB_HARDENED) GTEST_SKIP() << "SKIPPED: a Debug or sanitized build is not hardened as a package is";
    EXPECT_EQ(lintian_tags("E: chrsub: no-copyright-file\nN:\nI: chrsub: hardening-no-bindnow [usr/bin/chrsub]\n"
                           "W: chrsub source: some-tag\n"),
              (std::set<std::string>{"no-copyright-file", "hardening-no-bindnow", "some-tag"}));

    TempDirectory out;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_package(out, deb));
    const CommandResult lintian = run_command("lintian -i -I --pedantic '" + deb + "'");
    // 1 means it found an error tag; anything else is lintian failing.
    ASSERT_TRUE(lintian.status == 0 || lintian.status == 1) << lintian.output;
    std::set<std::string> unexplained;
    for (const std::string& tag : lintian_tags(lintian.output)) {
        if (!tags_the_readme_names.contains(tag)) unexplained.insert(tag);
    }
    EXPECT_TRUE(unexplained.empty()) << lintian.output;
    EXPECT_EQ(lintian.status, 0) << lintian.output;

    const std::string readme = read_file(CHRSUB_SOURCE_DIR "/README.md");
    for (const std::string& tag : tags_the_readme_names) {
        EXPECT_NE(readme.find("`" + tag + "`"), std::string::npos) << "the README says why " << tag << " stays";
    }
}

// What readelf shows of an ELF program's hardening.
struct Hardening {
    bool position_independent = false;  // ELF type DYN
    bool relro = false;                 // a GNU_RELRO segment
    bool bind_now = false;              // BIND_NOW, or NOW among the FLAGS_1
    bool stack_protector = false;       // calls __stack_chk_fail
    std::set<std::string> fortified;    // the checked libc functions it calls
};

Hardening hardening_of(const fs::path& program) {
    Hardening found;
    const std::string file = quoted(program);
    found.position_independent =
        shell_output("readelf -hW " + file).value_or("").find("Type:                              DYN") != std::string::npos;
    found.relro = shell_output("readelf -lW " + file).value_or("").find(" GNU_RELRO ") != std::string::npos;
    const std::string dynamic = shell_output("readelf -dW " + file).value_or("");
    found.bind_now = std::regex_search(dynamic, std::regex(R"(\(FLAGS\)\s+[A-Z_ ]*\bBIND_NOW\b)")) ||
                     std::regex_search(dynamic, std::regex(R"(\(FLAGS_1\)\s+Flags:[A-Z_ ]*\bNOW\b)"));
    std::istringstream symbols(shell_output("readelf --dyn-syms -W " + file).value_or(""));
    const std::regex undefined(R"(\sUND\s+(__[A-Za-z0-9_]+?)(?:@\S*)?(?:\s+\(\d+\))?$)");
    const std::regex checked("__[a-z0-9_]+_chk|__open(?:at)?(?:64)?_2");
    for (std::string line; std::getline(symbols, line);) {
        std::smatch name;
        if (!std::regex_search(line, name, undefined)) continue;
        if (name[1] == "__stack_chk_fail") {
            found.stack_protector = true;
        } else if (std::regex_match(name[1].str(), checked)) {
            found.fortified.insert(name[1]);
        }
    }
    return found;
}

// The program the tests and the bench run, and the one the package installs,
// are both built as Debian builds its binaries. The code calls memcpy and open,
// which have checked forms.
TEST(DebianPackage, TheProgramIsHardenedInTheBuildAndInThePackage) {
    const std::string missing = missing_tool({"cpack", "dpkg", "dpkg-deb", "readelf"});
    if (!missing.empty()) GTEST_SKIP() << "SKIPPED: " << missing << " is not installed";
    if (!CHRSUB_HARDENED) GTEST_SKIP() << "SKIPPED: a Debug or sanitized build is not hardened as a package is";
    TempDirectory out;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_package(out, deb));
    ASSERT_EQ(std::system(("dpkg-deb -x '" + deb + "' " + quoted(out / "root")).c_str()), 0);

    for (const fs::path& program : {fs::path(CHRSUB_BINARY), out / "root/usr/bin/chrsub"}) {
        SCOPED_TRACE(program.string());
        const Hardening found = hardening_of(program);
        EXPECT_TRUE(found.position_independent);
        EXPECT_TRUE(found.relro);
        EXPECT_TRUE(found.bind_now);
        EXPECT_TRUE(found.stack_protector);
        EXPECT_FALSE(found.fortified.empty());
    }
}

// The shared libraries an ELF program names (its NEEDED entries).
std::set<std::string> libraries_needed_by(const fs::path& program) {
    return found_in_lines(shell_output("readelf -dW " + quoted(program)).value_or(""),
                          std::regex(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
}

// The C++ runtime is inside the program, so a run loads the C library alone
// (and the loader that the runtime's thread-local data names; not libm),
// and the package depends on nothing else.
TEST(DebianPackage, TheProgramLoadsTheCLibraryAlone) {
    const std::string missing = missing_tool({"cpack", "dpkg", "dpkg-deb", "readelf"});
    if (!missing.empty()) GTEST_SKIP() << "SKIPPED: " << missing << " is not installed";
    if (!CHRSUB_STATIC_CXX_RUNTIME) GTEST_SKIP() << "SKIPPED: this build uses the shared C++ runtime";
    TempDirectory out;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_package(out, deb));
    ASSERT_EQ(std::system(("dpkg-deb -x '" + deb + "' " + quoted(out / "root")).c_str()), 0);

    const std::regex c_library(R"(libc\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9]+)");
    for (const fs::path& program : {fs::path(CHRSUB_BINARY), out / "root/usr/bin/chrsub"}) {
        SCOPED_TRACE(program.string());
        const std::set<std::string> needed = libraries_needed_by(program);
        EXPECT_TRUE(needed.count("libc.so.6")) << "read from readelf -d";
        for (const std::string& library : needed) EXPECT_TRUE(std::regex_match(library, c_library)) << library;
    }
    const std::optional<std::string> depends = shell_output("dpkg-deb -f '" + deb + "' Depends");
    ASSERT_TRUE(depends);
    EXPECT_NE(depends->find("libc6"), std::string::npos) << *depends;
    EXPECT_EQ(depends->find("libstdc++"), std::string::npos) << *depends;
    EXPECT_EQ(depends->find("libgcc"), std::string::npos) << *depends;
}

// Holds an exclusive lock on a file for as long as it lives, so that two test
// runs on this machine do not install and remove the package across each other.
class MachineLock {
public:
    explicit MachineLock(const char* path) : fd_(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~MachineLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int fd_;
};

// apt installs the package as the README says and takes it away again, with
// nothing of it left on the disk or in dpkg's records.
TEST(DebianPackage, AptInstallsAndPurgesItCleanly) {
    const std::string missing = missing_tool({"cpack", "dpkg", "dpkg-deb", "dpkg-query", "apt-get"});
    if (!missing.empty()) GTEST_SKIP() << "SKIPPED: " << missing << " is not installed";
    if (!running_as_root()) GTEST_SKIP() << "SKIPPED: installing a package needs root";
    TempDirectory out;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_package(out, deb));
    fs::permissions(out.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    MachineLock lock("/tmp/chrsub-package-test.lock");
    const std::string status = "dpkg-query -W -f='${db:Status-Status}' chrsub 2>/dev/null";
    const std::string before = shell_output(status).value_or("not-installed");
    if (before != "not-installed" || fs::exists("/usr/bin/chrsub")) {
        GTEST_SKIP() << "SKIPPED: this machine has a chrsub of its own (" << before << "), which the test would replace";
    }
    const std::string apt = "DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=300 ";

    CommandResult installed = run_command(apt + "install '" + deb + "' </dev/null");
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::set<std::string> files = {"/usr/bin/chrsub", "/usr/share/doc/chrsub/changelog.gz",
                                         "/usr/share/doc/chrsub/copyright", "/usr/share/man/man1/chrsub.1.gz"};
    EXPECT_EQ(shell_output(status), "installed");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(read_file(file), packaged_file(deb, file));
    }
    EXPECT_EQ(shell_output("/usr/bin/chrsub --version"), "chrsub 1.0\n");

    CommandResult purged = run_command(apt + "purge chrsub </dev/null");
    ASSERT_EQ(purged.status, 0) << purged.output;
    EXPECT_EQ(shell_output(status).value_or("not-installed"), "not-installed");
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists("/usr/share/doc/chrsub"));
    EXPECT_EQ(run_command("dpkg --audit").output, "");
}

}  // namespace
}  // namespace chrsub::testing
