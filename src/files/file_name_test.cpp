#include "files/file_name.hpp"

#include <gtest/gtest.h>

#include "files/device_name.hpp"
#include "support/fake_file_host.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::files {
namespace {

using testing::FakeFileHost;
using testing::run_error_of;

constexpr auto bad_file_name = runtime::ErrorNumber::bad_file_name;
constexpr auto device_unavailable = runtime::ErrorNumber::device_unavailable;

struct NameCase {
    std::string_view name;
    std::string_view full_name;  // empty when an error is expected
    std::optional<runtime::ErrorNumber> error = std::nullopt;
};

// A case prints as its name, quoted and escaped, which is also what ctest calls it.
void PrintTo(const NameCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.name)); }

class ResolveFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResolveFileName, GivesTheFullNameOrItsError) {
    FakeFileHost host;  // current directory /work
    const NameCase& c = GetParam();
    FullName full;
    EXPECT_EQ(run_error_of([&] { full = resolve_file_name(host, c.name); }), c.error) << c.name;
    if (!c.error) {
        EXPECT_EQ(full.text, c.full_name) << c.name;
    }
    EXPECT_EQ(try_resolve_file_name(host, c.name).has_value(), !c.error) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveFileName,
    ::testing::Values(
        // One file under every form of its name.
        NameCase{"report.txt", "C:\\WORK\\REPORT.TXT"},
        NameCase{".\\REPORT.TXT", "C:\\WORK\\REPORT.TXT"},
        NameCase{"c:report.txt", "C:\\WORK\\REPORT.TXT"},
        NameCase{"C:\\work\\Report.Txt", "C:\\WORK\\REPORT.TXT"},
        NameCase{"/work/report.txt", "C:\\WORK\\REPORT.TXT"},
        NameCase{"sub/../report.txt", "C:\\WORK\\REPORT.TXT"},
        NameCase{"a//b", "C:\\WORK\\A\\B"},
        NameCase{"sub\\notes.txt", "C:\\WORK\\SUB\\NOTES.TXT"},
        NameCase{"..\\x", "C:\\X"},
        NameCase{"\\", "C:\\"},
        NameCase{".", "C:\\WORK"},
        NameCase{"sub\\", "C:\\WORK\\SUB\\"},
        // Long names are taken whole: no inserted dot, no cut extension.
        NameCase{"LONGFILENAME", "C:\\WORK\\LONGFILENAME"},
        NameCase{"LONGFILEN.TXT", "C:\\WORK\\LONGFILEN.TXT"},
        NameCase{"NOTES.TEXT", "C:\\WORK\\NOTES.TEXT"},
        NameCase{"a.b.c", "C:\\WORK\\A.B.C"},
        NameCase{"my file", "C:\\WORK\\MY FILE"},
        NameCase{"caf\xe9", "C:\\WORK\\CAF\xe9"},
        NameCase{"\x7f", "C:\\WORK\\\x7f"},
        // Wildcards stay, in the last component only.
        NameCase{"*.txt", "C:\\WORK\\*.TXT"},
        NameCase{"sub\\a?c", "C:\\WORK\\SUB\\A?C"},
        NameCase{"s*\\x", "", bad_file_name},
        NameCase{"*.txt\\", "", bad_file_name},
        // Dots.
        NameCase{"..\\..\\x", "", bad_file_name},
        NameCase{"\\..\\X", "", bad_file_name},
        NameCase{".OLD", "", bad_file_name},
        NameCase{"sub\\.old", "", bad_file_name},
        NameCase{"...", "", bad_file_name},
        NameCase{"a\\...\\b", "", bad_file_name},
        NameCase{"...\\b", "", bad_file_name},
        NameCase{".x\\.y", "", bad_file_name},
        // A directory whose name starts with a dot is an ordinary one.
        NameCase{".x\\y", "C:\\WORK\\.X\\Y"},
        NameCase{".config/app/app.conf", "C:\\WORK\\.CONFIG\\APP\\APP.CONF"},
        NameCase{"a\\.b\\f.txt", "C:\\WORK\\A\\.B\\F.TXT"},
        NameCase{".a\\.b\\f.txt", "C:\\WORK\\.A\\.B\\F.TXT"},
        NameCase{"..\\.git\\info\\exclude", "C:\\.GIT\\INFO\\EXCLUDE"},
        NameCase{".x\\..\\y", "C:\\WORK\\Y"},
        NameCase{"....\\y", "C:\\WORK\\....\\Y"},
        NameCase{".x\\", "C:\\WORK\\.X\\"},
        NameCase{".x\\*.txt", "C:\\WORK\\.X\\*.TXT"},
        NameCase{".x*\\y", "", bad_file_name},
        // The entry named is the one after "." and "..".
        NameCase{".x\\.", "", bad_file_name},
        NameCase{".x\\y\\..", "", bad_file_name},
        NameCase{"sub\\.x\\..", "C:\\WORK\\SUB"},
        NameCase{".x\\.\\", "C:\\WORK\\.X\\"},
        // Bytes a name can't hold.
        NameCase{"a+b", "", bad_file_name},
        NameCase{"a,b", "", bad_file_name},
        NameCase{"a\x01", "", bad_file_name},
        NameCase{std::string_view("a\0b", 3), "", bad_file_name},
        NameCase{"a\x1f", "", bad_file_name},
        NameCase{"a\"b", "", bad_file_name},
        NameCase{"a;b", "", bad_file_name},
        NameCase{"a<b", "", bad_file_name},
        NameCase{"a=b", "", bad_file_name},
        NameCase{"a>b", "", bad_file_name},
        NameCase{"a[b", "", bad_file_name},
        NameCase{"a]b", "", bad_file_name},
        NameCase{"a|b", "", bad_file_name},
        NameCase{"ab:c", "", bad_file_name},
        NameCase{"c:\\a:b", "", bad_file_name},
        // Drives: only C: exists.
        NameCase{"d:x", "", device_unavailable},
        NameCase{"D:\\X", "", device_unavailable},
        NameCase{"1:x", "", device_unavailable}));

