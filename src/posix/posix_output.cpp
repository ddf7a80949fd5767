#include "posix/posix_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace chrsub::posix {
namespace {

// A descriptor someone made non-blocking gets this long to take more bytes.
constexpr int blocked_output_wait_ms = 1000;
// Room for a batch of the running count and a full-screen drawing.
constexpr std::size_t first_capacity = 80 * 1024;

}  // namespace

void OutputChannel::grow(std::size_t more) {
    std::size_t capacity = std::max<std::size_t>(first_capacity, capacity_);
    while (capacity - size_ < more) capacity *= 2;
    auto bytes = std::make_unique<char[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

void OutputChannel::flush() {
    const char* data = bytes_.get();
    std::size_t left = size_;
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
            if (poll(&ready, 1, blocked_output_wait_ms) > 0) continue;
        }
        break;
    }
    size_ = 0;
}

}  // namespace chrsub::posix
