/*
 * Checks KnownEntries against a directory held in memory that counts how often it is listed and
 * probed. Expected answers mostly come from filtering the same table with same_name_ignoring_case,
 * so probed, listed and remembered answers have to agree with a plain listing. The budget steers
 * the path: 0 leaves no room for even one spelling and so leads to a listing, while 1 << 20 lets
 * names of ASCII bytes with few letters be probed first. Flags on the directory make its listings
 * or probes fail. Changes to the table are either told to KnownEntries or left untold, as changes
 * by another program would be.
 */
#include "platform/known_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace chrsub::platform {
namespace {

using Names = std::vector<std::string>;

// A directory whose names a test sets, and which counts how it is read.
class TableDirectory final : public DirectoryReader {
public:
    // `links`: a name that is another link to the file of an earlier one.
    explicit TableDirectory(const Names& names, const std::map<std::string, std::string>& links = {}) {
        for (const std::string& name : names) make(name);
        // The target must be in the table already, since at() throws otherwise. Copying its
        // identity is what makes the two names links of one file.
        for (const auto& [name, of] : links) entries[name] = entries.at(of);
    }
    // A fresh inode each time, so names made this way count as different files; making a name
    // again also gives it a new identity.
    void make(const std::string& name) { entries[name] = FileIdentity{1, next_inode++}; }

    Status list(const std::function<void(std::string_view)>& visit) override {
        // Counted before any refusal or failure, to agree with KnownEntries::listings, which
        // counts attempts.
        ++listings;
        if (refuses_listing) return FailReason::refused;
        // In the host's own order, which is no order; a failure part way.
        int left = listing_fails > 0 ? static_cast<int>(entries.size()) / 2 : -1;
        // Backwards through a sorted map gives descending names, so an answer in byte order shows
        // that KnownEntries sorted it.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            // Starting from -1 the count never meets 0 and the listing is whole. A failing listing
            // stops after half the entries: with 4 entries it visits 2, with a single one it
            // visits none.
            if (left-- == 0) break;
            visit(entry->first);
        }
        if (listing_fails > 0) {
            // Counts down, so a test that sets 1 gets one failure and then a listing that works.
            --listing_fails;
            return FailReason::io_error;
        }
        return {};
    }
    Probe probe(const std::string& name) override {
        ++probes;
        // A default Probe has the outcome failed, which is different from missing: it says nothing
        // about the entry.
        if (probes_fail) return {};
        for (const auto& [entry, identity] : entries) {
            // When ignoring case, every spelling of an entry returns that entry's one identity;
            // this is how KnownEntries notices that probes can't tell the spellings apart.
            if (entry == name || (ignores_case && same_name_ignoring_case(entry, name))) {
                return {Probe::Outcome::found, identity};
            }
        }
        return {Probe::Outcome::missing, {}};
    }
    std::size_t probes_per_listing() override { return budget; }

    // What one listing filtered by the case rule gives: what KnownEntries replaces.
    Names listed_matches(std::string_view name) const {
        // Needs no sort: the map already holds its names in the byte order that matching promises.
        Names matches;
        for (const auto& entry : entries) {
            if (same_name_ignoring_case(entry.first, name)) matches.push_back(entry.first);
        }
        return matches;
    }

    std::map<std::string, FileIdentity> entries;
    std::uint64_t next_inode = 1;
    // With the default of 0 even a name without letters, which has one spelling, is over the
    // budget, so the directory is listed first.
    std::size_t budget = 0;
    bool ignores_case = false;  // a host that matches names ignoring case itself
    bool refuses_listing = false;
    bool probes_fail = false;
    int listing_fails = 0;
    int listings = 0;
    int probes = 0;
};

// The key under which KnownEntries files the table's directory; look-ups and reported changes must
// use the same one to meet.
const FileIdentity here{1, 1000};

Names matching(KnownEntries& known, TableDirectory& directory, std::string_view name) {
    auto matches = known.matching(here, name, directory);
    EXPECT_TRUE(matches.ok()) << name;
    // The placeholder makes the caller's comparison fail too, without asking a failed result for
    // its value.
    return matches.ok() ? matches.value() : Names{"(failed)"};
}

struct DirectoryCase {
    const char* what;
    Names names;
    std::map<std::string, std::string> links;
};

