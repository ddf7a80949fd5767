#include "files/writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "files/failure_table.hpp"
#include "files/open_request.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {
namespace {

using platform::FailReason;
using runtime::raise_run_error;

constexpr int disk_full = 61;
constexpr int device_failure = 57;
constexpr std::string_view line_end = "\r\n";
constexpr char end_of_file_mark = 0x1A;

constexpr std::array<ReasonError, 3> open_existing_failures{{
    {FailReason::missing_path, 76},
    {FailReason::refused, 75},  // a read-only file
    {FailReason::ambiguous, 64},
}};
constexpr std::array<ReasonError, 4> create_failures{{
    {FailReason::refused, 75},
    {FailReason::missing_file, 53},
    {FailReason::missing_path, 76},
    {FailReason::ambiguous, 64},
}};
constexpr std::array<ReasonError, 6> work_file_failures{{
    {FailReason::already_open, 55},  // the file being converted, or where the screen goes
    {FailReason::exists, 58},
    {FailReason::refused, 75},
    {FailReason::missing_path, 76},
    {FailReason::missing_file, 53},
    {FailReason::ambiguous, 64},
}};
constexpr int open_failure_otherwise = 67;  // no free handle, and the rest

int write_failure(FailReason reason) {
    return run_error_for(write_failures, reason, write_failure_otherwise);
}

// Collects an output channel's bytes in its block and hands full blocks to
// the host. Each step gives 0 or the number of the run-time error it met.
class TextWriter {
public:
    TextWriter(platform::FileHost& host, Channel& channel) : host_(host), channel_(channel) {}

    // The common line fits the rest of the block; the rest goes byte run by
    // byte run, a full block written out as it fills.
    int put_line(std::string_view text) {
        if (channel_.device) return put_on_device(text);
        if (text.size() + line_end.size() > channel_.block_size - channel_.held) {
            return put_line_across_blocks(text);
        }
        put_line_in_block(text);
        return 0;
    }

    // The old content goes just before the first block; the block counts as
    // empty from the moment its write is asked for.
    int write_out() {
        std::size_t count = channel_.held;
        channel_.held = 0;
        if (int error = empty_if_still_to_do()) return error;
        // Even a failed write may have put something there.
        channel_.wrote = true;
        auto written = host_.write(channel_.handle, {channel_.block.get(), count});
        if (!written.ok()) {
            channel_.system_error = written.failure().system_error;
            return write_failure(written.reason());
        }
        return written.value() < count ? disk_full : 0;
    }

    int empty_if_still_to_do() {
        if (!channel_.emptying) return 0;
        channel_.emptying = false;
        platform::Status cut = host_.cut(channel_.handle);
        if (cut.ok()) return 0;
        channel_.system_error = cut.failure().system_error;
        return write_failure(cut.reason());
    }

private:
    // The line end goes in before the text so that the copy of the text is
    // the last step (nothing kept across the call).
    void put_line_in_block(std::string_view text) {
        char* at = channel_.block.get() + channel_.held;
        channel_.held += text.size() + line_end.size();
        std::memcpy(at + text.size(), line_end.data(), line_end.size());
        std::memcpy(at, text.data(), text.size());
    }

    [[gnu::noinline]] int put_line_across_blocks(std::string_view text) {
        if (int error = put(text)) return error;
        return put(line_end);
    }

    // A full block is written out only when the next byte comes.
    int put(std::string_view bytes) {
        while (!bytes.empty()) {
            if (channel_.held == channel_.block_size) {
                if (int error = write_out()) return error;
            }
            std::size_t count = std::min(bytes.size(), channel_.block_size - channel_.held);
            std::memcpy(channel_.block.get() + channel_.held, bytes.data(), count);
            channel_.held += count;
            bytes.remove_prefix(count);
        }
        return 0;
    }

    // A device gets every byte at once, but never a 1Ah.
    [[gnu::noinline]] int put_on_device(std::string_view text) {
        for (;;) {
            std::size_t mark = text.find(end_of_file_mark);
            if (int error = pass_on(text.substr(0, mark))) return error;
            if (mark == std::string_view::npos) break;
            text.remove_prefix(mark + 1);
        }
        return pass_on(line_end);
    }

    int pass_on(std::string_view bytes) {
        if (bytes.empty()) return 0;
        auto written = host_.write(channel_.handle, bytes);
        return written.ok() && written.value() == bytes.size() ? 0 : device_failure;
    }

