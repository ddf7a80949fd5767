/*
 * Resolves a host name one component at a time, trading each given spelling for the one the
 * directory holds. A lookup asks KnownEntries for the matches in the directory stood in, and the
 * walk enters the single match before taking the next component. Locating one entry and searching
 * for files share this walk, which moves the caller's WalkedDirectory and does not move it back,
 * even on failure.
 */
#include "platform/name_walk.hpp"

namespace chrsub::platform {
namespace {

// Starts at the base and walks through every component but the last.
Status walk_to_last(KnownEntries& known, WalkedDirectory& directory, const HostName& name) {
    if (Status started = directory.start(name.base); !started.ok()) return started.reason();
    std::span<const std::string> components(name.components);
    // Needs at least one component, since size() - 1 would wrap round on none. With three, the
    // first two are entered.
    for (const std::string& component : components.first(components.size() - 1)) {
        auto entry = entry_named(known, directory, component);
        if (!entry.ok()) return entry.reason();
        if (!entry.value().exists) return FailReason::missing_path;
        // Taken before the step, because a successful enter changes what identity() returns, and
        // it is this directory's entries that must be forgotten.
        FileIdentity here = directory.identity();
        if (Status entered = directory.enter(entry.value().name); !entered.ok()) {
            // Gone, or no directory, since it was seen: looked at afresh next time.
            if (entered.reason() == FailReason::missing_path) known.forget(here);
            return entered.reason();
        }
    }
    return {};
}

}  // namespace

Result<NamedEntry> entry_named(KnownEntries& known, WalkedDirectory& directory, std::string_view name) {
    auto matches = known.matching(directory.identity(), name, directory);
    if (!matches.ok()) return matches.reason();
    if (matches.value().size() > 1) return FailReason::ambiguous;
    if (matches.value().empty()) return NamedEntry{std::string(name), false};
    return NamedEntry{std::move(matches.value()[0]), true};
}

Result<NamedEntry> locate_in(KnownEntries& known, WalkedDirectory& directory, const HostName& name) {
    if (Status walked = walk_to_last(known, directory, name); !walked.ok()) return walked.reason();
    const std::string& last = name.components.back();
    if (last.empty()) return NamedEntry{std::string(), true};
    return entry_named(known, directory, last);
}

Status search_files(KnownEntries& known, WalkedDirectory& directory, const HostName& pattern) {
    // Checked before the walk, which cannot take an empty component list.
    if (pattern.components.empty() || pattern.components.back().empty()) return FailReason::missing_file;
    if (Status walked = walk_to_last(known, directory, pattern); !walked.ok()) return walked.reason();
    const std::string& last = pattern.components.back();
    bool wildcard = has_wildcard(last);
    // Both give the names in byte order, and so the matches come in it.
    auto named = wildcard ? known.every_name(directory.identity(), directory)
                          : known.matching(directory.identity(), last, directory);
    if (!named.ok()) return named.reason();

    bool found = false;
    int entries_named = 0;
    for (const std::string& name : named.value()) {
        if (wildcard && !matches_wildcard(last, name)) continue;
        // Counted before the hidden test, so a plain name matching both .Rc and .rc ends as
        // ambiguous, not as missing_file.
        ++entries_named;
        if (name.front() == '.') continue;  // hidden
        SearchedEntry entry = directory.search(name);
        if (entry == SearchedEntry::gone) known.forget(directory.identity());
        if (entry == SearchedEntry::file) found = true;
    }
    if (!wildcard && entries_named > 1) return FailReason::ambiguous;
    if (!found) return FailReason::missing_file;
    return {};
}

}  // namespace chrsub::platform