// A \x escape takes in every hex digit that follows, so a name with a letter from a to f right
// after such a byte would need its literal split.
const DirectoryCase directories[] = {
    {"empty", {}, {}},
    {"one name", {"notes.txt"}, {}},
    {"mixed case", {"Notes.Txt", "readme"}, {}},
    {"case twins", {"notes.txt", "NOTES.TXT", "Notes.txt", "other"}, {}},
    {"twins that are links of one file", {"data.txt"}, {{"DATA.TXT", "data.txt"}}},
    {"bytes past ASCII have no case", {"\xe9t\xe9.txt", "\xc9T\xc9.TXT", "caf\xc3\xa9"}, {}},
    {"no letters", {"12-34", "_"}, {}},
    {"a dot name", {".Hidden", ".hidden"}, {}},
};

const std::string_view looked_up[] = {
    "notes.txt", "NOTES.TXT", "nOtEs.TxT", "missing", "readme", "README", "data.txt",
    "\xe9t\xe9.txt", "\xe9T\xe9.TXT", "CAF\xc3\xa9", "caf\xc3\x89", "12-34", "_", ".HIDDEN", "",
};

TEST(KnownEntries, MatchWhatOneListingMatches) {
    for (const DirectoryCase& d : directories) {
        for (std::size_t budget : {std::size_t{0}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(d.what) + (budget ? ", probed" : ", listed"));
            TableDirectory directory(d.names, d.links);
            directory.budget = budget;
            KnownEntries known;
            // Twice: the second time from what was learnt.
            for (int round = 0; round < 2; ++round) {
                // With the large budget the first names are probed, 8 letters in "notes.txt"
                // making 256 spellings. The first name with a byte past ASCII forces the listing
                // at the latest, and the names after it and the whole second round are answered
                // from that.
                for (std::string_view name : looked_up) {
                    EXPECT_EQ(matching(known, directory, name), directory.listed_matches(name)) << name;
                }
            }
            EXPECT_LE(directory.listings, 1);
            EXPECT_EQ(known.listings(), static_cast<std::size_t>(directory.listings));
        }
    }
}