    platform::FileHost& host_;
    Channel& channel_;
};

platform::FileHandle open_or_create(platform::FileHost& host, const platform::HostName& name) {
    auto opened = host.open_file(name, platform::OpenMode::write);
    if (opened.ok()) return opened.value();
    if (opened.reason() != FailReason::missing_file) {
        raise_failure(opened.failure(), open_existing_failures, open_failure_otherwise);
    }
    auto created = host.create_file(name, platform::CreateMode::ordinary);
    if (!created.ok()) raise_failure(created.failure(), create_failures, open_failure_otherwise);
    return created.value();
}

void open_work_file(platform::FileHost& host, Channel& channel) {
    auto opened = host.open_work_file(channel.entry);
    if (!opened.ok()) {
        raise_failure(opened.failure(), work_file_failures, open_failure_otherwise);
    }
    channel.handle = opened.value().handle;
    if (opened.value().created) {
        // Without its place the file is left as before: never a reason to stop.
        if (auto place = host.place_of(channel.handle); place.ok()) channel.made_at = place.value();
    }
}

// A work file that this run made and never wrote to goes with the run, if
// its name still leads to it: an empty `temp` left by a mistyped code would
// only be in the way. It goes while still locked, so that no other run is
// using it. A failure here leaves an empty `temp` that the next run reuses:
// nothing to report.
void remove_unwritten_work_file(platform::FileHost& host, const Channel& channel) {
    if (!channel.made_at || channel.wrote) return;
    auto facts = host.look_at(*channel.made_at);
    auto ours = host.identify(channel.handle);
    if (!facts.ok() || !ours.ok() || facts.value().link || facts.value().own != ours.value()) return;
    (void)host.remove_entry(*channel.made_at);
}

// Writes what is pending and releases the handle of a channel already out
// of the table; a failure is raised only after the close.
void close_channel(platform::FileHost& host, Channel& channel) {
    int error = 0;
    if (channel.mode == ChannelMode::output && !channel.device) {
        TextWriter writer(host, channel);
        error = channel.held > 0 ? writer.write_out() : writer.empty_if_still_to_do();
        remove_unwritten_work_file(host, channel);
    }
    platform::Status closed = host.close(channel.handle);
    if (error != 0) raise_run_error(error);
    if (!closed.ok()) {
        runtime::raise_run_error_because(channel.device ? device_failure : write_failure(closed.reason()),
                                         closed.failure().system_error);
    }
}

}  // namespace

void open_output(ChannelTable& channels, std::string_view name, int channel, OutputKind kind) {
    OpenRequest request = check_open_request(channels, name, channel);
    if (!request.device && channels.is_open(request.file.text)) raise_run_error(55);
    platform::FileHost& host = channels.host();
    auto open = std::make_unique<Channel>();
    open->mode = ChannelMode::output;
    open->emptying = true;
    if (request.device) {
        open->handle = open_device(host, *request.device, ChannelMode::output);
        open->device = true;
    } else {
        if (!allocate_block(*open, platform::file_block_size)) raise_run_error(7);
        channels.activity = {kind == OutputKind::work_file ? "creating the work file" : "opening for writing",
                             platform::host_path(request.file.host)};
        open->entry = resolve_entry(host, request.file, open_failure_otherwise);
        channels.activity.path = platform::host_path(open->entry);
        if (kind == OutputKind::work_file) {
            open_work_file(host, *open);
        } else {
            open->handle = open_or_create(host, open->entry);
        }
        open->full_name = std::move(request.file.text);
        switch_to_raw_if_device(host, *open);
    }
    channels.enter(channel, std::move(open));
}

namespace {

// Closed at once on a full disk, keeping what the host did write.
[[gnu::noinline, noreturn]] void raise_write_error(ChannelTable& channels, int channel, int error) {
    const Channel& open = *channels.find(channel);
    channels.activity = {"writing", platform::host_path(open.entry)};
    int system_error = open.system_error;
    if (error == disk_full) {
        (void)channels.host().close(channels.find(channel)->handle);
        channels.release(channel);
    }
    runtime::raise_run_error_because(error, system_error);
}

}  // namespace

void write_line(ChannelTable& channels, int channel, std::string_view text) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::output, 54);
    if (int error = TextWriter(channels.host(), open).put_line(text)) [[unlikely]] {
        raise_write_error(channels, channel, error);
    }
}

std::span<char> block_room(ChannelTable& channels, int channel) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::output, 54);
    if (open.device) return {};
    return {open.block.get() + open.held, open.block_size - open.held};
}

void fill_block_room(ChannelTable& channels, int channel, std::size_t size) {
    channels.find(channel)->held += size;
}

void write_pending(ChannelTable& channels, int channel) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::output, 54);
    if (open.device) return;
    TextWriter writer(channels.host(), open);
    int error = open.held > 0 ? writer.write_out() : writer.empty_if_still_to_do();
    if (error != 0) raise_write_error(channels, channel, error);
}

void close_all(ChannelTable& channels) {
    while (int number = channels.lowest_open()) {
        std::unique_ptr<Channel> channel = channels.release(number);
        close_channel(channels.host(), *channel);
    }
}

}  // namespace chrsub::files
