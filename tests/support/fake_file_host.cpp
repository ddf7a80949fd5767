/*
 * Keeps a file system in memory as a tree of nodes and answers the program's file calls from it.
 * Names given by the program go through the platform's own walk, which reads the tree by way of
 * Walk and remembers directory contents in `known_`; open files live in `handles_`, and the
 * directories they were reached through in `held_`. Calls that can be made to fail ask
 * planned_failure before they do their work, except close, which asks last. `data_calls` lists
 * data calls as they are made, failed ones too, while `effects` lists steps that went through, in
 * order. Both lists let a test check the sequence of a conversion's steps.
 */
#include "support/fake_file_host.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <cstdint>
#include <utility>

#include "platform/name_walk.hpp"

namespace chrsub::testing {

using platform::FailReason;
using platform::FileHandle;
using platform::HostName;
using platform::Result;
using platform::Status;

// A file or directory itself, apart from its names: several entries may point to one node, which
// is how hard links are made here. It lives as long as an entry, a handle or a held directory
// points to it. `file_system` is the index of its free space in `space_`.
struct FakeFileHost::Node {
    enum class Kind { file, directory, system };
    Kind kind = Kind::file;
    std::string data;
    FakeFile options;
    std::size_t file_system = 0;
    int our_locks = 0;  // output handles of this host holding its lock
    std::int64_t modified = 0;  // its modification time
    std::map<std::string, std::shared_ptr<Node>> entries;
};

// Where a name leads. A missing entry still gives a Place, with the directory it would be in, so
// that a file can be created there. An empty `name` means the directory itself.
struct FakeFileHost::Place {
    std::shared_ptr<Node> directory;
    std::string directory_path;
    std::string name;            // the entry's spelling, or the spelling given
    std::shared_ptr<Node> node;  // nothing when no entry matches
};

// An open file has a node, a standard stream has `stream` instead; methods that need a node must
// check for it. Only read and write use and move `position`.
struct FakeFileHost::Handle {
    std::shared_ptr<Node> node;  // nothing on a standard stream
    std::optional<platform::StandardStream> stream;
    bool locks = false;
    std::size_t position = 0;
    std::string path;  // as opened
    int directory = -1;  // held: where it was opened
    std::string name;    // its name there, moved with the renames of the finish
};

namespace {

using Node = FakeFileHost::Node;

// Empty parts are dropped, so "/work//sub/" gives "work" and "sub", and "/" gives nothing, which
// stands for the root.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool is_directory(const std::shared_ptr<Node>& node) {
    return node && node->kind == Node::Kind::directory;
}

// Only the owner's write bit counts: 0444 is read-only, 0644 is not.
bool read_only(const Node& node) { return (node.options.mode & 0200) == 0; }

// The node's address serves as the file's number, so all links to a file have one identity and a
// rename keeps it.
platform::FileIdentity identity_of(const Node& node) {
    return {node.file_system, reinterpret_cast<std::uintptr_t>(&node)};
}

// Compares the spelling exactly, with case; nullptr when the directory has no such entry.
std::shared_ptr<Node> entry_of(const Node& directory, const std::string& name) {
    auto entry = directory.entries.find(name);
    return entry == directory.entries.end() ? nullptr : entry->second;
}

}  // namespace

// A directory as the walk along a name stands in it and reads it.
class FakeFileHost::Walk final : public platform::WalkedDirectory {
public:
    // Without `start` the walk stands nowhere, and start() must succeed before the other calls,
    // which use `directory` unchecked. spelling_in passes a held directory and so skips that step.
    explicit Walk(FakeFileHost& host, std::shared_ptr<Node> start = nullptr, std::string path = {})
        : directory(std::move(start)), path(std::move(path)), host_(host) {}

    std::shared_ptr<Node> directory;
    std::string path;

    // A base that is missing or not a directory leaves the walk where it was.
    Status start(const std::string& base) override {
        auto node = host_.node_at(base);
        if (!is_directory(node)) return FailReason::missing_path;
        directory = std::move(node);
        path = base;
        return {};
    }
    platform::FileIdentity identity() const override { return identity_of(*directory); }
    // `directory` and `path` move on together, since locate takes both from the walk when it is
    // done.
    Status enter(const std::string& name) override {
        auto next = entry_of(*directory, name);
        if (!is_directory(next)) return FailReason::missing_path;
        directory = std::move(next);
        path = platform::path_in(std::move(path), name);
        return {};
    }
    // Directories and system nodes both count as `other`; only an ordinary file is a `file`.
    platform::SearchedEntry search(const std::string& name) override {
        using platform::SearchedEntry;
        auto node = entry_of(*directory, name);
        if (!node) return SearchedEntry::gone;
        return node->kind == Node::Kind::file ? SearchedEntry::file : SearchedEntry::other;
    }