TEST(KnownEntries, ProbesOnlyWhereTheyCanTell) {
    struct Case {
        const char* what;
        Names names;
        std::map<std::string, std::string> links;
        std::string_view name;
        bool ignores_case;
        int listings;
    };
    const Case cases[] = {
        {"a name of ASCII bytes", {"Notes.Txt", "x"}, {}, "NOTES.TXT", false, 0},
        {"a missing name", {"x"}, {}, "notes.txt", false, 0},
        {"case twins", {"notes.txt", "NOTES.TXT"}, {}, "Notes.txt", false, 0},
        // Two spellings that lead to one file: two links, or one entry on a
        // host that ignores case.
        {"twins that are links of one file", {"a.txt"}, {{"A.TXT", "a.txt"}}, "a.txt", false, 1},
        {"a host that ignores case", {"Notes.Txt"}, {}, "notes.txt", true, 1},
        {"a host that ignores case, nothing there", {"x"}, {}, "notes.txt", true, 0},
        // Such a host may match bytes past ASCII that the case rule keeps apart.
        {"a byte past ASCII", {"\xc9T\xc9"}, {}, "\xe9T\xe9", true, 1},
        {"no letters, a byte past ASCII", {"\xc9"}, {}, "\xe9", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableDirectory directory(c.names, c.links);
        // Large enough for every ASCII name here, so a listing in these cases means that the
        // probes could not tell, not that they cost too much.
        directory.budget = 1 << 20;
        directory.ignores_case = c.ignores_case;
        KnownEntries known;
        // On the host that ignores case, the first two spellings of "notes.txt" both find
        // "Notes.Txt" with one identity, so the directory is listed. With nothing there all 256
        // spellings are missing, which is a clear answer without a listing.
        EXPECT_EQ(matching(known, directory, c.name), directory.listed_matches(c.name));
        EXPECT_EQ(directory.listings, c.listings);
    }
}

TEST(KnownEntries, TheProbesOfADirectoryCostAtMostAListing) {
    TableDirectory directory({"ab", "xyz"});
    directory.budget = 16;
    KnownEntries known;
    EXPECT_EQ(matching(known, directory, "AB"), (Names{"ab"}));   // 4 spellings
    EXPECT_EQ(matching(known, directory, "xyz"), (Names{"xyz"}));  // 8 more: 12
    EXPECT_EQ(directory.listings, 0);
    EXPECT_EQ(matching(known, directory, "abc"), (Names{}));      // 8 more would be 20
    EXPECT_EQ(directory.listings, 1);
    int probes = directory.probes;
    // This name was not looked up before, yet the complete listing already shows it absent; the
    // one probe is of the spelling given. For "XYZ" below, the probe is of the match "xyz"
    // instead.
    EXPECT_EQ(matching(known, directory, "pq"), (Names{}));
    EXPECT_EQ(matching(known, directory, "XYZ"), (Names{"xyz"}));
    EXPECT_EQ(directory.listings, 1);
    // Only the answers given are checked now: one probe each.
    EXPECT_EQ(directory.probes, probes + 2);

    TableDirectory large({"n"});
    large.budget = 1 << 20;
    KnownEntries other;
    const std::string many_letters(40, 'n');  // far too many spellings to count
    // From 32 letters on spelling_count gives 0, which rules out probing whatever the budget.
    EXPECT_EQ(matching(other, large, many_letters), (Names{}));
    EXPECT_EQ(large.listings, 1);
}

// One of the host's own changes: made in the directory and told.
struct OwnChange {
    enum { add, remove } kind;
    std::string name;
};

TEST(KnownEntries, StayTrueAcrossTheHostsOwnChanges) {
    const OwnChange changes[] = {
        {OwnChange::add, "NOTES.OLD"},  {OwnChange::add, "temp"},      {OwnChange::remove, "notes.txt"},
        {OwnChange::add, "notes.txt"},  {OwnChange::add, "Notes.Old"}, {OwnChange::remove, "NOTES.OLD"},
        {OwnChange::remove, "temp"},    {OwnChange::add, "TEMP"},      {OwnChange::remove, "Notes.Old"},
        {OwnChange::remove, "other"},
    };
    const std::string_view names[] = {"notes.txt", "NOTES.OLD", "temp", "other", "missing"};
    for (std::size_t budget : {std::size_t{0}, std::size_t{64}, std::size_t{1} << 20}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        TableDirectory directory({"notes.txt", "other"});
        directory.budget = budget;
        KnownEntries known;
        // Fills the memory before the changes, since added and removed do nothing for a directory,
        // or a probed name, that is not yet known.
        for (std::string_view name : names) matching(known, directory, name);
        for (const OwnChange& change : changes) {
            SCOPED_TRACE(change.name);
            if (change.kind == OwnChange::add) {
                directory.make(change.name);
                // Telling matters most for twins: with "NOTES.OLD" known and still there, the
                // check by probes would not reveal a new "Notes.Old".
                known.added(here, change.name);
            } else {
                directory.entries.erase(change.name);
                known.removed(here, change.name);
            }
            for (std::string_view name : names) {
                EXPECT_EQ(matching(known, directory, name), directory.listed_matches(name)) << name;
            }
        }
        Names all;
        for (const auto& entry : directory.entries) all.push_back(entry.first);
        // At the largest budget the look-ups were all probed, so this makes the first listing. At
        // 0 and 64 the first look-up already listed, as "notes.txt" has 256 spellings, and the
        // names come from memory kept up by the changes.
        auto every = known.every_name(here, directory);
        ASSERT_TRUE(every.ok());
        EXPECT_EQ(every.value(), all);
        EXPECT_LE(directory.listings, 1);
    }
}

TEST(KnownEntries, ChangesFromOutside) {
    struct Case {
        const char* what;
        Names before;
        Names removed;
        Names made;
        std::string_view name;
        Names seen;  // what the look-up gives after the change
    };
    const Case cases[] = {
        // Seen: a spelling that the look-up gives or is given.
        {"the entry vanished", {"notes.txt"}, {"notes.txt"}, {}, "NOTES.TXT", {}},
        {"the entry vanished, another spelling came", {"notes.txt"}, {"notes.txt"}, {"NOTES.TXT"},
         "notes.txt", {"NOTES.TXT"}},
        {"the spelling given appeared", {}, {}, {"NOTES.OLD"}, "NOTES.OLD", {"NOTES.OLD"}},
        {"a twin vanished", {"a.txt", "A.TXT"}, {"A.TXT"}, {}, "a.txt", {"a.txt"}},
        // Missed: another spelling beside what is known.
        {"a twin appeared", {"notes.txt"}, {}, {"NOTES.TXT"}, "notes.txt", {"notes.txt"}},
        {"another spelling appeared", {}, {}, {"notes.old"}, "NOTES.OLD", {}},
    };
    for (const Case& c : cases) {
        for (std::size_t budget : {std::size_t{0}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.what) + (budget ? ", probed" : ", listed"));
            TableDirectory directory(c.before);
            directory.budget = budget;
            KnownEntries known;
            EXPECT_EQ(matching(known, directory, c.name), directory.listed_matches(c.name));
            // Neither added nor removed is called here, so the next look-up has just its own
            // probes to notice the change. When "A.TXT" is gone from a known pair, its probe comes
            // back missing, the directory is forgotten and a new look finds "a.txt" alone.
            for (const std::string& name : c.removed) directory.entries.erase(name);
            for (const std::string& name : c.made) directory.make(name);
            // Compared with a written answer rather than listed_matches, because in the missed
            // cases the two differ.
            EXPECT_EQ(matching(known, directory, c.name), c.seen);
        }
    }
}

