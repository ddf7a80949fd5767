// What a file host has learnt of the names in its directories, so that the
// look-ups of a run, which match names ignoring case, list a directory at
// most once. For each directory (known by its own identity, so that every
// path to it shares what was learnt) it holds either every name, from one
// listing, or, for some names, which entries match them: found by probing
// each case spelling of the name, where that costs less than a listing. The
// host tells it of its own successful creates, links, renames and removals,
// and so it stays true across them.
//
// Changes made from outside during the run: an answer from what is known is
// checked by probing the spellings it names (each match, or the name given
// where none matched), and where one is found otherwise the directory is
// forgotten and looked at afresh. So an entry of the name that vanished is
// always seen, and one that appeared under the spelling given. What can be
// missed is an entry that appeared under another case spelling: the program
// then goes on with the spelling it has, and may leave a second entry of the
// name beside it, as a change just after a listing always could; the steps
// that never replace (an exclusive create, a no-replace rename, a link)
// still put nothing over an existing entry. Between a look-up and the step
// that uses it, an entry may still vanish (the step fails as for a missing
// entry) or appear (the no-replace steps refuse it); a host whose step finds
// the directory other than known calls forget. A listing that fails is not
// kept.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_host.hpp"

namespace chrsub::platform {

// One look at a single name, exactly as spelled.
struct Probe {
    enum class Outcome { missing, found, failed };
    Outcome outcome = Outcome::failed;
    FileIdentity identity;  // of the entry itself (a symbolic link's own), when found
};

// How a host reads one directory for KnownEntries.
class DirectoryReader {
public:
    // Calls `visit` with every name in the directory but "." and ".." (names
    // hold no NUL); refused where the directory may be searched but not read.
    // A listing that fails may have visited some names first.
    virtual Status list(const std::function<void(std::string_view)>& visit) = 0;
    // Whether the directory holds an entry of exactly this name.
    virtual Probe probe(const std::string& name) = 0;
    // About how many probes cost as much as one listing of the directory.
    virtual std::size_t probes_per_listing() = 0;

protected:
    ~DirectoryReader() = default;
};

class KnownEntries {
public:
    // The names of the entries of `directory` that equal `name` ignoring case
    // (same_name_ignoring_case), in byte order: none, one, or two and more
    // (ambiguous). Answered from what is known where that still holds (see
    // above); otherwise probes the spellings of a name of ASCII bytes while
    // their count and the probes made there before stay within
    // probes_per_listing, and lists the directory where they may not or can't
    // tell (a failed probe, or two spellings that lead to one entry, as on a
    // host that ignores case itself). Where the directory can't be listed but
    // may be searched, the probes tell, up to a limit; past it only the
    // spelling given can be found. A listing's failure is its reason.
    Result<std::vector<std::string>> matching(const FileIdentity& directory, std::string_view name,
                                              DirectoryReader& reader);
    // Every name in `directory`, in byte order, listing it where that was not
    // done yet; a failed listing's reason (refused where it can't be listed).
    Result<std::vector<std::string>> every_name(const FileIdentity& directory, DirectoryReader& reader);

    // The host made the entry `name` in `directory` (a create, a link, the
    // new name of a rename); an entry of that spelling may have been there.
    void added(const FileIdentity& directory, std::string_view name);
    // The host removed the entry `name` of `directory`.
    void removed(const FileIdentity& directory, std::string_view name);
    // The host found `directory` other than it was told: nothing of it is
    // known any more.
    void forget(const FileIdentity& directory);

    // How many listings were made (tried) so far.
    std::size_t listings() const { return listings_; }

private:
    struct Directory {
        // Every name, in the listing's order and each followed by a NUL, once
        // the directory is listed: a look-up there reads them through, which
        // costs far less than indexing them would for the few look-ups of a
        // run.
        bool complete = false;
        std::string names;
        // Before it is listed, what the probes found: the upper-cased name,
        // and the entries that match it in byte order (none: an empty list).
        std::unordered_map<std::string, std::vector<std::string>> probed;
        std::size_t probes_made = 0;
    };
    using Key = std::pair<std::uint64_t, std::uint64_t>;

    // What is known of the names equal to `name` ignoring case, if anything.
    std::optional<std::vector<std::string>> known_matches(const Key& key, std::string_view name) const;
    Status list_into(Directory& known, DirectoryReader& reader);

    std::map<Key, Directory> directories_;
    std::size_t listings_ = 0;
};

}  // namespace chrsub::platform