    // A planned failure comes before the first visit, so a failed listing shows no names at all.
    // Otherwise the names come sorted by their bytes, the order of the map.
    Status list(const std::function<void(std::string_view)>& visit) override {
        if (Status failed = host_.planned_failure(FileService::list_directory); !failed.ok()) return failed;
        for (const auto& entry : directory->entries) visit(entry.first);
        return {};
    }
    // A planned failure gives a default Probe, without the reason that was planned.
    platform::Probe probe(const std::string& name) override {
        if (!host_.planned_failure(FileService::probe_entry).ok()) return {};
        auto entry = entry_of(*directory, name);
        if (!entry) return {platform::Probe::Outcome::missing, {}};
        return {platform::Probe::Outcome::found, identity_of(*entry)};
    }
    std::size_t probes_per_listing() override { return host_.probes_per_listing; }

private:
    FakeFileHost& host_;
};

// Tells `known_` about a name the host itself has added. The set-up methods add_file, add_link and
// remove do not report their changes, so to `known_` these are like changes made by another
// program.
void FakeFileHost::entry_added(const Place& place) {
    known_.added(identity_of(*place.directory), place.name);
}

// The root is on file system 0, whose space is practically without limit until set_space is
// called. "/work" is there from the start.
FakeFileHost::FakeFileHost() : root_(std::make_shared<Node>()), space_{std::numeric_limits<std::size_t>::max()} {
    root_->kind = Node::Kind::directory;
    add_directory("/work");
}

// Defined here because destroying the handles in `handles_` needs the complete Handle type.
FakeFileHost::~FakeFileHost() = default;

// Follows an exact path without `known_` and without planned failures, so looking at the tree uses
// up no failure meant for the program. A missing part, or a file in the middle of the path, gives
// nullptr.
std::shared_ptr<Node> FakeFileHost::node_at(std::string_view path) const {
    std::shared_ptr<Node> node = root_;
    for (const std::string& part : split_path(path)) {
        if (!is_directory(node)) return nullptr;
        auto entry = node->entries.find(part);
        if (entry == node->entries.end()) return nullptr;
        node = entry->second;
    }
    return node;
}

std::shared_ptr<Node> FakeFileHost::make_directories(std::string_view path) {
    std::shared_ptr<Node> node = root_;
    for (const std::string& part : split_path(path)) {
        // For a new name operator[] puts in an empty pointer, which the next step fills.
        auto& entry = node->entries[part];
        if (!entry) {
            entry = std::make_shared<Node>();
            entry->kind = Node::Kind::directory;
            // Taken from the parent, so that directories made below a mount belong to the mounted
            // file system.
            entry->file_system = node->file_system;
        }
        node = entry;
    }
    return node;
}

// Missing directories on the way are made. An entry of the same name gets a new node instead of
// new content, so handles and links to the old one keep the old data. The path needs its slash:
// "/work/a.txt" is split into "/work" and "a.txt".
void FakeFileHost::add_file(std::string_view path, std::string_view content, const FakeFile& kind) {
    std::size_t slash = path.find_last_of('/');
    auto directory = make_directories(path.substr(0, slash));
    auto file = std::make_shared<Node>();
    file->kind = kind.system ? Node::Kind::system : Node::Kind::file;
    file->data = content;
    file->options = kind;
    file->file_system = directory->file_system;
    directory->entries[std::string(path.substr(slash + 1))] = file;
}

void FakeFileHost::add_directory(std::string_view path) { make_directories(path); }

// Both names lead to one node afterwards, so a write through one is seen through the other.
// `existing` has to be in the tree already.
void FakeFileHost::add_link(std::string_view existing, std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    make_directories(path.substr(0, slash))->entries[std::string(path.substr(slash + 1))] = node_at(existing);
}

// Takes away the name only; an open handle or another link keeps the node. Nothing happens when
// the directory is missing.
void FakeFileHost::remove(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    if (auto directory = node_at(path.substr(0, slash)); is_directory(directory)) {
        directory->entries.erase(std::string(path.substr(slash + 1)));
    }
}

// Gives the directory the next free index, which has to be taken before push_back makes the list
// longer. Directories already below it keep their old file system, so a mount comes before what is
// to lie on it.
void FakeFileHost::mount(std::string_view path, std::size_t space) {
    make_directories(path)->file_system = space_.size();
    space_.push_back(space);
}

// Changes file system 0 only; a mounted one gets its space from mount.
void FakeFileHost::set_space(std::size_t bytes) { space_[0] = bytes; }

// Lets `after` calls of the service through, then fails the next `times` calls; a negative `times`
// fails every call from there on.
void FakeFileHost::fail(FileService service, FailReason reason, int after, int times) {
    failures_.push_back({service, reason, after, times});
}

