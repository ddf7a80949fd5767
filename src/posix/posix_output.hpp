// Standard output as one buffer: the renderer's escape sequences and the
// program's byte stream go into it in order and reach the descriptor in as
// few writes as possible.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace chrsub::posix {

class OutputChannel {
public:
    // Writes to `fd`, which it does not own.
    explicit OutputChannel(int fd) : fd_(fd) {}

    // Nothing is written until flush; the buffer grows as needed. Inline:
    // the running count appends a few bytes for every line of a file.
    // Allocates nothing but the growth, and fails in nothing: a buffer that
    // cannot grow is written out, and the bytes after it, at once (so that a
    // run-time error's report still goes out when memory has run out).
    void append(std::string_view bytes) {
        // Before the first growth there is no buffer to copy nothing into.
        if (bytes.empty()) return;
        if (bytes.size() > capacity_ - size_) [[unlikely]] {
            append_beyond_room(bytes);
            return;
        }
        std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // append for up to 16 bytes with room for them; false, nothing held,
    // for any other.
    bool append_if_short(std::string_view bytes) {
        if (bytes.size() > 16 || capacity_ - size_ < 16) return false;
        append(bytes);
        return true;
    }
    // append and flush, for bytes that would make the buffer go out anyway:
    // into an empty buffer they are not copied but written from where they
    // are, in the same one write.
    void append_and_flush(std::string_view bytes) {
        if (size_ == 0) {
            write_all(bytes.data(), bytes.size());
            return;
        }
        append(bytes);
        flush();
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    // Writes the whole buffer, over partial writes and interruptions. A failed
    // write (a reader that has gone, a full disk) is ignored: the bytes are
    // dropped. The buffer is empty afterwards either way. A descriptor that
    // someone made non-blocking gets one second to take more bytes, once:
    // after a wait that timed out, what it does not take at once is dropped.
    void flush();

private:
    [[gnu::noinline]] void append_beyond_room(std::string_view bytes);
    // False, nothing changed, when the memory cannot be had.
    bool grow(std::size_t more);
    void write_all(const char* data, std::size_t size);

    struct FreeBytes {
        void operator()(char* bytes) const { std::free(bytes); }
    };

    int fd_;
    bool gave_up_waiting_ = false;
    std::unique_ptr<char[], FreeBytes> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace chrsub::posix
