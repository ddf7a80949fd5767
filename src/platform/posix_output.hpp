// Standard output as one buffer: the renderer's escape sequences and the
// program's byte stream go into it in order and reach the descriptor in as
// few writes as possible.
#pragma once

#include <string>
#include <string_view>

namespace chrsub::platform {

class OutputChannel {
public:
    // Writes to `fd`, which it does not own.
    explicit OutputChannel(int fd) : fd_(fd) {}

    // The buffer, for appending (the renderer writes into it directly);
    // nothing is written until flush.
    std::string& buffer() { return buffer_; }
    void append(std::string_view bytes) { buffer_.append(bytes); }
    bool empty() const { return buffer_.empty(); }
    std::size_t size() const { return buffer_.size(); }

    // Writes the whole buffer, over partial writes and interruptions. A failed
    // write (a reader that has gone, a full disk) is ignored: the bytes are
    // dropped. The buffer is empty afterwards either way.
    void flush();

private:
    int fd_;
    std::string buffer_;
};

}  // namespace chrsub::platform