// Every call counts down the plans of its service. With after = 2 and times = 1, the first two
// calls pass, the third fails and later ones pass again. A plan that fails ends the search, so
// plans behind it do not count that call.
Status FakeFileHost::planned_failure(FileService service) {
    for (PlannedFailure& planned : failures_) {
        // A plan that is used up stays in the list with `times` at 0 and is passed over.
        if (planned.service != service || planned.times == 0) continue;
        if (planned.after > 0) {
            --planned.after;
            continue;
        }
        if (planned.times > 0) --planned.times;
        return planned.reason;
    }
    return {};
}

bool FakeFileHost::exists(std::string_view path) const { return node_at(path) != nullptr; }

// An empty file gives an empty string; nothing is returned only for a missing path or a directory.
std::optional<std::string> FakeFileHost::content(std::string_view path) const {
    auto node = node_at(path);
    if (!node || node->kind == Node::Kind::directory) return std::nullopt;
    return node->data;
}

// Sorted by bytes, and empty for a missing directory just as for an empty one.
std::vector<std::string> FakeFileHost::names(std::string_view directory) const {
    std::vector<std::string> result;
    auto node = node_at(directory);
    if (!is_directory(node)) return result;
    for (const auto& entry : node->entries) result.push_back(entry.first);
    return result;
}

// A missing path gives 0, the same as a file without any permission bits.
unsigned FakeFileHost::mode(std::string_view path) const {
    auto node = node_at(path);
    return node ? node->options.mode : 0;
}

bool FakeFileHost::foreign(std::string_view path) const {
    auto node = node_at(path);
    return node && node->options.foreign;
}

// A mark counts only while the host has extended attributes, so turning them off hides marks set
// before.
bool FakeFileHost::work_file_mark(std::string_view path) const {
    auto node = node_at(path);
    return node && extended_attributes && node->options.work_file_mark;
}

// Finds the entry a name means, without failing when just the last part is missing: `node` is then
// empty and the caller decides. Only a directory that cannot be reached, or a failure of the walk,
// is returned as one.
Result<FakeFileHost::Place> FakeFileHost::locate(const HostName& name) {
    // A name without components is a finished path and is taken exactly as spelled, with no walk.
    // "/work/temp" gives the parent "/work" and the name "temp"; "/temp" needs the case for slash
    // 0, or its parent would be empty.
    if (name.components.empty()) {
        std::size_t slash = name.base.find_last_of('/');
        std::string parent = slash == 0 ? "/" : name.base.substr(0, slash);
        std::string last = name.base.substr(slash + 1);
        auto directory = node_at(parent);
        if (!is_directory(directory)) return FailReason::missing_path;
        Place place{directory, parent, last, nullptr};
        // The base ended in a slash, as "/" does, so the directory itself is meant.
        if (last.empty()) {
            place.node = directory;
        } else if (auto entry = directory->entries.find(last); entry != directory->entries.end()) {
            place.node = entry->second;
        }
        return place;
    }
    Walk walk(*this);
    auto entry = platform::locate_in(known_, walk, name);
    if (!entry.ok()) return entry.reason();
    // Read only after locate_in, which has led the walk to the directory of the entry.
    Place place{walk.directory, walk.path, std::move(entry.value().name), nullptr};
    if (entry.value().exists) {
        place.node = place.name.empty() ? place.directory : entry_of(*place.directory, place.name);
    }
    return place;
}

// The drive letter is compared exactly, and only 'C' exists. An unset `current` plays a current
// directory that cannot be found out.
Result<std::string> FakeFileHost::current_directory(char drive) {
    if (Status failed = planned_failure(FileService::current_directory); !failed.ok()) {
        return failed.reason();
    }
    if (drive != 'C') return FailReason::other_drive;
    if (!current) return FailReason::other;
    return *current;
}

Status FakeFileHost::find_files(const HostName& pattern) {
    if (Status failed = planned_failure(FileService::find_files); !failed.ok()) return failed;
    Walk walk(*this);
    return platform::search_files(known_, walk, pattern);
}

// Each call gives a new number, even for a directory held before, so directories must be compared
// by node and not by number. File handles use the same counter, so no number stands for both.
// close does not drop the entry, and a place got from place_of stays usable after the file is
// closed.
int FakeFileHost::hold(const std::shared_ptr<Node>& directory, std::string path) {
    int number = next_handle_++;
    held_[number] = Held{directory, std::move(path)};
    return number;
}

const FakeFileHost::Held* FakeFileHost::held(platform::DirectoryHandle directory) const {
    auto entry = held_.find(static_cast<int>(directory));
    return entry == held_.end() ? nullptr : &entry->second;
}

// For the texts in `effects`; an unknown directory leaves the bare name.
std::string FakeFileHost::path_of(const platform::PlaceAt& place) const {
    const Held* directory = held(place.directory);
    return directory ? platform::path_in(directory->path, place.name) : place.name;
}

