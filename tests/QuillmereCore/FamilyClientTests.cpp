/*
 * Checks the parts of the family client that need no server: reading identifiers, merging links
 * into people, finding a code in pasted text and cutting records into batches. Everything here is
 * computed from values built in the test, with fixed dates, so there is no fixture. The rules
 * build on each other: a connection taken from an identifier decides which links form one person,
 * and the person's dates decide the order. Text is judged by whole characters as a reader sees
 * them, so several cases add a combining mark to a letter, dot or dash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuillmereCore/FamilyClient.hpp"
#include "TestDates.hpp"

using quillmere::Date;
using quillmere::FamilyClient;
using quillmere::SyncRecord;

TEST(FamilyClientModel, ConnectionWayBackAndShelf) {
    struct Case {
        // The connection is the first non-empty piece between dots, or the whole identifier if
        // there is none: "a.b.c" gives "a" and "..." stays "...". A way back must end in exactly
        // ".back", so capitals, a trailing space or a mark on the last letter all rule it out.
        const char* id;
        const char* connection;
        bool wayBack;
    } cases[] = {
        {"k3j9.back", "k3j9", true},
        {"k3j9", "k3j9", false},
        {"a.b.c", "a", false},
        {".k3j9.back", "k3j9", true},
        {"", "", false},
        {"...", "...", false},
        {".back", "back", true},
        {"k3j9.BACK", "k3j9", false},
        {"k3j9back", "k3j9back", false},
        {"k3j9.back ", "k3j9", false},
        {"k3j9.back\u0301", "k3j9", false},
        // A dot that carries a mark is no dot.
        {"k3.\u0301j9", "k3.\u0301j9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FamilyClient::connection(c.id), c.connection) << c.id;
        EXPECT_EQ(FamilyClient::isWayBack(c.id), c.wayBack) << c.id;
        EXPECT_EQ(FamilyClient::shelf(c.id, "Ann"), c.wayBack ? "From Ann" : "Ann") << c.id;
    }
    // An empty name gets no special treatment, so the prefix and its space remain.
    EXPECT_EQ(FamilyClient::shelf("k3j9.back", ""), "From ");

    FamilyClient::Link derived("k3j9.back", "Ann", Date());
    EXPECT_EQ(derived.connection, "k3j9");
    EXPECT_TRUE(derived.isWayBack());
    EXPECT_EQ(derived.shelfTitle(), "From Ann");
    // A connection given explicitly is kept even when empty; it is derived only when the argument
    // is left out.
    EXPECT_EQ(FamilyClient::Link("k3j9", "Ann", Date(), "").connection, "");
    EXPECT_EQ(FamilyClient::Link("k3j9", "Ann", Date(), "other").connection, "other");
}

TEST(FamilyClientModel, InviteExpiresAtItsInstant) {
    FamilyClient::Invite invite{"K7PQ-3MZX", "K7PQ3MZX", utc(2025, 3, 1, 12)};
    EXPECT_FALSE(invite.hasExpired(invite.expiresAt - 1));
    // The instant of expiry itself already counts as expired, one second earlier does not.
    EXPECT_TRUE(invite.hasExpired(invite.expiresAt));
    EXPECT_TRUE(invite.hasExpired(invite.expiresAt + 1));
}

TEST(FamilyClientModel, ValuesCompareFieldByField) {
    FamilyClient::Invite invite{"K7PQ-3MZX", "K7PQ3MZX", utc(2025, 3, 1, 12)};
    EXPECT_EQ(invite, (FamilyClient::Invite{"K7PQ-3MZX", "K7PQ3MZX", utc(2025, 3, 1, 12)}));
    EXPECT_NE(invite, (FamilyClient::Invite{"K7PQ-3MZX", "K7PQ3MZX", utc(2025, 3, 1, 13)}));

    FamilyClient::Link s("c1", "Sam", utc(2025, 3, 1));
    FamilyClient::Link r("c1.back", "Ann", utc(2025, 1, 1));
    FamilyClient::Links links{{s}, {r}};
    EXPECT_EQ(links, (FamilyClient::Links{{s}, {r}}));
    // The same two links in swapped directions are a different value, because sending and
    // receiving mean different things.
    EXPECT_NE(links, (FamilyClient::Links{{r}, {s}}));
    EXPECT_EQ(FamilyClient::Links::none(), (FamilyClient::Links{}));
    EXPECT_EQ(links.people(), (std::vector<FamilyClient::Person>{{"c1", s, r}}));
    EXPECT_NE((FamilyClient::Person{"c1", s, std::nullopt}), (FamilyClient::Person{"c1", std::nullopt, s}));
}

TEST(FamilyClientModel, LinksMergeIntoPeopleOldestFirst) {
    EXPECT_TRUE(FamilyClient::Links::none().people().empty());

    FamilyClient::Link s("c1", "Sam", utc(2025, 3, 1));
    FamilyClient::Link r1("c1.back", "Ann", utc(2025, 1, 1));
    FamilyClient::Link r2("c2", "Bea", utc(2025, 2, 1));
    // The first sending and the first receiving link both have connection "c1" and become one
    // person, while "c2" stands alone.
    auto people = FamilyClient::Links{{s}, {r1, r2}}.people();
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0].id, "c1");
    EXPECT_EQ(people[0].sending, s);
    EXPECT_EQ(people[0].receiving, r1);
    // The earlier of the two dates counts, here January rather than March. That puts this person
    // ahead of "c2", which dates from February.
    EXPECT_EQ(people[0].since(), utc(2025, 1, 1));
    EXPECT_EQ(people[0].ownName(), "Ann");
    // With links in both directions the sending one is preferred, whereas the person's own name
    // comes from the receiving one.
    EXPECT_EQ(people[0].anyLink(), s);
    EXPECT_EQ(people[1].id, "c2");
    EXPECT_FALSE(people[1].sending);
    EXPECT_EQ(people[1].anyLink(), r2);

    // The later of two links with one connection wins; the connection keeps its first place.
    FamilyClient::Link early("d1", "First", utc(2025, 1, 1));
    // The suffix ".x" is dropped, so this link shares the connection "d1" with the one before it.
    FamilyClient::Link late("d1.x", "Second", utc(2025, 1, 1));
    FamilyClient::Link other("e1", "Other", utc(2025, 1, 1));
    people = FamilyClient::Links{{early, other, late}, {}}.people();
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0].sending, late);
    // There is no receiving link to take a name from.
    EXPECT_FALSE(people[0].ownName());
    EXPECT_EQ(people[1].id, "e1");

    // Equal dates keep the order of first appearance: sending connections, then receiving-only ones.
    Date same = utc(2024, 6, 1);
    people =
        FamilyClient::Links{{FamilyClient::Link("b", "B", same), FamilyClient::Link("a", "A", same)},
                            {FamilyClient::Link("c", "C", same), FamilyClient::Link("a.back", "A2", same)}}
            .people();
    ASSERT_EQ(people.size(), 3u);
    // The sort by date has to be stable to give b, a, c. The receiving link "a.back" joins the
    // person that the sending list already placed, so it does not move "a" behind "c".
    EXPECT_EQ(people[0].id, "b");
    EXPECT_EQ(people[1].id, "a");
    EXPECT_EQ(people[2].id, "c");

    // Connections that differ only in normalisation are one person, under the first spelling.
    people = FamilyClient::Links{{FamilyClient::Link("caf\u00E9", "X", same)},
                                 {FamilyClient::Link("cafe\u0301.back", "Y", same)}}
                 .people();
    // One spelling uses a single code point, the other a letter plus a combining mark. Comparing
    // bytes would make two people of them.
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].id, "caf\u00E9");
    EXPECT_EQ(people[0].ownName(), "Y");

    // A person without links has no date to offer, so the earliest one stands in and nothing is
    // thrown.
    EXPECT_EQ((FamilyClient::Person{"nobody", std::nullopt, std::nullopt}.since()), Date::distantPast());
    EXPECT_FALSE((FamilyClient::Person{"nobody", std::nullopt, std::nullopt}.anyLink()));
}

TEST(FamilyClientModel, ReportReasonsAndFailures) {
    // Both arrays follow the order of allCases. The raw values are also what a report sends to the
    // server, so changing them changes the requests.
    const char* raw[] = {"offensive", "sexual", "harassment", "spam", "other"};
    const char* titles[] = {"Offensive or hateful", "Sexual content", "Bullying or harassment",
                            "Spam or advertising", "Something else"};
    for (std::size_t i = 0; i < FamilyClient::ReportReason::allCases.size(); ++i) {
        FamilyClient::ReportReason reason = FamilyClient::ReportReason::allCases[i];
        EXPECT_EQ(reason.rawValue(), raw[i]);
        EXPECT_EQ(reason.title(), titles[i]);
        EXPECT_EQ(FamilyClient::ReportReason::fromRawValue(raw[i]), reason);
    }
    // Raw values are matched with their case, so a capital letter is enough to find nothing.
    EXPECT_FALSE(FamilyClient::ReportReason::fromRawValue("Spam"));

    using Failure = FamilyClient::Failure;
    struct Case {
        Failure failure;
        const char* description;
    } cases[] = {
        {Failure::refused("The server said no."), "The server said no."},
        {Failure::transport("Could not connect."), "Could not connect."},
        {Failure::notSignedIn(), "Sign in first."},
        {Failure::notAvailable(), "This server can't share words yet."},
        {Failure::noSuchCode(), "That code has expired or has already been used."},
        {Failure::yourOwnInvite(), "That's your own invite \u2014 it's for somebody else's phone."},
        {Failure::notConfigured(), "No server has been set up for this app."},
    };
    // Refused and transport failures carry the text they were given; the other kinds have a fixed
    // sentence.
    for (const auto& c : cases)
        EXPECT_STREQ(c.failure.what(), c.description);
    EXPECT_EQ(Failure::refused("a"), Failure::refused("a"));
    EXPECT_FALSE(Failure::refused("a") == Failure::refused("b"));
    // Equality needs both the kind and the text to agree; the same words under another kind are a
    // different failure.
    EXPECT_FALSE(Failure::refused("a") == Failure::transport("a"));
    EXPECT_EQ(Failure::notSignedIn(), Failure::notSignedIn());
}

TEST(FamilyClientModel, FindsTheInviteCodeInPastedText) {
    struct Case {
        // A code is two groups of four symbols, joined directly or by one hyphen or dash, in
        // either case, and is returned in capitals without the separator. A space, an underscore,
        // the digit 0 or a letter directly in front spoils the match. Ordinary words can fit the
        // pattern too: "BEST-PART" is accepted when it stands alone but gives way when K7PQ-3MZX
        // follows.
        const char* text;
        std::optional<std::string> code;
    } cases[] = {
        {"k7pq-3mzx", "K7PQ3MZX"},
        {"K7PQ\u20133MZX", "K7PQ3MZX"},
        {"K7PQ\u20143MZX", "K7PQ3MZX"},
        {"K7PQ\u20103MZX", "K7PQ3MZX"},
        {"Join me with K7PQ-3MZX tonight", "K7PQ3MZX"},
        {"K7PQ3MZX", "K7PQ3MZX"},
        {"  k7pq3mzx \n", "K7PQ3MZX"},
        {"K7PQ 3MZX", std::nullopt},
        {"K7PQ - 3MZX", std::nullopt},
        {"K7PQ-3MZ", std::nullopt},
        {"K7PQ-3MZ0", std::nullopt},
        {"XK7PQ-3MZX", std::nullopt},
        {"BEST-PART", "BESTPART"},
        {"BEST-PART or K7PQ-3MZX", "K7PQ3MZX"},
        {"AB2C-D3EF-GH4J", "AB2CD3EF"},
        {"", std::nullopt},
        {"K7PQ_3MZX", std::nullopt},
        // A separator that carries a mark is no separator; a symbol with a mark is no symbol.
        {"K7PQ-\u03013MZX", std::nullopt},
        {"K7PQ-3MZX\u0301", std::nullopt},
        {"K7P\u00D6-3MZX", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FamilyClient::code(c.text), c.code) << c.text;
}

TEST(FamilyClientModel, CutsRecordsIntoBatchesOfWholeWords) {
    // Tombstones are enough here because batching is tested by kind and identifier alone.
    auto record = [](SyncRecord::Kind kind, std::string id) {
        return SyncRecord::tombstone(kind, std::move(id), Date());
    };
    using K = SyncRecord::Kind;
    // Reduces the batches to identifiers, so a wrong cut shows up readably in the test output.
    auto ids = [](const std::vector<std::vector<SyncRecord>>& batches) {
        std::vector<std::vector<std::string>> out;
        for (const auto& batch : batches) {
            out.emplace_back();
            for (const auto& r : batch)
                out.back().push_back(r.id);
        }
        return out;
    };
    using Batches = std::vector<std::vector<std::string>>;
    std::vector<SyncRecord> bwscws{record(K::book, "B"),     record(K::word, "W1"), record(K::sense, "S1"),
                                   record(K::context, "C1"), record(K::word, "W2"), record(K::sense, "S2")};
    EXPECT_EQ(ids(FamilyClient::batches(bwscws, 300)), (Batches{{"B", "W1", "S1", "C1", "W2", "S2"}}));
    // Book B and the first word with its sense and context make four records. The second word
    // brings two more, and as six would exceed the limit of five, it moves to a new batch as a
    // whole.
    EXPECT_EQ(ids(FamilyClient::batches(bwscws, 5)), (Batches{{"B", "W1", "S1", "C1"}, {"W2", "S2"}}));
    // A limit of zero or below neither loses records nor loops for ever: each word still gets a
    // batch with what belongs to it, so a batch may be larger than the limit.
    EXPECT_EQ(ids(FamilyClient::batches(bwscws, 0)), (Batches{{"B", "W1", "S1", "C1"}, {"W2", "S2"}}));
    EXPECT_EQ(ids(FamilyClient::batches(bwscws, -3)), (Batches{{"B", "W1", "S1", "C1"}, {"W2", "S2"}}));
    // A book stays with the word after it, so B begins the second batch instead of ending the
    // first.
    EXPECT_EQ(
        ids(FamilyClient::batches(
            {record(K::word, "W1"), record(K::sense, "S1"), record(K::book, "B"), record(K::word, "W2")}, 2)),
        (Batches{{"W1", "S1"}, {"B", "W2"}}));
    // A sense that comes before any word joins the first word, even at a limit of 1.
    EXPECT_EQ(ids(FamilyClient::batches({record(K::sense, "S1"), record(K::word, "W1")}, 1)),
              (Batches{{"S1", "W1"}}));
    EXPECT_TRUE(FamilyClient::batches({}, 300).empty());

    std::vector<SyncRecord> big{record(K::word, "W")};
    // Alternates senses and cards, so both kinds are shown to stay with their word.
    for (int i = 0; i < 400; ++i)
        big.push_back(record(i % 2 ? K::card : K::sense, "x" + std::to_string(i)));
    big.push_back(record(K::word, "V"));
    auto batches = FamilyClient::batches(big, FamilyClient::maximumRecords);
    ASSERT_EQ(batches.size(), 2u);
    // The word and its 400 followers are never split, which gives 401 records in one batch; the
    // next word then opens the second.
    EXPECT_EQ(batches[0].size(), 401u);
    EXPECT_EQ(batches[1].size(), 1u);
}