TEST(ResolveFileName, KeepsTheSpellingGivenForTheHost) {
    FakeFileHost host;
    FullName full = resolve_file_name(host, "Sub/Notes.txt");
    EXPECT_EQ(full.host, (platform::HostName{"/work", {"Sub", "Notes.txt"}}));
    EXPECT_FALSE(full.wildcard);
    EXPECT_EQ(resolve_file_name(host, "..\\x").host, (platform::HostName{"/", {"x"}}));
    EXPECT_EQ(resolve_file_name(host, "\\Home\\x").host, (platform::HostName{"/", {"Home", "x"}}));
    EXPECT_TRUE(resolve_file_name(host, "*.TXT").wildcard);
    EXPECT_EQ(resolve_file_name(host, ".Config/App/app.conf").host,
              (platform::HostName{"/work", {".Config", "App", "app.conf"}}));
}

// The current directory is the host's: none of its characters is checked,
// and it is never matched again ignoring case.
TEST(ResolveFileName, TakesTheCurrentDirectoryAsTheHostHasIt) {
    FakeFileHost host;
    host.current = "/home/ann/c++/.config/Work";
    FullName full = resolve_file_name(host, "notes.txt");
    EXPECT_EQ(full.text, "C:\\HOME\\ANN\\C++\\.CONFIG\\WORK\\NOTES.TXT");
    EXPECT_EQ(full.host, (platform::HostName{"/home/ann/c++/.config/Work", {"notes.txt"}}));
    EXPECT_EQ(resolve_file_name(host, "..\\x").host, (platform::HostName{"/home/ann/c++/.config", {"x"}}));
}

TEST(ResolveFileName, AnUnknownCurrentDirectoryFailsOnlyRelativeNames) {
    FakeFileHost host;
    host.current.reset();
    EXPECT_EQ(run_error_of([&] { resolve_file_name(host, "x"); }), device_unavailable);
    EXPECT_EQ(resolve_file_name(host, "\\tmp\\x").text, "C:\\TMP\\X");
}

TEST(ResolveFileName, TheHostsLimitsReplaceTheShortNameLimit) {
    FakeFileHost host;
    host.current = "/";
    std::string longest_component(255, 'a');
    EXPECT_EQ(resolve_file_name(host, longest_component).text.size(), 3 + 255u);
    EXPECT_EQ(run_error_of([&] { resolve_file_name(host, longest_component + "a"); }), bad_file_name);

    // A host path of exactly the limit, and one byte past it.
    host.path_limit_bytes = 100;
    std::string at_limit = "\\" + std::string(99, 'b');
    EXPECT_EQ(run_error_of([&] { resolve_file_name(host, at_limit); }), std::nullopt);
    EXPECT_EQ(run_error_of([&] { resolve_file_name(host, at_limit + "b"); }), bad_file_name);
}

// A name that must denote one file: a wildcard only in the last component
// is resolved by resolve_file_name, and refused here, after the same checks.
TEST(ResolveNameWithoutWildcard, RefusesAWildcardAfterTheNameRules) {
    FakeFileHost host;  // current directory /work
    struct Case {
        std::string_view name;
        std::string_view full_name;  // empty when an error is expected
        std::optional<runtime::ErrorNumber> error;
    };
    const Case cases[] = {
        {"notes.txt", "C:\\WORK\\NOTES.TXT", std::nullopt},
        {"sub\\notes.old", "C:\\WORK\\SUB\\NOTES.OLD", std::nullopt},
        {"*.txt", "", bad_file_name},
        {"notes.tx?", "", bad_file_name},
        {"sub\\*", "", bad_file_name},
        {"d:*.txt", "", device_unavailable},  // the drive is refused first
    };
    for (const Case& c : cases) {
        FullName full;
        EXPECT_EQ(run_error_of([&] { full = resolve_name_without_wildcard(host, c.name); }), c.error) << c.name;
        if (!c.error) {
            EXPECT_EQ(full.text, c.full_name) << c.name;
            EXPECT_FALSE(full.wildcard) << c.name;
        }
    }
}

struct DeviceCase {
    std::string_view name;
    std::string_view device;  // empty: not a device name
};

TEST(DeviceName, FifthByteColonAndFourLettersOfADevice) {
    const DeviceCase cases[] = {
        {"KYBD:", "KYBD"}, {"scrn:", "SCRN"}, {"Cons:x", "CONS"}, {"COM1:", "COM1"},
        {"COM2:", "COM2"}, {"LPT1:", "LPT1"}, {"lpt3:", "LPT3"},  {"PIPE:", "PIPE"},
        {"KYBD", ""},      {"KYBD;", ""},     {"COM3:", ""},      {"LPT4:", ""},
        {"KYB:", ""},      {"C:KYBD:", ""},   {"", ""},
    };
    for (const DeviceCase& c : cases) {
        const Device* device = device_name(c.name);
        EXPECT_EQ(device ? device->name : "", c.device) << c.name;
    }
}

}  // namespace
}  // namespace chrsub::files