// Built from the present directory and name, so after rename_entry it gives the new path, while
// `path` keeps the one the file was opened by. A standard stream has no directory and gives its
// empty path.
std::string FakeFileHost::path_of(const Handle& open) const {
    if (open.directory < 0) return open.path;
    return path_of(platform::PlaceAt{platform::DirectoryHandle{open.directory}, open.name});
}

// Opens a node that has already been found. The handle limit is checked first, so a full table
// hides the other reasons.
Result<FileHandle> FakeFileHost::open_node(const std::shared_ptr<Node>& node, platform::OpenMode mode,
                                           const Place& place) {
    if (handles_.size() >= max_handles) return FailReason::no_handle;
    if (node->kind == Node::Kind::directory) return FailReason::refused;
    auto opened = std::make_unique<Handle>();
    opened->node = node;
    opened->path = platform::path_in(place.directory_path, place.name);
    opened->directory = hold(place.directory, place.directory_path);
    opened->name = place.name;
    if (mode == platform::OpenMode::read) {
        // Reading minds only a lock set from outside; a file that this host has open for writing
        // can still be read.
        if (node->options.locked) return FailReason::locked;
    } else {
        if (read_only(*node)) return FailReason::refused;
        if (node->options.locked || node->our_locks > 0) return FailReason::locked;
        // Counted after the last check, so a refused open leaves no lock behind. close takes it
        // off again.
        ++node->our_locks;
        opened->locks = true;
    }
    int number = next_handle_++;
    handles_[number] = std::move(opened);
    return FileHandle{number};
}

// Makes an empty file on the directory's file system and puts it into `place` too, so that the
// caller can open it without a second search. The entry goes into the directory before `known_`
// hears of it.
std::shared_ptr<Node> FakeFileHost::new_file(Place& place, unsigned mode) {
    auto node = std::make_shared<Node>();
    node->options.mode = mode;
    node->file_system = place.directory->file_system;
    place.directory->entries[place.name] = node;
    place.node = node;
    entry_added(place);
    return node;
}

Result<FileHandle> FakeFileHost::open_file(const HostName& name, platform::OpenMode mode) {
    if (Status failed = planned_failure(FileService::open_file); !failed.ok()) return failed.reason();
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    // The directory was reached but has no such entry; a missing directory was already reported by
    // locate.
    if (!place.value().node) return FailReason::missing_file;
    return open_node(place.value().node, mode, place.value());
}

// A file that exists is opened with its content kept; emptying it takes a call of cut. Permission
// bits of 0644 apply to a new file only.
Result<FileHandle> FakeFileHost::create_file(const HostName& name) {
    if (Status failed = planned_failure(FileService::create_file); !failed.ok()) return failed.reason();
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    if (!place.value().node) new_file(place.value(), 0644);
    return open_node(place.value().node, platform::OpenMode::write, place.value());
}

// Takes a work file that is new, empty, or left over by a stopped run, and refuses others with a
// reason that depends on the order of the checks. A file "temp" holding "abc" gives `exists`; with
// the mark, extended attributes and write permission it is taken over and emptied.
Result<platform::OpenedWorkFile> FakeFileHost::open_work_file(const HostName& name) {
    if (Status failed = planned_failure(FileService::open_work_file); !failed.ok()) {
        return failed.reason();
    }
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    // Noted before new_file, which fills in `node`.
    bool created = !place.value().node;
    if (created) new_file(place.value(), 0600);
    const Node& node = *place.value().node;
    if (node.options.symbolic_link || node.options.foreign || node.kind == Node::Kind::system) {
        return FailReason::exists;
    }
    if (node.kind == Node::Kind::directory) return FailReason::refused;
    // Compares nodes, so a file that is open under another link counts as well. It comes before
    // open_node, which would report `locked` for a file open for writing.
    bool open_here = std::any_of(handles_.begin(), handles_.end(),
                                 [&](const auto& entry) { return entry.second->node.get() == &node; });
    if (open_here || (standard_output_file && node_at(*standard_output_file).get() == &node)) {
        return FailReason::already_open;
    }
    if (node.options.locked) return FailReason::locked;
    // Content may be thrown away only when the mark shows it came from a work file. Without
    // extended attributes no file passes this test, and one with content is refused.
    bool stopped_run = !node.data.empty() && !read_only(node) && extended_attributes &&
                       node.options.work_file_mark;
    if (!node.data.empty() && !stopped_run) return FailReason::exists;
    auto opened = open_node(place.value().node, platform::OpenMode::write, place.value());
    if (!opened.ok()) return opened.reason();
    // Nothing in the file is changed until the open has succeeded, so a refused file keeps its
    // content, mode and mark.
    Node& work = *place.value().node;
    space_of(work) += work.data.size();
    work.data.clear();
    work.options.mode = 0600;
    work.options.work_file_mark = extended_attributes;
    return platform::OpenedWorkFile{opened.value(), created};
}

