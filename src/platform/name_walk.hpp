// The walk along a host name that every file host takes: each component
// after the base matched against its directory's entries ignoring case,
// through what KnownEntries knows of them. A host only says how its
// directories are opened and read (WalkedDirectory); so the hosts differ in
// what they store, never in how a name is looked up.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_host.hpp"
#include "platform/known_entries.hpp"

namespace chrsub::platform {

// What a directory search sees of an entry that was listed: an ordinary
// file, something else (a directory, a device, a link that leads nowhere),
// or nothing any more.
enum class SearchedEntry { gone, other, file };

// The directory that a walk stands in, as a host reads it and steps on.
class WalkedDirectory : public DirectoryReader {
public:
    // Stands in the directory `base`, a host path taken exactly; a missing
    // one is a missing path.
    virtual Status start(const std::string& base) = 0;
    // The identity of the directory it stands in.
    virtual FileIdentity identity() const = 0;
    // Stands in its entry `name` (the host's spelling) instead: missing_path
    // where that is no directory, or gone. A failure leaves it where it was.
    virtual Status enter(const std::string& name) = 0;
    // What the search takes its entry `name` (the host's spelling) for.
    virtual SearchedEntry search(const std::string& name) = 0;

protected:
    ~WalkedDirectory() = default;
};

// An entry of a directory as a name names it: the host's spelling and
// whether it is there, or the spelling given where no entry matches.
struct NamedEntry {
    std::string name;
    bool exists = false;
};

// The entry of `directory` that `name` names ignoring case; ambiguous where
// two or more match, a failed listing's reason.
Result<NamedEntry> entry_named(KnownEntries& known, WalkedDirectory& directory, std::string_view name);

// Starts `directory` at the base of `name` (which has components) and walks
// through all of them but the last, each a directory: missing_path where one
// is missing or no directory, ambiguous, or a listing's reason. Then the
// entry that the last names there; an empty last component (a name that
// ends in a separator) is the directory itself, an empty name that exists.
Result<NamedEntry> locate_in(KnownEntries& known, WalkedDirectory& directory, const HostName& name);

// The directory search of `pattern` as FileHost::find_files promises it,
// with `directory` left standing in the directory searched.
Status search_files(KnownEntries& known, WalkedDirectory& directory, const HostName& pattern);

}  // namespace chrsub::platform