TEST(KnownEntries, AHostThatFindsTheDirectoryOtherwiseForgetsIt) {
    TableDirectory directory({"notes.txt"});
    KnownEntries known;
    EXPECT_EQ(matching(known, directory, "notes.txt"), (Names{"notes.txt"}));
    directory.make("NOTES.TXT");
    // The known spelling is still there, so the check passes and the new twin stays unseen until
    // forget drops the directory.
    EXPECT_EQ(matching(known, directory, "notes.txt"), (Names{"notes.txt"}));
    known.forget(here);
    EXPECT_EQ(matching(known, directory, "notes.txt"), (Names{"NOTES.TXT", "notes.txt"}));
    EXPECT_EQ(directory.listings, 2);
}

TEST(KnownEntries, AFailedListingIsNotKept) {
    TableDirectory directory({"Notes.txt"});
    directory.listing_fails = 1;
    KnownEntries known;
    auto failed = known.matching(here, "notes.txt", directory);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.reason(), FailReason::io_error);
    // The failure left the directory marked as not complete, so this look-up lists again instead
    // of taking the partial names for the whole.
    EXPECT_EQ(matching(known, directory, "notes.txt"), (Names{"Notes.txt"}));
    EXPECT_EQ(directory.listings, 2);

    TableDirectory again({"a"});
    again.listing_fails = 1;
    KnownEntries other;
    EXPECT_EQ(other.every_name(here, again).reason(), FailReason::io_error);
    ASSERT_TRUE(other.every_name(here, again).ok());
    // Answered from the listing of the call before, hence 2 listings for three calls.
    EXPECT_EQ(other.every_name(here, again).value(), (Names{"a"}));
    EXPECT_EQ(again.listings, 2);
}

TEST(KnownEntries, ProbesThatFailGiveWayToTheListing) {
    TableDirectory directory({"Notes.txt", "NOTES.TXT"});
    directory.budget = 1 << 20;
    directory.probes_fail = true;
    KnownEntries known;
    // The first failed probe ends the probing, and the listing's answer is returned without a
    // further check.
    EXPECT_EQ(matching(known, directory, "notes.txt"), (Names{"NOTES.TXT", "Notes.txt"}));
    EXPECT_EQ(directory.listings, 1);
}

TEST(KnownEntries, ADirectoryThatMayBeSearchedButNotRead) {
    TableDirectory directory({"Notes.txt", "a.txt", "A.TXT"});
    directory.refuses_listing = true;
    KnownEntries known;
    // The refused listing leads back to probing, now bounded by a fixed limit of 4096 spellings
    // instead of the budget; 8 letters make 256.
    EXPECT_EQ(matching(known, directory, "NOTES.TXT"), (Names{"Notes.txt"}));
    EXPECT_EQ(matching(known, directory, "a.txt"), (Names{"A.TXT", "a.txt"}));
    EXPECT_EQ(matching(known, directory, "missing"), (Names{}));
    EXPECT_EQ(known.every_name(here, directory).reason(), FailReason::refused);

    // Past the limit of the probes, only the spelling given is found.
    const std::string long_name = "abcdefghijklmnopqrstuvwxyz";
    directory.make(long_name);
    // 26 letters make 2^26 spellings, far past 4096 (12 letters), so one probe of the name as
    // given decides. The same entry is therefore not found under its upper-case spelling below.
    EXPECT_EQ(matching(known, directory, long_name), (Names{long_name}));
    std::string upper = long_name;
    for (char& c : upper) c = base::upper_case_byte(c);
    EXPECT_EQ(matching(known, directory, upper), (Names{}));
}

}  // namespace
}  // namespace chrsub::platform