// The handle has no node and no directory, so calls such as cut, identify and place_of answer
// `other` for it. It counts towards `max_handles` like a file.
Result<FileHandle> FakeFileHost::open_standard_stream(platform::StandardStream stream) {
    if (Status failed = planned_failure(FileService::open_standard_stream); !failed.ok()) {
        return failed.reason();
    }
    if (handles_.size() >= max_handles) return FailReason::no_handle;
    auto opened = std::make_unique<Handle>();
    opened->stream = stream;
    int number = next_handle_++;
    handles_[number] = std::move(opened);
    return FileHandle{number};
}

// nullptr for a number that is not open. The pointer belongs to `handles_` and ends with close.
FakeFileHost::Handle* FakeFileHost::handle(FileHandle handle) {
    auto entry = handles_.find(static_cast<int>(handle));
    return entry == handles_.end() ? nullptr : entry->second.get();
}

// Returned by reference so that callers can change the balance, which all files of one file system
// share.
std::size_t& FakeFileHost::space_of(const Node& node) { return space_[node.file_system]; }

// May return less than was asked for: `read_limit` forces short reads, and 0 means the end. With
// 10 bytes, the position at 8 and room for 4, it gives 2 bytes and then 0.
Result<std::size_t> FakeFileHost::read(FileHandle number, std::span<char> into) {
    data_calls.push_back("read " + std::to_string(into.size()));
    if (Status failed = planned_failure(FileService::read); !failed.ok()) return failed.reason();
    Handle* open = handle(number);
    if (open == nullptr) return FailReason::other;
    const std::string& source = open->stream ? standard_input : open->node->data;
    // The position can lie past the end after a cut; without the min the subtraction would wrap
    // round.
    std::size_t left = source.size() - std::min(open->position, source.size());
    std::size_t count = std::min({into.size(), read_limit, left});
    std::memcpy(into.data(), source.data() + open->position, count);
    open->position += count;
    return count;
}

// A full file system gives a short count, not a failure, so the caller must compare it with what
// it asked for. Standard streams have no limit and just append.
Result<std::size_t> FakeFileHost::write(FileHandle number, std::string_view bytes) {
    data_calls.push_back("write " + std::to_string(bytes.size()));
    if (Status failed = planned_failure(FileService::write); !failed.ok()) return failed.reason();
    Handle* open = handle(number);
    if (open == nullptr) return FailReason::other;
    if (open->stream) {
        standard_output.append(bytes);
        return bytes.size();
    }
    std::string& data = open->node->data;
    std::size_t& space = space_of(*open->node);
    std::size_t end = open->position + bytes.size();
    // Only bytes beyond the present end cost space. With 10 bytes of data, 6 written at 8 and 1
    // byte free, the growth of 4 is cut to 1, 3 bytes are written and the file has 11. The next
    // write there returns 0.
    std::size_t growth = end > data.size() ? end - data.size() : 0;
    std::size_t count = bytes.size();
    if (growth > space) {
        count -= growth - space;
        growth = space;
    }
    space -= growth;
    if (open->position + count > data.size()) data.resize(open->position + count);
    data.replace(open->position, count, bytes.substr(0, count));
    open->position += count;
    // The clock moves on with each write, so an overwrite that keeps the size still shows in
    // file_state.
    open->node->modified = clock_++;
    return count;
}

// Leaves the handle's position alone, so a later write goes on at the old offset and not at the
// start.
Status FakeFileHost::cut(FileHandle number) {
    data_calls.push_back("cut");
    if (Status failed = planned_failure(FileService::cut); !failed.ok()) return failed;
    Handle* open = handle(number);
    if (open == nullptr || !open->node) return FailReason::other;
    space_of(*open->node) += open->node->data.size();
    open->node->data.clear();
    open->node->modified = clock_++;
    return {};
}

Status FakeFileHost::sync(FileHandle number) {
    data_calls.push_back("sync");
    if (Status failed = planned_failure(FileService::sync); !failed.ok()) return failed;
    Handle* open = handle(number);
    // Recorded only when the sync went through, so `effects` shows whether it came before a
    // rename. An unknown handle leaves the path empty.
    effects.push_back("sync " + (open ? path_of(*open) : std::string()));
    return {};
}

// Only noted: it has no result, and nothing else in the host depends on it.
void FakeFileHost::start_write_back(FileHandle, std::uint64_t offset, std::uint64_t length) {
    data_calls.push_back("write back " + std::to_string(offset) + " " + std::to_string(length));
}

