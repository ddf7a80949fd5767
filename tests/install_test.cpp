// What a user's install gets: a configure that needs no test libraries, and
// `cmake --install --strip` that puts a stripped program in place.
#include <gtest/gtest.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "support/program_runner.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

// The names of an ELF file's sections; empty when it is not a 64-bit ELF file.
std::set<std::string> section_names(const fs::path& file) {
    const std::string bytes = read_file(file);
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64) {
        return {};
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](std::size_t index) {
        Elf64_Shdr entry{};
        std::size_t at = header.e_shoff + index * header.e_shentsize;
        if (at + sizeof entry <= bytes.size()) std::memcpy(&entry, bytes.data() + at, sizeof entry);
        return entry;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    std::set<std::string> found;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        std::size_t at = names.sh_offset + section(i).sh_name;
        if (at < bytes.size()) found.insert(bytes.c_str() + at);
    }
    return found;
}

bool has_symbols_or_debug_information(const std::set<std::string>& sections) {
    for (const std::string& name : sections) {
        if (name == ".symtab" || name.starts_with(".debug")) return true;
    }
    return false;
}

std::string build_directory() { return fs::path(CHRSUB_BINARY).parent_path().string(); }

// The install without --strip shows that the look for symbols sees them.
TEST(Install, StripLeavesNoSymbolsAndTheProgramRuns) {
    TempDirectory plain, stripped;
    const std::string install = "cmake --install '" + build_directory() + "' --prefix ";
    ASSERT_EQ(std::system((install + "'" + plain.path().string() + "' >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((install + "'" + stripped.path().string() + "' --strip >/dev/null").c_str()), 0);

    const std::set<std::string> plain_sections = section_names(plain / "bin/chrsub");
    ASSERT_TRUE(plain_sections.contains(".text")) << "an ELF program";
    EXPECT_TRUE(has_symbols_or_debug_information(plain_sections));
    const std::set<std::string> stripped_sections = section_names(stripped / "bin/chrsub");
    ASSERT_TRUE(stripped_sections.contains(".text")) << "an ELF program";
    EXPECT_FALSE(has_symbols_or_debug_information(stripped_sections));

    EXPECT_EQ(shell_output("'" + (stripped / "bin/chrsub").string() + "' --version"), "chrsub 1.0\n");
    EXPECT_TRUE(fs::exists(stripped / "share/man/man1/chrsub.1.gz"));
}

struct ConfigureCase {
    const char* name;
    const char* tests_option;  // what is given for CHRSUB_TESTS, if anything
    bool configures;
    const char* said;  // a line the configure prints
};

void PrintTo(const ConfigureCase& c, std::ostream* out) { *out << c.name; }

class ConfigureWithoutTestLibraries : public ::testing::TestWithParam<ConfigureCase> {};

// A fresh configure with GoogleTest and Google Benchmark made unfindable: a
// plain one builds the program and says what it leaves out; one that asks
// for the tests fails rather than leaving them out.
TEST_P(ConfigureWithoutTestLibraries, AsTheTestsOptionSays) {
    const ConfigureCase& c = GetParam();
    TempDirectory build;
    std::string command = "cmake -S '" CHRSUB_SOURCE_DIR "' -B '" + build.path().string() +
                          "' -G 'Unix Makefiles' -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON";
    if (*c.tests_option != '\0') command += std::string(" -DCHRSUB_TESTS=") + c.tests_option;
    command += " >'" + (build / "configure.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = read_file(build / "configure.log");
    ASSERT_EQ(status == 0, c.configures) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    if (!c.configures) return;

    std::optional<std::string> targets = shell_output("cmake --build '" + build.path().string() + "' --target help");
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("... chrsub\n"), std::string::npos) << *targets;
    EXPECT_EQ(targets->find("chrsub_unit_tests"), std::string::npos) << *targets;
    EXPECT_EQ(targets->find("chrsub_program_tests"), std::string::npos) << *targets;
    EXPECT_EQ(targets->find("_bench"), std::string::npos) << *targets;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureWithoutTestLibraries,
    ::testing::Values(
        ConfigureCase{"Plain", "", true, "GoogleTest not found: the tests are not built"},
        ConfigureCase{"Auto", "AUTO", true, "Google Benchmark not found: the microbenchmarks are not built"},
        ConfigureCase{"Off", "OFF", true, "Google Benchmark not found"},
        ConfigureCase{"AskedFor", "ON", false, "CMAKE_DISABLE_FIND_PACKAGE_GTest"}),
    [](const ::testing::TestParamInfo<ConfigureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chrsub::testing
