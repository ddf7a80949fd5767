#include "files/writer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "files/failure_table.hpp"
#include "files/open_request.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::files {
namespace {

using platform::FailReason;
using runtime::raise_run_error;

constexpr std::string_view line_end = "\r\n";
constexpr char end_of_file_mark = 0x1A;

constexpr ErrorNumber open_failure_otherwise = ErrorNumber::too_many_files;  // no free handle, and the rest

constexpr auto open_existing_failures = failure_table(
    {
        {FailReason::missing_path, ErrorNumber::path_not_found},
        {FailReason::refused, ErrorNumber::path_file_access_error},  // a read-only file
        {FailReason::ambiguous, ErrorNumber::bad_file_name},
    },
    open_failure_otherwise);
constexpr auto create_failures = failure_table(
    {
        {FailReason::refused, ErrorNumber::path_file_access_error},
        {FailReason::missing_file, ErrorNumber::file_not_found},
        {FailReason::missing_path, ErrorNumber::path_not_found},
        {FailReason::ambiguous, ErrorNumber::bad_file_name},
    },
    open_failure_otherwise);
constexpr auto work_file_failures = failure_table(
    {
        // the file being converted, or where the screen goes
        {FailReason::already_open, ErrorNumber::file_already_open},
        {FailReason::exists, ErrorNumber::file_already_exists},
        {FailReason::refused, ErrorNumber::path_file_access_error},
        {FailReason::missing_path, ErrorNumber::path_not_found},
        {FailReason::missing_file, ErrorNumber::file_not_found},
        {FailReason::ambiguous, ErrorNumber::bad_file_name},
    },
    open_failure_otherwise);

// What a step of the writer met: nothing, or the run-time error to raise.
using WriteError = std::optional<ErrorNumber>;

// Collects an output channel's bytes in its block and hands full blocks to
// the host. Each step gives the run-time error it met, if any.
class TextWriter {
public:
    TextWriter(platform::FileHost& host, Channel& channel) : host_(host), channel_(channel) {}

    // The common line fits the rest of the block; the rest goes byte run by
    // byte run, a full block written out as it fills.
    WriteError put_line(std::string_view text) {
        if (channel_.device) return put_on_device(text);
        if (text.size() + line_end.size() > channel_.block_size - channel_.held) {
            return put_line_across_blocks(text);
        }
        put_line_in_block(text);
        return {};
    }

    // The old content goes just before the first block; the block counts as
    // empty from the moment its write is asked for.
    WriteError write_out() {
        std::size_t count = channel_.held;
        channel_.held = 0;
        if (WriteError error = empty_if_still_to_do()) return error;
        // Even a failed write may have put something there.
        channel_.wrote = true;
        auto written = host_.write(channel_.handle, {channel_.block.get(), count});
        if (!written.ok()) {
            channel_.system_error = written.failure().system_error;
            return run_error_for(write_failures, written.reason());
        }
        if (written.value() < count) return ErrorNumber::disk_full;
        if (channel_.write_back) start_write_back(count);
        return {};
    }

    WriteError empty_if_still_to_do() {
        if (!channel_.emptying) return {};
        channel_.emptying = false;
        platform::Status cut = host_.cut(channel_.handle);
        if (cut.ok()) return {};
        channel_.system_error = cut.failure().system_error;
        return run_error_for(write_failures, cut.reason());
    }

private:
    // The final flush then finds the most of the file on its way already.
    void start_write_back(std::size_t count) {
        channel_.written += count;
        std::uint64_t pending = channel_.written - channel_.written_back;
        if (pending < platform::write_back_step) return;
        host_.start_write_back(channel_.handle, channel_.written_back, pending);
        channel_.written_back = channel_.written;
    }

    // The line end goes in before the text so that the copy of the text is
    // the last step (nothing kept across the call).
    void put_line_in_block(std::string_view text) {
        char* at = channel_.block.get() + channel_.held;
        channel_.held += text.size() + line_end.size();
        std::memcpy(at + text.size(), line_end.data(), line_end.size());
        std::memcpy(at, text.data(), text.size());
    }

    [[gnu::noinline]] WriteError put_line_across_blocks(std::string_view text) {
        if (WriteError error = put(text)) return error;
        return put(line_end);
    }

    // A full block is written out only when the next byte comes.
    WriteError put(std::string_view bytes) {
        while (!bytes.empty()) {
            if (channel_.held == channel_.block_size) {
                if (WriteError error = write_out()) return error;
            }
            std::size_t count = std::min(bytes.size(), channel_.block_size - channel_.held);
            std::memcpy(channel_.block.get() + channel_.held, bytes.data(), count);
            channel_.held += count;
            bytes.remove_prefix(count);
        }
        return {};
    }