// Takes the work-file mark off and gives the file the final permission bits of `bits_of`. These
// may take write permission away, which the removal of the mark itself still needs, so the bits
// are set after it.
Status FakeFileHost::unmark_work_file(FileHandle number, FileHandle bits_of) {
    if (Status failed = planned_failure(FileService::unmark_work_file); !failed.ok()) return failed;
    Handle* open = handle(number);
    Handle* source = handle(bits_of);
    if (open == nullptr || !open->node || source == nullptr || !source->node) return FailReason::other;
    // Taking an attribute off needs write permission on the file, as root has always.
    if (open->node->options.work_file_mark && read_only(*open->node) && !may_change_owner) {
        return FailReason::refused;
    }
    FakeFile& options = open->node->options;
    options.work_file_mark = false;
    // With another owner the set-user and set-group bits (06000) are dropped, as they would give
    // the rights of the wrong one: 04755 becomes 0755.
    bool owner_kept = options.foreign == source->node->options.foreign;
    options.mode = source->node->options.mode & (owner_kept ? 07777u : 01777u);
    effects.push_back("unmark " + path_of(*open));
    return {};
}

// Belongs to the node and not to the name, so it is the same before and after a rename.
Result<platform::FileIdentity> FakeFileHost::identify(FileHandle number) {
    if (Status failed = planned_failure(FileService::identify); !failed.ok()) return failed.reason();
    Handle* open = handle(number);
    if (open == nullptr || !open->node) return FailReason::other;
    return identity_of(*open->node);
}

// The handle and its lock are gone before a planned failure is returned, so a failed close must
// not be repeated: a second one finds no handle and gives `other`.
Status FakeFileHost::close(FileHandle number) {
    data_calls.push_back("close");
    auto entry = handles_.find(static_cast<int>(number));
    if (entry == handles_.end()) return FailReason::other;
    if (entry->second->locks) --entry->second->node->our_locks;
    handles_.erase(entry);
    return planned_failure(FileService::close);
}

// A standard stream always counts as a device here, and an unknown handle never does.
bool FakeFileHost::is_device(FileHandle number) {
    Handle* open = handle(number);
    return open != nullptr && (open->stream || open->node->options.device);
}

// Copies owner and permission bits but not the mark, which stays with the target until
// unmark_work_file.
Status FakeFileHost::copy_attributes(FileHandle from, FileHandle to) {
    if (Status failed = planned_failure(FileService::copy_attributes); !failed.ok()) return failed;
    Handle* source = handle(from);
    Handle* target = handle(to);
    if (source == nullptr || target == nullptr || !source->node || !target->node) {
        return FailReason::other;
    }
    const FakeFile& wanted = source->node->options;
    FakeFile& options = target->node->options;
    bool owner_kept = options.foreign == wanted.foreign || may_change_owner;
    if (owner_kept) options.foreign = wanted.foreign;
    // The owner's write bit is always added so that the mark can still be taken off afterwards. A
    // source of 0444 gives 0644 here, and unmark_work_file then sets the exact 0444.
    options.mode = (wanted.mode & (owner_kept ? 07777u : 01777u)) | 0200u;
    effects.push_back("attributes " + path_of(*target));
    return {};
}

// Turns an open file back into a work file: own, 0600 and marked. If the run stops now,
// open_work_file can recognise and reuse what is left, provided extended attributes are on.
Status FakeFileHost::make_private(FileHandle number) {
    if (Status failed = planned_failure(FileService::make_private); !failed.ok()) return failed;
    Handle* open = handle(number);
    if (open == nullptr || !open->node) return FailReason::other;
    FakeFile& options = open->node->options;
    options.foreign = false;
    options.mode = 0600;
    options.work_file_mark = extended_attributes;
    effects.push_back("private " + path_of(*open));
    return {};
}

// Two states taken at different times differ when the file was written, cut or changed in between,
// even if the size is the same, because the modification time moves on.
Result<platform::FileState> FakeFileHost::file_state(FileHandle number) {
    if (Status failed = planned_failure(FileService::file_state); !failed.ok()) return failed.reason();
    Handle* open = handle(number);
    if (open == nullptr || !open->node) return FailReason::other;
    return platform::FileState{identity_of(*open->node), open->node->data.size(), open->node->modified};
}

// Leaves the handle's position as it is, so it can be mixed with read. An offset at or past the
// end gives 0 bytes.
Result<std::size_t> FakeFileHost::read_at(FileHandle number, std::uint64_t offset, std::span<char> into) {
    data_calls.push_back("read at " + std::to_string(offset));
    if (Status failed = planned_failure(FileService::read_at); !failed.ok()) return failed.reason();
    Handle* open = handle(number);
    if (open == nullptr || !open->node) return FailReason::other;
    const std::string& source = open->node->data;
    std::size_t at = std::min<std::size_t>(offset, source.size());
    std::size_t count = std::min({into.size(), read_limit, source.size() - at});
    std::memcpy(into.data(), source.data() + at, count);
    return count;
}

