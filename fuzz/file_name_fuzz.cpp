// Any bytes as a file name: resolve_file_name gives a full name that keeps
// the name rules, or raises run-time error 64 or 68 and nothing else; the
// full name resolves to itself. The first byte picks the current directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/file_name.hpp"
#include "refusing_file_host.hpp"
#include "runtime/run_error.hpp"

namespace {

using namespace chrsub;
using platform::FailReason;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A host that knows its current directory and nothing else.
class DirectoryOnlyHost final : public fuzzing::RefusingFileHost {
public:
    explicit DirectoryOnlyHost(std::string current) : current_(std::move(current)) {}

    platform::Result<std::string> current_directory(char drive) override {
        if (drive != 'C') return FailReason::other_drive;
        return current_;
    }
    std::size_t path_limit() override { return 300; }
    std::size_t component_limit() override { return 40; }

private:
    std::string current_;
};

// Current directories the rules must take as they are: with bytes a name
// may not hold, dots, upper and lower case.
constexpr std::string_view current_directories[] = {
    "/", "/work", "/home/ann/c++", "/home/ann/.config/Work", "/a b/[x];y"};

bool forbidden(unsigned char c) {
    return c < 0x20 || std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string upper_host_text(const platform::HostName& host) {
    std::string text = "C:";
    std::string path = platform::host_path(host);
    for (char c : path) text += c == '/' ? '\\' : base::upper_case_byte(c);
    return text;
}

void check(const files::FullName& full, std::string_view current) {
    const std::string& text = full.text;
    if (text.size() < 3 || text.compare(0, 3, "C:\\") != 0) fail("a full name not starting with C:\\");
    if (text != upper_host_text(full.host)) fail("the full name is not the host name upper-cased");
    if (platform::host_path(full.host).size() > 300) fail("a full name past the host's limit");
    if (full.host.base.compare(0, 1, "/") != 0) fail("a base that is not absolute");
    if (std::string_view(current).substr(0, full.host.base.size()) != full.host.base &&
        full.host.base != "/") {
        fail("a base that is not the current directory or a directory above it");
    }
    for (std::size_t i = 0; i < full.host.components.size(); ++i) {
        const std::string& component = full.host.components[i];
        bool last = i + 1 == full.host.components.size();
        if (component.empty() && !last) fail("an empty component");
        if (last && !component.empty() && component.front() == '.') fail("a file name starting with a dot");
        if (component == "." || component == ".." || component == "...") fail("a component of dots only");
        if (component.size() > 40) fail("a component past the host's limit");
        for (unsigned char c : component) {
            if (forbidden(c) || c == '\\' || c == '/') fail("a byte a name may not hold");
            if ((c == '*' || c == '?') && !last) fail("a wildcard before the last component");
        }
    }
    bool wildcard = !full.host.components.empty() &&
                    platform::has_wildcard(full.host.components.back());
    if (wildcard != full.wildcard) fail("the wildcard flag is wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view current = current_directories[data[0] % std::size(current_directories)];
    std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);
    DirectoryOnlyHost host{std::string(current)};
    files::FullName full;
    try {
        full = files::resolve_file_name(host, name);
    } catch (const runtime::RunError& error) {
        if (error.number != runtime::ErrorNumber::bad_file_name &&
            error.number != runtime::ErrorNumber::device_unavailable) {
            fail("a run-time error other than 64 and 68");
        }
        if (files::try_resolve_file_name(host, name)) fail("try_resolve_file_name accepts it");
        return 0;
    }
    check(full, current);
    auto quiet = files::try_resolve_file_name(host, name);
    if (!quiet || quiet->text != full.text) fail("try_resolve_file_name differs");

    // Its full name is a name too, and names the same: unless the current
    // directory holds what a written name may not (a byte, a leading dot in
    // the last component, "...").
    std::string_view path = std::string_view(full.text).substr(2);
    std::string_view own_name = path.substr(path.rfind('\\') + 1);
    bool plain = (own_name.empty() || own_name.front() != '.') && path.find("\\...\\") == std::string_view::npos;
    for (unsigned char c : path) plain = plain && (!forbidden(c) || c == '\\');
    if (plain) {
        files::FullName again = files::resolve_file_name(host, full.text);
        if (again.text != full.text) fail("a full name does not resolve to itself");
    }
    return 0;
}
