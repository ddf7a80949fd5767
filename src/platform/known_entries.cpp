#include "platform/known_entries.hpp"

#include <algorithm>
#include <optional>

#include "base/letter_case.hpp"

namespace chrsub::platform {
namespace {

// Where a directory can't be listed, the probes are the only way to apply
// the case rule; past this many spellings they would take too long.
constexpr std::size_t unlistable_probe_limit = 4096;

// The names of a listing go into one buffer with room for those of most
// directories: one allocation, of one size whatever a small directory holds,
// so that a run's calls for memory do not change with what the directories
// on its way hold (which other programs change between two runs).
constexpr std::size_t listing_room = 32 * 1024;

// Calls `visit` with each name of a listing kept as Directory::names.
template <class Visit>
void for_each_name(std::string_view names, Visit visit) {
    for (std::size_t start = 0; start < names.size();) {
        std::size_t end = names.find('\0', start);
        visit(names.substr(start, end - start), start);
        start = end + 1;
    }
}

// Where `name` starts in a listing kept as Directory::names; npos if absent.
std::size_t position_of(std::string_view names, std::string_view name) {
    std::size_t found = std::string_view::npos;
    for_each_name(names, [&](std::string_view entry, std::size_t start) {
        if (found == std::string_view::npos && entry == name) found = start;
    });
    return found;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Beyond ASCII a host may match bytes that the case rule keeps apart (a
// file system that ignores case or normalises names): a probe could find an
// entry under a spelling that is not its own.
bool all_ascii(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The positions of the letters: each doubles the spellings of the name.
std::vector<std::size_t> letter_positions(std::string_view name) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (is_letter(name[i])) letters.push_back(i);
    }
    return letters;
}

// How many case spellings a name has; 0 when far too many to probe.
std::size_t spelling_count(std::size_t letters) { return letters < 32 ? std::size_t{1} << letters : 0; }

// The letters picked by the bits of `mask` in the other case; mask 0 is the
// name as given.
std::string spelling(std::string_view name, const std::vector<std::size_t>& letters, std::size_t mask) {
    std::string result(name);
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
        if ((mask >> bit) & 1) result[letters[bit]] = static_cast<char>(result[letters[bit]] ^ 0x20);
    }
    return result;
}

// The spellings that name an entry, in byte order; nothing where the probes
// can't tell: a probe failed, or two spellings lead to one entry, which a host
// that ignores case itself would show for a single entry as two links of one
// file show it for two.
std::optional<std::vector<std::string>> probe_spellings(std::string_view name,
                                                        const std::vector<std::size_t>& letters,
                                                        DirectoryReader& reader) {
    std::vector<std::string> found;
    std::vector<FileIdentity> identities;
    std::size_t count = spelling_count(letters.size());
    for (std::size_t mask = 0; mask < count; ++mask) {
        std::string candidate = spelling(name, letters, mask);
        Probe probe = reader.probe(candidate);
        if (probe.outcome == Probe::Outcome::failed) return std::nullopt;
        if (probe.outcome == Probe::Outcome::missing) continue;
        if (std::find(identities.begin(), identities.end(), probe.identity) != identities.end()) {
            return std::nullopt;
        }
        identities.push_back(probe.identity);
        found.push_back(std::move(candidate));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Whether the host still shows what is known of a name: every spelling that
// matched is there, or, where none did, the spelling given is not. A probe
// that fails tells nothing against it.
bool still_so(const std::vector<std::string>& matches, std::string_view name, DirectoryReader& reader) {
    if (matches.empty()) return reader.probe(std::string(name)).outcome != Probe::Outcome::found;
    return std::none_of(matches.begin(), matches.end(), [&](const std::string& match) {
        return reader.probe(match).outcome == Probe::Outcome::missing;
    });
}

void insert_sorted(std::vector<std::string>& names, std::string_view name) {
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) names.emplace(at, name);
}

}  // namespace

std::optional<std::vector<std::string>> KnownEntries::known_matches(const Key& key,
                                                                    std::string_view name) const {
    auto known = directories_.find(key);
    if (known == directories_.end()) return std::nullopt;
    const Directory& directory = known->second;
    if (directory.complete) {
        std::vector<std::string> matches;
        for_each_name(directory.names, [&](std::string_view entry, std::size_t) {
            if (same_name_ignoring_case(entry, name)) matches.emplace_back(entry);
        });
        std::sort(matches.begin(), matches.end());
        return matches;
    }
    if (auto entry = directory.probed.find(base::upper_cased(name)); entry != directory.probed.end()) {
        return entry->second;
    }
    return std::nullopt;
}

Result<std::vector<std::string>> KnownEntries::matching(const FileIdentity& directory, std::string_view name,
                                                        DirectoryReader& reader) {
    Key key{directory.device, directory.inode};
    if (auto matches = known_matches(key, name)) {
        if (still_so(*matches, name, reader)) return *matches;
        directories_.erase(key);
    }
    Directory& known = directories_[key];

    std::vector<std::size_t> letters = letter_positions(name);
    std::size_t count = spelling_count(letters.size());
    bool may_probe = all_ascii(name) && count != 0;
    // The probes of all names in a directory together cost at most about one
    // listing, so a run never pays much more than the listing would cost.
    if (may_probe && known.probes_made + count <= reader.probes_per_listing()) {
        known.probes_made += count;
        if (auto found = probe_spellings(name, letters, reader)) {
            return known.probed[base::upper_cased(name)] = std::move(*found);
        }
    }

    if (Status listed = list_into(known, reader); listed.ok()) {
        return *known_matches(key, name);
    } else if (listed.reason() != FailReason::refused) {
        return listed.reason();
    }
    if (may_probe && count <= unlistable_probe_limit) {
        if (auto found = probe_spellings(name, letters, reader)) {
            return known.probed[base::upper_cased(name)] = std::move(*found);
        }
    }
    std::string given(name);
    if (reader.probe(given).outcome == Probe::Outcome::found) return std::vector<std::string>{given};
    return std::vector<std::string>{};
}

Result<std::vector<std::string>> KnownEntries::every_name(const FileIdentity& directory,
                                                          DirectoryReader& reader) {
    Directory& known = directories_[Key{directory.device, directory.inode}];
    if (!known.complete) {
        if (Status listed = list_into(known, reader); !listed.ok()) return listed.reason();
    }
    std::vector<std::string> names;
    for_each_name(known.names, [&](std::string_view entry, std::size_t) { names.emplace_back(entry); });
    std::sort(names.begin(), names.end());
    return names;
}

Status KnownEntries::list_into(Directory& known, DirectoryReader& reader) {
    ++listings_;
    known.names.clear();
    known.names.reserve(listing_room);
    Status listed = reader.list([&](std::string_view name) {
        known.names.append(name);
        known.names.push_back('\0');
    });
    if (!listed.ok()) {
        known.names.clear();
        return listed;
    }
    known.probed.clear();
    known.complete = true;
    return {};
}

void KnownEntries::added(const FileIdentity& directory, std::string_view name) {
    auto found = directories_.find(Key{directory.device, directory.inode});
    if (found == directories_.end()) return;
    Directory& known = found->second;
    if (known.complete) {
        if (position_of(known.names, name) == std::string_view::npos) {
            known.names.append(name);
            known.names.push_back('\0');
        }
    } else if (auto entry = known.probed.find(base::upper_cased(name)); entry != known.probed.end()) {
        insert_sorted(entry->second, name);
    }
}

void KnownEntries::removed(const FileIdentity& directory, std::string_view name) {
    auto found = directories_.find(Key{directory.device, directory.inode});
    if (found == directories_.end()) return;
    Directory& known = found->second;
    if (known.complete) {
        if (std::size_t at = position_of(known.names, name); at != std::string_view::npos) {
            known.names.erase(at, name.size() + 1);
        }
    } else if (auto entry = known.probed.find(base::upper_cased(name)); entry != known.probed.end()) {
        std::vector<std::string>& names = entry->second;
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
    }
}

void KnownEntries::forget(const FileIdentity& directory) {
    directories_.erase(Key{directory.device, directory.inode});
}

}  // namespace chrsub::platform