// Looks the path up at each call and compares nodes, so another link to the output file is
// recognised too.
bool FakeFileHost::is_standard_output_file(FileHandle number) {
    Handle* open = handle(number);
    return open != nullptr && open->node && standard_output_file &&
           node_at(*standard_output_file) == open->node;
}

// Plays another program that rewrites the file: no handle, lock or space is involved and no call
// is recorded, but the modification time moves. A missing path is left missing.
void FakeFileHost::change(std::string_view path, std::string_view content) {
    if (auto node = node_at(path)) {
        node->data = content;
        node->modified = clock_++;
    }
}


// A missing entry is a good answer with its second field false; only an unreachable directory or a
// failed walk is a failure.
Result<platform::Entry> FakeFileHost::resolve(const HostName& name) {
    if (Status failed = planned_failure(FileService::resolve); !failed.ok()) return failed.reason();
    auto place = locate(name);
    if (!place.ok()) return place.reason();
    const Place& found = place.value();
    return platform::Entry{platform::exact_name(platform::path_in(found.directory_path, found.name)),
                           found.node != nullptr};
}

// Gives the name the file has now, since rename_entry updates its handle. The later steps of a
// conversion can work from this place without going along the path again.
Result<platform::PlaceAt> FakeFileHost::place_of(FileHandle number) {
    if (Status failed = planned_failure(FileService::place_of); !failed.ok()) return failed.reason();
    Handle* open = handle(number);
    if (open == nullptr || open->directory < 0) return FailReason::other;
    return platform::PlaceAt{platform::DirectoryHandle{open->directory}, open->name};
}

// The walk begins in the held directory itself, so the path leading to it is not followed again.
Result<std::string> FakeFileHost::spelling_in(platform::DirectoryHandle directory, std::string_view name) {
    if (Status failed = planned_failure(FileService::spelling_in); !failed.ok()) return failed.reason();
    const Held* here = held(directory);
    if (here == nullptr) return FailReason::other;
    Walk walk(*this, here->directory, here->path);
    auto entry = platform::entry_named(known_, walk, name);
    if (!entry.ok()) return entry.reason();
    return std::move(entry.value().name);
}

// A missing entry is no failure: the default facts are returned. Links are not followed here, so
// `own` and `leads_to` are equal even for a node set as a symbolic link.
Result<platform::EntryFacts> FakeFileHost::look_at(const platform::PlaceAt& place) {
    if (Status failed = planned_failure(FileService::look_at); !failed.ok()) return failed.reason();
    const Held* here = held(place.directory);
    if (here == nullptr) return FailReason::other;
    platform::EntryFacts facts;
    auto node = entry_of(*here->directory, place.name);
    if (!node) return facts;
    facts.exists = true;
    facts.link = node->options.symbolic_link;
    facts.own = identity_of(*node);
    facts.leads_to = identity_of(*node);
    facts.ordinary = node->kind == Node::Kind::file;
    // Tells of ordinary files only; a directory or system node is not reported as read-only,
    // whatever its mode.
    facts.read_only = facts.ordinary && read_only(*node);
    return facts;
}

// True for an ordinary file of our own, not a link, that nobody has locked, this host included.
// The mark and the content are not looked at, and a missing entry gives false.
Result<bool> FakeFileHost::is_left_work_file(const platform::PlaceAt& place) {
    if (Status failed = planned_failure(FileService::is_left_work_file); !failed.ok()) return failed.reason();
    const Held* here = held(place.directory);
    if (here == nullptr) return FailReason::other;
    auto node = entry_of(*here->directory, place.name);
    return node && node->kind == Node::Kind::file && !node->options.foreign && !node->options.symbolic_link &&
           !node->options.locked && node->our_locks == 0;
}

// Never takes over an entry that exists. The handle limit is checked before the file is made, so a
// full table leaves no empty file behind.
Result<FileHandle> FakeFileHost::create_private(const platform::PlaceAt& place) {
    if (Status failed = planned_failure(FileService::create_private); !failed.ok()) return failed.reason();
    const Held* here = held(place.directory);
    if (here == nullptr) return FailReason::other;
    if (entry_of(*here->directory, place.name)) return FailReason::exists;
    if (handles_.size() >= max_handles) return FailReason::no_handle;
    Place made{here->directory, here->path, place.name, nullptr};
    auto node = new_file(made, 0600);
    node->options.work_file_mark = extended_attributes;
    // Locked from the moment it exists, so is_left_work_file does not take a file in use for one
    // left behind.
    ++node->our_locks;
    auto opened = std::make_unique<Handle>();
    opened->node = node;
    opened->locks = true;
    opened->path = path_of(place);
    // Uses the caller's directory number and does not hold the directory anew.
    opened->directory = static_cast<int>(place.directory);
    opened->name = place.name;
    int number = next_handle_++;
    handles_[number] = std::move(opened);
    effects.push_back("create " + path_of(place));
    return FileHandle{number};
}

