/*
 * Drains the buffer to its descriptor, keeping a pointer and a count of what is left so that a
 * partial write resumes at the next byte.
 */
#include "platform/posix_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace chrsub::platform {
namespace {

// A descriptor someone made non-blocking gets this long to take more bytes.
constexpr int blocked_output_wait_ms = 1000;

}  // namespace

void OutputChannel::flush() {
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        ssize_t written = write(fd_, data, left);
        if (written > 0) {
            data += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd_, POLLOUT, 0};
            // Above 0 also covers an error or hang-up, which the repeated write then meets.
            if (poll(&ready, 1, blocked_output_wait_ms) > 0) continue;
        }
        break;
    }
    buffer_.clear();
}

}  // namespace chrsub::platform
