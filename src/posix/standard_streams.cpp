#include "posix/standard_streams.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

namespace chrsub::posix {
namespace {

void open_on_null_if_closed(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0 || null == fd) return;
    // Lower descriptors are open, so this only happens if one closed meanwhile.
    dup2(null, fd);
    close(null);
}

}  // namespace

void prepare_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) open_on_null_if_closed(fd);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // A write past the file-size limit then fails with EFBIG, which is a
    // full disk to the program, instead of killing it mid-conversion.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool locale_is_utf8() {
    // Read here, not at start: only the display's glyphs depend on it, and
    // reading it opens and maps several files.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace chrsub::posix
