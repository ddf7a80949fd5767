#include "posix/posix_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace chrsub::posix {
namespace {

// A descriptor someone made non-blocking gets this long to take more bytes,
// once.
constexpr int blocked_output_wait_ms = 1000;
// Room for a batch of the running count and a full-screen drawing.
constexpr std::size_t first_capacity = 80 * 1024;

}  // namespace

void OutputChannel::append_beyond_room(std::string_view bytes) {
    if (grow(bytes.size())) {
        std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        return;
    }
    flush();
    write_all(bytes.data(), bytes.size());
}

bool OutputChannel::grow(std::size_t more) {
    std::size_t capacity = std::max<std::size_t>(first_capacity, capacity_);
    while (capacity - size_ < more) capacity *= 2;
    // Not a nothrow new: that one throws inside, and a throw with no memory
    // left ends the process.
    auto* memory = static_cast<char*>(std::malloc(capacity));
    if (!memory) return false;
    std::unique_ptr<char[], FreeBytes> bytes(memory);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
    return true;
}

void OutputChannel::flush() {
    write_all(bytes_.get(), size_);
    size_ = 0;
}

void OutputChannel::write_all(const char* data, std::size_t left) {
    while (left > 0) {
        ssize_t written = write(fd_, data, left);
        if (written > 0) {
            data += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !gave_up_waiting_) {
            pollfd ready{fd_, POLLOUT, 0};
            int ready_count = poll(&ready, 1, blocked_output_wait_ms);
            if (ready_count > 0 || (ready_count < 0 && errno == EINTR)) continue;
            // Nobody reads: waiting again would cost a second a batch.
            gave_up_waiting_ = true;
        }
        break;
    }
}

}  // namespace chrsub::posix