// Moves a name, and with `Replace::never` refuses a target that exists. The checks come before the
// first change, so a refused rename leaves both directories as they were.
Status FakeFileHost::rename_entry(const platform::PlaceAt& from, const platform::PlaceAt& to,
                                  platform::Replace replace) {
    if (Status failed = planned_failure(FileService::rename_entry); !failed.ok()) return failed;
    const Held* source = held(from.directory);
    const Held* target = held(to.directory);
    if (source == nullptr || target == nullptr) return FailReason::other;
    auto node = entry_of(*source->directory, from.name);
    if (!node) return FailReason::missing_file;
    auto there = entry_of(*target->directory, to.name);
    if (there && replace == platform::Replace::never) return FailReason::exists;
    if (there && there->kind == Node::Kind::directory) return FailReason::refused;
    // A rename cannot cross file systems; same_file_system lets a caller find that out beforehand.
    if (node->file_system != target->directory->file_system) return FailReason::other_drive;
    if (there == node) return {};  // two names of one file: nothing happens, as on the host
    // The tree and `known_` are changed in pairs, or a later search would still find the old name
    // or miss the new one. A replaced node lives on while a handle or another link has it.
    source->directory->entries.erase(from.name);
    known_.removed(identity_of(*source->directory), from.name);
    target->directory->entries[to.name] = node;
    known_.added(identity_of(*target->directory), to.name);
    // Open handles follow the rename, so a file opened as "temp" and renamed to "notes.txt" gives
    // "notes.txt" from place_of. Directories are compared by node because each open holds its own
    // number, and a handle opened through another link keeps its name.
    for (auto& entry : handles_) {
        Handle& open = *entry.second;
        if (open.node == node && open.directory >= 0 && held(platform::DirectoryHandle{open.directory}) &&
            held(platform::DirectoryHandle{open.directory})->directory == source->directory && open.name == from.name) {
            open.directory = static_cast<int>(to.directory);
            open.name = to.name;
        }
    }
    // The word tells whether an existing target could be replaced, not whether there was one.
    effects.push_back(std::string(replace == platform::Replace::never ? "rename " : "replace ") + path_of(from) +
                      " " + path_of(to));
    return {};
}

// Gives the file a second name and never replaces an entry. Open handles keep the name they have.
Status FakeFileHost::link_entry(const platform::PlaceAt& from, const platform::PlaceAt& to) {
    if (Status failed = planned_failure(FileService::link_entry); !failed.ok()) return failed;
    const Held* source = held(from.directory);
    const Held* target = held(to.directory);
    if (source == nullptr || target == nullptr) return FailReason::other;
    auto node = entry_of(*source->directory, from.name);
    if (!node) return FailReason::missing_file;
    if (entry_of(*target->directory, to.name)) return FailReason::exists;
    // Checked after the target, so an existing name gives `exists` even on a host without links.
    if (!hard_links) return FailReason::no_links;
    if (node->file_system != target->directory->file_system) return FailReason::other_drive;
    target->directory->entries[to.name] = node;
    known_.added(identity_of(*target->directory), to.name);
    effects.push_back("link " + path_of(from) + " " + path_of(to));
    return {};
}

// Removes one name; the data stays for open handles and other links. Directories are refused.
Status FakeFileHost::remove_entry(const platform::PlaceAt& place) {
    if (Status failed = planned_failure(FileService::remove_entry); !failed.ok()) return failed;
    const Held* here = held(place.directory);
    if (here == nullptr) return FailReason::other;
    auto node = entry_of(*here->directory, place.name);
    if (!node) return FailReason::missing_file;
    if (node->kind == Node::Kind::directory) return FailReason::refused;
    here->directory->entries.erase(place.name);
    known_.removed(identity_of(*here->directory), place.name);
    effects.push_back("remove " + path_of(place));
    return {};
}

// Changes nothing but the record, which shows whether the directory was synced after the renames
// in it.
Status FakeFileHost::sync_directory(platform::DirectoryHandle directory) {
    if (Status failed = planned_failure(FileService::sync_directory); !failed.ok()) return failed;
    const Held* here = held(directory);
    if (here == nullptr) return FailReason::other;
    effects.push_back("sync directory " + here->path);
    return {};
}

// Compares the file systems' indexes, which differ only where mount has set one.
Result<bool> FakeFileHost::same_file_system(FileHandle number, platform::DirectoryHandle directory) {
    if (Status failed = planned_failure(FileService::same_file_system); !failed.ok()) {
        return failed.reason();
    }
    Handle* open = handle(number);
    const Held* here = held(directory);
    if (open == nullptr || !open->node || here == nullptr) return FailReason::other;
    return open->node->file_system == here->directory->file_system;
}

}  // namespace chrsub::testing