    // A device gets every byte at once, but never a 1Ah.
    [[gnu::noinline]] WriteError put_on_device(std::string_view text) {
        for (;;) {
            std::size_t mark = text.find(end_of_file_mark);
            if (WriteError error = pass_on(text.substr(0, mark))) return error;
            if (mark == std::string_view::npos) break;
            text.remove_prefix(mark + 1);
        }
        return pass_on(line_end);
    }

    WriteError pass_on(std::string_view bytes) {
        if (bytes.empty()) return {};
        auto written = host_.write(channel_.handle, bytes);
        if (written.ok() && written.value() == bytes.size()) return {};
        return ErrorNumber::device_io_error;
    }

    platform::FileHost& host_;
    Channel& channel_;
};

platform::FileHandle open_or_create(platform::FileHost& host, const platform::HostName& name) {
    auto opened = host.open_file(name, platform::OpenMode::write);
    if (opened.ok() || opened.reason() != FailReason::missing_file) return checked(opened, open_existing_failures);
    return checked(host.create_file(name), create_failures);
}

void open_work_file(platform::FileHost& host, Channel& channel) {
    platform::OpenedWorkFile opened = checked(host.open_work_file(channel.entry), work_file_failures);
    channel.handle = opened.handle;
    if (opened.created) {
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
    WriteError error;
    if (channel.mode == ChannelMode::output && !channel.device) {
        TextWriter writer(host, channel);
        error = channel.held > 0 ? writer.write_out() : writer.empty_if_still_to_do();
        remove_unwritten_work_file(host, channel);
    }
    platform::Status closed = host.close(channel.handle);
    if (error) raise_run_error(*error);
    if (!closed.ok() && channel.device) {
        runtime::raise_run_error_because(ErrorNumber::device_io_error, closed.failure().system_error);
    }
    checked(closed, write_failures);
}

}  // namespace

void open_output(ChannelTable& channels, std::string_view name, int channel, OutputKind kind) {
    OpenRequest request = check_open_request(channels, name, channel);
    if (!request.device && channels.is_open(request.file.text)) raise_run_error(ErrorNumber::file_already_open);
    platform::FileHost& host = channels.host();
    auto open = std::make_unique<Channel>();
    open->mode = ChannelMode::output;
    open->emptying = true;
    if (request.device) {
        open->handle = open_device(host, *request.device, ChannelMode::output);
        open->device = true;
    } else {
        if (!allocate_block(*open, platform::file_block_size)) raise_run_error(ErrorNumber::out_of_memory);
        channels.activity = {kind == OutputKind::work_file ? "creating the work file" : "opening for writing",
                             platform::host_path(request.file.host)};
        open->entry = resolve_entry(host, request.file, open_failure_otherwise);
        channels.activity.path = platform::host_path(open->entry);
        if (kind == OutputKind::work_file) {
            open_work_file(host, *open);
            open->write_back = true;
        } else {
            open->handle = open_or_create(host, open->entry);
        }
        open->full_name = std::move(request.file.text);
        mark_if_device(host, *open);
    }
    channels.enter(channel, std::move(open));
}

namespace {

// Closed at once on a full disk, keeping what the host did write.
[[gnu::noinline, noreturn]] void raise_write_error(ChannelTable& channels, int channel, ErrorNumber error) {
    const Channel& open = *channels.find(channel);
    channels.activity = {"writing", platform::host_path(open.entry)};
    int system_error = open.system_error;
    if (error == ErrorNumber::disk_full) {
        (void)channels.host().close(channels.find(channel)->handle);
        channels.release(channel);
    }
    runtime::raise_run_error_because(error, system_error);
}

}  // namespace

void write_line(ChannelTable& channels, int channel, std::string_view text) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::output, ErrorNumber::bad_file_mode);
    if (WriteError error = TextWriter(channels.host(), open).put_line(text)) [[unlikely]] {
        raise_write_error(channels, channel, *error);
    }
}

std::span<char> block_room(ChannelTable& channels, int channel) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::output, ErrorNumber::bad_file_mode);
    if (open.device) return {};
    return {open.block.get() + open.held, open.block_size - open.held};
}

void fill_block_room(ChannelTable& channels, int channel, std::size_t size) {
    channels.find(channel)->held += size;
}

void write_pending(ChannelTable& channels, int channel) {
    Channel& open = channel_in_mode(channels, channel, ChannelMode::output, ErrorNumber::bad_file_mode);
    if (open.device) return;
    TextWriter writer(channels.host(), open);
    WriteError error = open.held > 0 ? writer.write_out() : writer.empty_if_still_to_do();
    if (error) raise_write_error(channels, channel, *error);
}

void close_all(ChannelTable& channels) {
    while (int number = channels.lowest_open()) {
        std::unique_ptr<Channel> channel = channels.release(number);
        close_channel(channels.host(), *channel);
    }
}

}  // namespace chrsub::files
