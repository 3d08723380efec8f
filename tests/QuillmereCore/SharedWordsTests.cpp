/*
 * Checks how one dictionary entry becomes the list of sync records sent for a shared word: book,
 * word, an optional context, the senses and one card. Records refer to each other by ids built
 * from the text, so the tests check ids and payloads together. A fixed time is passed in to make
 * whole records comparable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuillmereCore/SenseRanker.hpp"
#include "QuillmereCore/SharedWords.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereCore/Text.hpp"
#include "TestDates.hpp"

using quillmere::DictionaryEntry;
using quillmere::DictionarySense;
using quillmere::SharedWords;
using quillmere::SyncIdentity;
using quillmere::SyncRecord;

namespace {

// Pronunciation and links are fixed, so tests vary only the headword, the senses and the ranked
// flag, which decides whether the ranker is consulted.
DictionaryEntry entry(std::string headword, std::vector<DictionarySense> senses, bool ranked) {
    return DictionaryEntry{std::move(headword), "/dɒɡ/", "https://example.com/dog.mp3", std::move(senses),
                           "https://example.com/dog", ranked};
}

// The two senses have opposite gaps: the first has an example, a synonym and a note, the second
// only an antonym. A field copied from the wrong sense would show.
std::vector<DictionarySense> twoSenses() {
    return {DictionarySense{"s1", "noun", "A domesticated carnivorous mammal.", "The dog barked.", {"hound"}, {}, "Common."},
            DictionarySense{"s2", "verb", "To follow closely.", std::nullopt, {}, {"lead"}, std::nullopt}};
}

// Keeps the order of the records, so comparing ids also checks their sequence.
std::vector<std::string> ids(const std::vector<SyncRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record.id);
    return out;
}

} // namespace

TEST(SharedWords, BuildsBookWordSensesAndOneCard) {
    const auto now = utc(2025, 4, 2, 9, 30);
    // No sentence is given, so there is no context record and "Garden" appears nowhere in the
    // result.
    auto records = SharedWords::records(entry("Dog's", twoSenses(), true), std::nullopt, std::nullopt, "Garden",
                                        "Shared words", now);
    // "Dog's" gives the id "dog", lower-cased and without the possessive, while its payload keeps
    // the original spelling. Ids nest from there: "dog#0" is the first sense and "dog#0#0" is its
    // card.
    EXPECT_EQ(ids(records), (std::vector<std::string>{"shared words", "dog", "dog#0", "dog#1", "dog#0#0"}));
    for (const auto& record : records) {
        EXPECT_EQ(record.revisedAt, now);
        EXPECT_FALSE(record.deleted);
        ASSERT_TRUE(record.payload);
        // The payload is a variant whose alternatives follow the order of the Kind values, so its
        // index has to equal the kind. Reordering either one alone breaks this.
        EXPECT_EQ(record.payload->index(), static_cast<std::size_t>(record.kind.operator SyncRecord::Kind::Value()));
    }
    EXPECT_EQ(std::get<SyncRecord::Book>(*records[0].payload), (SyncRecord::Book{"Shared words", std::nullopt, now}));
    EXPECT_EQ(std::get<SyncRecord::Word>(*records[1].payload),
              (SyncRecord::Word{"Dog's", "/dɒɡ/", std::nullopt, std::nullopt, "shared words", now}));

    // Built field by field, with the rest left at their defaults, so the antonyms are expected to
    // be empty.
    SyncRecord::Sense first{};
    first.word = "dog";
    first.partOfSpeech = "noun";
    first.definition = "A domesticated carnivorous mammal.";
    first.example = "The dog barked.";
    first.synonyms = {"hound"};
    first.note = "Common.";
    first.order = 0;
    first.isStudied = true;
    EXPECT_EQ(std::get<SyncRecord::Sense>(*records[2].payload), first);
    const auto& second = std::get<SyncRecord::Sense>(*records[3].payload);
    EXPECT_EQ(second.order, 1);
    EXPECT_FALSE(second.isStudied);
    EXPECT_EQ(second.antonyms, std::vector<std::string>{"lead"});
    // The card points to its sense by record id, not by position.
    EXPECT_EQ(std::get<SyncRecord::Card>(*records[4].payload),
              (SyncRecord::Card{"dog#0", 0, 0, 0, 0, now, std::nullopt, 0, 0, false, now}));

    // What is sent reads back the same.
    EXPECT_EQ(SyncRecord::decodeList(SyncRecord::encode(records)), records);
}

TEST(SharedWords, ChoosesTheStudiedSense) {
    const auto now = utc(2025, 4, 2);
    // Returns the orders of the senses marked as studied, plus the card's id and the sense it
    // names. Collecting a list makes no mark or two marks visible as well as a wrong one.
    auto studied = [&](const DictionaryEntry& e, std::optional<std::int64_t> index) {
        auto records = SharedWords::records(e, index, std::nullopt, std::nullopt, "Shared words", now);
        std::vector<std::int64_t> marked;
        for (const auto& record : records)
            if (record.kind == SyncRecord::Kind::sense && std::get<SyncRecord::Sense>(*record.payload).isStudied)
                marked.push_back(std::get<SyncRecord::Sense>(*record.payload).order);
        // The card is expected last, after all the senses.
        const auto& card = records.back();
        EXPECT_EQ(card.kind, SyncRecord::Kind::card);
        return std::make_pair(marked, card.id + " " + std::get<SyncRecord::Card>(*card.payload).sense);
    };
    using Marked = std::vector<std::int64_t>;
    EXPECT_EQ(studied(entry("dog", twoSenses(), true), 1), std::make_pair(Marked{1}, std::string("dog#1#0 dog#1")));
    // Beyond the last sense: no sense is marked and the card names none sent.
    EXPECT_EQ(studied(entry("dog", twoSenses(), true), 5), std::make_pair(Marked{}, std::string("dog#5#0 dog#5")));

    // Unranked senses go to the ranker.
    std::vector<DictionarySense> senses{
        DictionarySense{"a", "noun", "(archaic) A sort of hook used in old rigging.", {}, {}, {}, {}},
        DictionarySense{"b", "verb", "To follow someone closely and persistently.", {}, {}, {}, {}},
        DictionarySense{"c", "noun", "A domesticated animal kept as a pet or for work.", "The dog barked.", {}, {}, {}}};
    // The expected index comes from the ranker itself, so a change in its scoring does not break
    // this test as long as it does not choose sense 0.
    auto ranked = quillmere::SenseRanker::rank(senses).index;
    ASSERT_NE(ranked, 0); // the case where the ranker matters
    EXPECT_EQ(studied(entry("dog", senses, false), std::nullopt).first, Marked{ranked});
    // The same senses flagged as ranked give sense 0, so the entry's own order is trusted and the
    // ranker is not used.
    EXPECT_EQ(studied(entry("dog", senses, true), std::nullopt).first, Marked{0});
}

TEST(SharedWords, SendsTheSentenceFlattenedAndShortened) {
    const auto now = utc(2025, 4, 2);
    // Two senses without a context make five records (book, word, two senses, card). A context
    // makes six and sits at index 2, right after the word.
    auto context = [&](const std::optional<std::string>& sentence) -> std::optional<SyncRecord> {
        auto records = SharedWords::records(entry("dog", twoSenses(), true), std::nullopt, sentence, "Garden", "", now);
        if (records.size() == 6) return records[2];
        EXPECT_EQ(records.size(), 5u);
        return std::nullopt;
    };
    // Whitespace alone flattens to nothing and is treated like a missing sentence.
    EXPECT_FALSE(context(" \n\t "));
    EXPECT_FALSE(context(std::nullopt));

    // Runs of spaces and line breaks become one space and the ends are trimmed, giving "The dog
    // barked."
    auto record = context("The  dog\nbarked.\r\n");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, SyncRecord::Kind::context);
    // The id is built from the flattened sentence, so copies that differ only in spacing share one
    // id.
    EXPECT_EQ(record->id, SyncIdentity::context("dog", "The dog barked."));
    EXPECT_EQ(std::get<SyncRecord::Context>(*record->payload),
              (SyncRecord::Context{"dog", "The dog barked.", "Garden", std::nullopt, now}));

    // 60 copies of "dog  " are 300 characters, which flatten to 239 (60 words and 59 spaces). That
    // is still over the 221 allowed, so the sentence has to be cut.
    std::string longSentence;
    for (int i = 0; i < 60; ++i)
        longSentence += "dog  ";
    record = context(longSentence);
    ASSERT_TRUE(record);
    const auto& sent = std::get<SyncRecord::Context>(*record->payload).sentence;
    EXPECT_LE(quillmere::text::characterCount(sent), 221u);
    // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes here and
    // the character count above.
    EXPECT_EQ(sent.substr(sent.size() - 3), "\u2026");
    // The id must match the shortened sentence that is sent, not the longer one passed in.
    EXPECT_EQ(record->id, SyncIdentity::context("dog", sent));
}

TEST(SharedWords, EdgesOfTheEntryAndCategory) {
    const auto now = utc(2025, 4, 2);
    // Without senses there is nothing to study, so not even the book or word is sent, although an
    // index and a sentence are given.
    EXPECT_TRUE(SharedWords::records(entry("dog", {}, true), 0, "The dog barked.", "Garden", "Shared words", now).empty());

    auto records = SharedWords::records(entry("dog", twoSenses(), true), std::nullopt, std::nullopt, std::nullopt, "", now);
    // An empty category still produces a book record, with an empty id that the word refers to, so
    // the positions of the other records do not shift.
    EXPECT_EQ(records[0].id, "");
    EXPECT_EQ(std::get<SyncRecord::Book>(*records[0].payload).title, "");
    EXPECT_EQ(std::get<SyncRecord::Word>(*records[1].payload).book, "");

    // The title is kept as given; the identity is the cleaned, lowercased one.
    records = SharedWords::records(entry("dog", twoSenses(), true), std::nullopt, std::nullopt, std::nullopt,
                                   "  Emma (Kindle Edition) ", now);
    EXPECT_EQ(records[0].id, SyncIdentity::book("  Emma (Kindle Edition) "));
    EXPECT_EQ(std::get<SyncRecord::Book>(*records[0].payload).title, "  Emma (Kindle Edition) ");
}
