/*
 * Pins down the JSON form of sync records: the exact text written, what is accepted when reading,
 * and what is refused in either direction. Small builders make one sample of each kind, and
 * everyKind() gathers them for the tests of writing and round trips. Reading goes through decode()
 * for a single record or decodeList() for a list, writing through encode(), and both report
 * trouble by throwing SyncRecord::Failure with a kind of decoding or encoding. Live records carry
 * a payload; tombstones carry just kind, id and date. Several tests compare whole JSON strings, so
 * a change in key order or number format shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "QuillmereCore/SyncRecord.hpp"

using quillmere::Date;
using quillmere::SyncRecord;
using namespace std::string_literals;

namespace {

Date ms(double milliseconds) {
    return Date::fromMillisecondsSince1970(milliseconds);
}

// The default revision is a whole number of milliseconds, so it is written without rounding and a
// record can equal its own round trip.
SyncRecord live(SyncRecord::Kind kind, std::string id, SyncRecord::Payload payload,
                Date at = ms(1'700'000'000'000)) {
    return SyncRecord{kind, std::move(id), at, false, std::move(payload)};
}

SyncRecord::Word word() {
    // The quarter of a millisecond in the creation date makes the round trips check that nested
    // dates keep their fraction. The note is left absent on purpose, so that its key has to be
    // missing from the JSON.
    return {"Serendipity", "/ˌsɛr.ənˈdɪp.ɪ.ti/", std::nullopt, "en", "emma", ms(1'600'000'000'000.25)};
}
SyncRecord::Sense sense() {
    // The empty braces set the members not assigned below to defined values, so the absent
    // optional texts stay absent.
    SyncRecord::Sense sense{};
    sense.word = "serendipity";
    sense.partOfSpeech = "noun";
    // The quotes, the line break and the backslash each need an escape in JSON.
    sense.definition = "The \"happy\" accident\nof finding\\things.";
    sense.example = "A fortunate stroke of serendipity.";
    sense.synonyms = {"luck", "chance"};
    // An empty list is not an absent one: it has to be written as "antonyms":[].
    sense.antonyms = {};
    sense.order = 2;
    sense.isStudied = true;
    sense.handwrittenAt = ms(1'650'000'000'000);
    sense.originalDefinition = "Luck.";
    return sense;
}
SyncRecord::Card card() {
    // The values follow the order of the fields: sense, type, state, stability, difficulty, due,
    // last review, reps, lapses, suspended, created. Several neighbours share a type, so swapping
    // two of them would still compile. 3.25 and 6.5 are exact in binary and print in short form.
    return {"serendipity#2",      1, 2, 3.25, 6.5, ms(1'700'000'100'000), ms(1'699'000'000'000), 4, 1, false,
            ms(1'600'000'000'000)};
}
SyncRecord::Book book() {
    // A creation date of 0 is a real date, the start of 1970, and must be written rather than
    // taken as absent.
    return {"Emma", "Jane Austen", ms(0)};
}
SyncRecord::Context context() {
    return {"serendipity", "It was pure serendipity.", "Emma", std::nullopt, ms(1'500'000'000'000)};
}

// Tests pick records by position: 0 word, 1 sense, 2 card, 3 book, 4 context, 5 tombstone. Add new
// samples at the end, or those positions shift under the expected texts.
std::vector<SyncRecord> everyKind() {
    return {live(SyncRecord::Kind::word, "serendipity", word()),
            live(SyncRecord::Kind::sense, "serendipity#2", sense()),
            live(SyncRecord::Kind::card, "serendipity#2#1", card()),
            live(SyncRecord::Kind::book, "emma", book()),
            live(SyncRecord::Kind::context, "serendipity#c#0123abcd", context()),
            SyncRecord::tombstone(SyncRecord::Kind::card, "gone#0#0", ms(42))};
}

// Runs a list that is expected to be refused and returns the kind of failure, checking on the way
// that the message says the text could not be read.
SyncRecord::Failure::Kind decodingFailure(std::string_view json) {
    try {
        SyncRecord::decodeList(json);
    } catch (const SyncRecord::Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("could not be read"), std::string::npos) << failure.what();
        return failure.kind;
    }
    ADD_FAILURE() << "decoded: " << json;
    // After an unexpected success this returns the kind that the callers do not expect, so their
    // own comparison fails too and names the case.
    return SyncRecord::Failure::Kind::encoding;
}

const std::string wordPayload = R"({"headword":"dog","createdAt":0})";

} // namespace

TEST(SyncRecord, KindsHaveTheirRawValuesExactly) {
    // The names stand in the order of allCases, because the loop pairs them by index. A kind added
    // to allCases needs its name added here, or the loop reads past the end of this array.
    const char* names[] = {"word", "sense", "card", "book", "context"};
    for (std::size_t i = 0; i < SyncRecord::Kind::allCases.size(); ++i) {
        SyncRecord::Kind kind = SyncRecord::Kind::allCases[i];
        EXPECT_EQ(kind.rawValue(), names[i]);
        EXPECT_EQ(SyncRecord::Kind::fromRawValue(names[i]), kind);
    }
    // The match is exact: a capital letter, an unknown name and an empty text all give no kind.
    EXPECT_FALSE(SyncRecord::Kind::fromRawValue("Word"));
    EXPECT_FALSE(SyncRecord::Kind::fromRawValue("folder"));
    EXPECT_FALSE(SyncRecord::Kind::fromRawValue(""));

    // Kinds key sets and maps.
    std::unordered_set<SyncRecord::Kind> kinds(SyncRecord::Kind::allCases.begin(),
                                               SyncRecord::Kind::allCases.end());
    // The set would hold fewer than five if two of the kinds compared equal.
    EXPECT_EQ(kinds.size(), 5u);
    EXPECT_TRUE(kinds.contains(SyncRecord::Kind::context));
}

TEST(SyncRecord, WritesKeysInFieldOrderAndLeavesAbsentOnesOut) {
    // With the four optional texts absent, just headword and createdAt are left. A live record has
    // no "deleted" key at all, and 1e12 is written out in digits, without an exponent.
    EXPECT_EQ(
        SyncRecord::encode(live(SyncRecord::Kind::word, "dog",
                                SyncRecord::Word{"Dog's", {}, {}, {}, {}, ms(1e12)}, ms(1000))),
        R"({"kind":"word","id":"dog","revisedAt":1000,"payload":{"headword":"Dog's","createdAt":1000000000000}})");
    // Sense is the longest payload. The note is absent and leaves no key, the empty antonyms stay
    // as a list, and the definition shows the three escapes.
    EXPECT_EQ(
        SyncRecord::encode(everyKind()[1]),
        R"({"kind":"sense","id":"serendipity#2","revisedAt":1700000000000,"payload":{"word":"serendipity",)"
        R"("partOfSpeech":"noun","definition":"The \"happy\" accident\nof finding\\things.",)"
        R"("example":"A fortunate stroke of serendipity.","synonyms":["luck","chance"],"antonyms":[],)"
        R"("order":2,"isStudied":true,"handwrittenAt":1650000000000,"originalDefinition":"Luck."}})");
    EXPECT_EQ(
        SyncRecord::encode(everyKind()[2]),
        R"({"kind":"card","id":"serendipity#2#1","revisedAt":1700000000000,"payload":{"sense":"serendipity#2",)"
        R"("type":1,"state":2,"stability":3.25,"difficulty":6.5,"due":1700000100000,)"
        R"("lastReview":1699000000000,"reps":4,"lapses":1,"isSuspended":false,"createdAt":1600000000000}})");
    EXPECT_EQ(SyncRecord::encode(everyKind()[3]),
              R"({"kind":"book","id":"emma","revisedAt":1700000000000,"payload":{"title":"Emma",)"
              R"("author":"Jane Austen","createdAt":0}})");
    // The absent locator leaves no trace between the source and the creation date.
    EXPECT_EQ(
        SyncRecord::encode(everyKind()[4]),
        R"({"kind":"context","id":"serendipity#c#0123abcd","revisedAt":1700000000000,"payload":)"
        R"({"word":"serendipity","sentence":"It was pure serendipity.","source":"Emma","createdAt":1500000000000}})");
    // A tombstone: exactly these keys.
    EXPECT_EQ(SyncRecord::encode(everyKind()[5]),
              R"({"kind":"card","id":"gone#0#0","revisedAt":42,"deleted":true})");
    // An empty list is still a complete document, which the sync request puts in as its changes.
    EXPECT_EQ(SyncRecord::encode(std::vector<SyncRecord>{}), "[]");
}

TEST(SyncRecord, NestedDatesKeepTheirFractionOfAMillisecond) {
    // The same 12.4 ms serves as revision and as creation date, so one text shows both rules: the
    // revision is rounded to 12, the nested date keeps its fraction.
    auto record =
        live(SyncRecord::Kind::word, "w", SyncRecord::Word{"w", {}, {}, {}, {}, ms(12.4)}, ms(12.4));
    std::string json = SyncRecord::encode(record);
    // The key with its quotes and colon is 12 characters long, so at + 12 is where the number
    // begins.
    auto at = json.find("\"createdAt\":");
    ASSERT_NE(at, std::string::npos) << json;
    // Exact up to the double that holds seconds since 2001.
    EXPECT_NEAR(std::stod(json.substr(at + 12)), 12.4, 1e-3) << json;
    EXPECT_NE(json.find("\"revisedAt\":12,"), std::string::npos) << json;
    // Although the digits may differ from 12.4 by a hair, reading them back has to give the very
    // same date.
    EXPECT_EQ(std::get<SyncRecord::Word>(*SyncRecord::decode(json).payload).createdAt, ms(12.4));
}

TEST(SyncRecord, RevisedAtIsWholeMillisecondsRoundedHalfAwayFromZero) {
    // Halves move away from zero on both sides: 12.5 becomes 13 and -12.5 becomes -13, where
    // rounding up would give -12. The last case shows that a half is still seen at present-day
    // sizes.
    struct Case {
        double milliseconds;
        const char* written;
    } cases[] = {{12.4, "12"},   {12.5, "13"}, {-12.5, "-13"},
                 {-12.4, "-12"}, {0.49, "0"},  {1.7e12 + 0.5, "1700000000001"}};
    for (const auto& c : cases) {
        // A tombstone has no nested dates, so the revision is the one number in the text.
        std::string json =
            SyncRecord::encode(SyncRecord::tombstone(SyncRecord::Kind::word, "w", ms(c.milliseconds)));
        EXPECT_EQ(json, R"({"kind":"word","id":"w","revisedAt":)"s + c.written + R"(,"deleted":true})")
            << c.milliseconds;
    }
    auto back = SyncRecord::decode(R"({"kind":"word","id":"w","revisedAt":13,"deleted":true})");
    EXPECT_EQ(back.revisedAt, ms(13));
    // Up to 2^51 milliseconds, on both sides of 1970, every whole millisecond reads and writes back unchanged.
    for (const char* edge : {"2251799813685248", "-2251799813685248", "2251799813685247"}) {
        std::string json = R"({"kind":"word","id":"w","revisedAt":)"s + edge + R"(,"deleted":true})";
        EXPECT_EQ(SyncRecord::encode(SyncRecord::decode(json)), json);
    }
    // A fractional revision from elsewhere reads as it is.
    back = SyncRecord::decode(R"({"kind":"word","id":"w","revisedAt":12.75,"deleted":true})");
    EXPECT_EQ(back.revisedAt, ms(12.75));
}

// One record dated far off must not stop a whole reply: every finite number is a date (milliseconds ÷ 1000
// seconds after 1970), and the reply's other records come through with it.
TEST(SyncRecord, ReadsDatesHoweverFarOff) {
    // The list goes past both ends of the range where whole milliseconds are kept exactly:
    // 2251799813685249 is 2^51 + 1, and -1.7976931348623157e308 is the lowest finite double. The
    // small -0.5 checks a fraction just before 1970.
    const char* far[] = {"1e16",  "8640000000000000", "-8640000000000000", "2251799813685249",
                         "1e300", "-1.7976931348623157e308", "-0.5"};
    for (const char* milliseconds : far) {
        auto records = SyncRecord::decodeList(
            R"([{"kind":"word","id":"w","revisedAt":)"s + milliseconds +
            R"(,"payload":{"headword":"w","createdAt":)" + milliseconds +
            R"(}},{"kind":"book","id":"b","revisedAt":5,"payload":{"title":"B","createdAt":0}}])");
        ASSERT_EQ(records.size(), 2u) << milliseconds;
        // The expected date takes the same path as the rule, dividing by 1000 before the date is
        // built, so both sides round alike and exact equality can be asked for.
        const Date expected = Date::fromSecondsSince1970(std::stod(milliseconds) / 1000);
        EXPECT_EQ(records[0].revisedAt, expected) << milliseconds;
        EXPECT_EQ(std::get<SyncRecord::Word>(*records[0].payload).createdAt, expected) << milliseconds;
        // The near record after the far one arrives untouched.
        EXPECT_EQ(records[1].revisedAt, ms(5));
    }
    // 1e16 milliseconds is exactly 1e13 seconds after 1970.
    EXPECT_EQ(SyncRecord::decode(R"({"kind":"word","id":"w","revisedAt":1e16,"deleted":true})")
                  .revisedAt.secondsSince1970(),
              1e13);
}

// A date is written in digits while its whole milliseconds fit 64 bits, and fails to be written beyond.
TEST(SyncRecord, WritesEveryDateWhoseMillisecondsFit64Bits) {
    // The limit of a signed 64-bit integer is about 9.223e18. 9.2e15 seconds are 9.2e18
    // milliseconds and still fit, while the 9.3e15 seconds used further down make 9.3e18 and do
    // not.
    struct Case {
        double secondsSince1970;
        const char* written;
    } cases[] = {{1e13, "10000000000000000"},
                 {-1e13, "-10000000000000000"},
                 {8.64e12, "8640000000000000"},
                 {9.2e15, "9200000000000000000"},
                 {-9.2e15, "-9200000000000000000"}};
    for (const auto& c : cases) {
        const Date at = Date::fromSecondsSince1970(c.secondsSince1970);
        // The date stands in both places, revision and payload, so one text checks that both are
        // written in plain digits.
        auto record = live(SyncRecord::Kind::book, "b", SyncRecord::Book{"B", std::nullopt, at}, at);
        std::string json = SyncRecord::encode(record);
        EXPECT_EQ(json, R"({"kind":"book","id":"b","revisedAt":)"s + c.written +
                            R"(,"payload":{"title":"B","createdAt":)" + c.written + "}}")
            << c.written;
        EXPECT_EQ(SyncRecord::decode(json), record) << c.written;
    }
    // 2^63 milliseconds and more, on either side.
    const Date beyond[] = {Date::fromSecondsSince1970(9.3e15), Date::fromSecondsSince1970(-9.3e15),
                           Date::fromMillisecondsSince1970(0x1p63), Date::fromSecondsSince1970(1e300)};
    // Each date is tried once as the revision and once inside a payload. The second record has a
    // revision of 0, so its nested date alone can make the writing fail.
    for (Date at : beyond) {
        for (const auto& record :
             {SyncRecord::tombstone(SyncRecord::Kind::word, "w", at),
              live(SyncRecord::Kind::book, "b", SyncRecord::Book{"B", std::nullopt, at}, ms(0))}) {
            try {
                SyncRecord::encode(record);
                ADD_FAILURE() << at.secondsSince1970() << " was written";
            } catch (const SyncRecord::Failure& failure) {
                EXPECT_EQ(failure.kind, SyncRecord::Failure::Kind::encoding);
                EXPECT_NE(std::string(failure.what()).find("is not a date that can be written"), std::string::npos)
                    << failure.what();
            }
        }
    }
}

// Texts that enter from another device stop at their first NUL, so that an identity read from the wire is
// the one the store keeps. The writer still writes whatever it is given.
TEST(SyncRecord, ReadTextsStopAtTheirFirstNUL) {
    // The s suffix is needed: it keeps the NUL and the four letters after it, whereas a plain
    // literal turned into a string would stop at the NUL and be empty.
    const std::string tail = "\0tail"s;
    auto withTail = [&](std::string text) { return text + tail; };
    auto s = sense();
    // The sample leaves these optional texts empty, and tailOptional skips empty ones. Filling
    // them in makes sure that every text field is put to the test.
    s.note = "note";
    s.originalExample = "ex";
    s.originalNote = "on";
    s.originalPartOfSpeech = "op";
    auto w = word();
    w.note = "n";
    auto c = context();
    c.locator = "loc";
    const std::vector<SyncRecord> clean = {live(SyncRecord::Kind::word, "w", w),
                                           live(SyncRecord::Kind::sense, "s", s),
                                           live(SyncRecord::Kind::card, "c", card()),
                                           live(SyncRecord::Kind::book, "b", book()),
                                           live(SyncRecord::Kind::context, "x", c),
                                           SyncRecord::tombstone(SyncRecord::Kind::word, "t", ms(1))};
    // The copy gets a tail on each text, while the original list stays as the result expected
    // after reading.
    std::vector<SyncRecord> tailed = clean;
    auto tailOptional = [&](std::optional<std::string>& text) {
        if (text) *text = withTail(*text);
    };
    for (auto& record : tailed) {
        record.id = withTail(record.id);
        // A tombstone has no payload to visit; its id was given its tail above.
        if (!record.payload) continue;
        std::visit(
            [&](auto& p) {
                using T = std::decay_t<decltype(p)>;
                // One branch for each payload type. A new text field has to be added to its branch
                // and given a value above, or it goes unchecked. The final else takes whatever
                // type is left, which is Context.
                if constexpr (std::is_same_v<T, SyncRecord::Word>) {
                    p.headword = withTail(p.headword);
                    for (auto* text : {&p.phonetic, &p.note, &p.languageCode, &p.book})
                        tailOptional(*text);
                } else if constexpr (std::is_same_v<T, SyncRecord::Sense>) {
                    for (auto* text : {&p.word, &p.partOfSpeech, &p.definition})
                        *text = withTail(*text);
                    for (auto* text : {&p.example, &p.note, &p.originalDefinition, &p.originalExample,
                                       &p.originalNote, &p.originalPartOfSpeech})
                        tailOptional(*text);
                    for (auto& text : p.synonyms)
                        text = withTail(text);
                    for (auto& text : p.antonyms)
                        text = withTail(text);
                } else if constexpr (std::is_same_v<T, SyncRecord::Card>) {
                    p.sense = withTail(p.sense);
                } else if constexpr (std::is_same_v<T, SyncRecord::Book>) {
                    p.title = withTail(p.title);
                    tailOptional(p.author);
                } else {
                    p.word = withTail(p.word);
                    p.sentence = withTail(p.sentence);
                    tailOptional(p.source);
                    tailOptional(p.locator);
                }
            },
            *record.payload);
    }
    const std::string json = SyncRecord::encode(tailed);
    // The writer escapes the NUL and keeps what follows, so the cut seen on the next line is the
    // work of the reader.
    EXPECT_NE(json.find(R"("id":"w\u0000tail")"), std::string::npos) << json;
    EXPECT_EQ(SyncRecord::decodeList(json), clean);
    // Two ids that differ only after a NUL are one identity.
    EXPECT_EQ(SyncRecord::decode(R"({"kind":"word","id":"dog\u0000a","revisedAt":1,"deleted":true})"),
              SyncRecord::decode(R"({"kind":"word","id":"dog\u0000b","revisedAt":1,"deleted":true})"));
}

// As any other JSON reader here: one byte-order mark may lead the document, and nowhere else.
TEST(SyncRecord, AByteOrderMarkMayLeadTheDocument) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string tombstone = R"({"kind":"word","id":"w","revisedAt":1,"deleted":true})";
    EXPECT_EQ(SyncRecord::decode(bom + tombstone), SyncRecord::tombstone(SyncRecord::Kind::word, "w", ms(1)));
    EXPECT_EQ(SyncRecord::decodeList(bom + "[" + tombstone + "]").size(), 1u);
    // A second mark, a mark after a space and a mark after the document are all refused.
    for (const std::string& json : {bom + bom + tombstone, " " + bom + tombstone, tombstone + bom})
        EXPECT_THROW(SyncRecord::decode(json), SyncRecord::Failure) << json;
    // Inside the list, the mark before a record is just as wrong as anywhere else past the first
    // byte.
    EXPECT_EQ(decodingFailure("[" + bom + tombstone + "]"), SyncRecord::Failure::Kind::decoding);
}

TEST(SyncRecord, RoundTripsEveryKind) {
    auto records = everyKind();
    for (const auto& record : records)
        EXPECT_EQ(SyncRecord::decode(SyncRecord::encode(record)), record) << SyncRecord::encode(record);
    EXPECT_EQ(SyncRecord::decodeList(SyncRecord::encode(records)), records);

    // Texts that need escapes, and fractions of a millisecond in nested dates.
    auto odd = word();
    // Mixes characters that need an escape (tab, control character, quote, backslash) with ones
    // that may stand as they are (slash, U+2028, a character outside the 16-bit range).
    odd.headword = "tab\there \x01 \"quoted\" \\ / \u2028 \U0001F44D";
    odd.createdAt = ms(-0.0001);
    // The id has a combining accent after a letter that already carries one. It must come back
    // byte for byte, since any normalising would change the identity.
    auto record = live(SyncRecord::Kind::word, "é\u0301", odd);
    EXPECT_EQ(SyncRecord::decode(SyncRecord::encode(record)), record);
}

TEST(SyncRecord, ReadsWhatAServerSends) {
    // Keys in another order, unknown keys at both levels, nulls for optional fields, "deleted": false.
    auto records = SyncRecord::decodeList(R"([
        {"payload": {"createdAt": 1600000000000.25, "phonetic": null, "headword": "Dog", "extra": {"a": [1, {"b": null}]},
                     "note": "a note", "book": null},
         "revisedAt": 1700000000000, "id": "dog", "kind": "word", "deleted": false, "server": {"seq": 7}},
        {"kind": "card", "id": "dog#0#0", "revisedAt": 5, "deleted": null,
         "payload": {"sense": "dog#0", "type": 0, "state": 0, "stability": 0, "difficulty": 1.0e0, "due": 5,
                     "lastReview": null, "reps": 1.0, "lapses": 2E0, "isSuspended": true, "createdAt": -5}},
        {"kind": "sense", "id": "dog#0", "revisedAt": 0,
         "payload": {"word": "dog", "partOfSpeech": "noun", "definition": "A pet.", "synonyms": [], "antonyms": ["cat"],
                     "order": 0, "isStudied": false, "handwrittenAt": null, "example": null}}
    ])");
    ASSERT_EQ(records.size(), 3u);
    // The null phonetic and book read as absent, the unknown "extra" and "server" are passed over,
    // and the note is kept.
    EXPECT_EQ(records[0], live(SyncRecord::Kind::word, "dog",
                               SyncRecord::Word{"Dog", std::nullopt, "a note", std::nullopt, std::nullopt,
                                                ms(1600000000000.25)},
                               ms(1700000000000)));
    const auto& card = std::get<SyncRecord::Card>(*records[1].payload);
    // The difficulty 1.0e0 is the double 1, the negative date lies five milliseconds before 1970,
    // and the null last review is absent rather than date 0.
    EXPECT_FALSE(records[1].deleted);
    EXPECT_EQ(card.difficulty, 1.0);
    EXPECT_EQ(card.reps, 1);
    EXPECT_EQ(card.lapses, 2);
    EXPECT_EQ(card.createdAt, ms(-5));
    EXPECT_FALSE(card.lastReview);
    const auto& sense = std::get<SyncRecord::Sense>(*records[2].payload);
    EXPECT_EQ(sense.antonyms, std::vector<std::string>{"cat"});
    EXPECT_FALSE(sense.example);
    EXPECT_FALSE(sense.handwrittenAt);
}

TEST(SyncRecord, ReadsEveryFormOfJSONText) {
    auto record = SyncRecord::decode(
        " \t\r\n{ \"kind\" : \"book\" ,\n\"id\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDC4D\\u0000z\","
        "\"revisedAt\":-0,\"payload\":{\"title\":\"caf\u00e9 \u2028\x7f\",\"createdAt\":5E-1,"
        "\"author\":\"\"},\"x\":[true,false,null,{},[],-1.5e+2,0.0]}\r\n");
    EXPECT_EQ(record.id, "a\"\\/\b\f\n\r\t\u00e9\U0001F44D"); // cut at the escaped NUL
    // The revision was written as -0 and reads as the start of 1970.
    EXPECT_EQ(record.revisedAt, ms(0));
    // 5E-1 is half a millisecond. The empty author is a text of length zero, not an absent one.
    EXPECT_EQ(std::get<SyncRecord::Book>(*record.payload),
              (SyncRecord::Book{"caf\u00e9 \u2028\x7f", "", ms(0.5)}));
    // An underflow reads as zero, as strtod gives it.
    record = SyncRecord::decode(
        R"({"kind":"card","id":"c","revisedAt":1,"payload":{"sense":"s","type":0,"state":0,)"
        R"("stability":1e-400,"difficulty":4.9e-324,"due":0,"reps":0,"lapses":0,)"
        R"("isSuspended":false,"createdAt":0}})");
    EXPECT_EQ(std::get<SyncRecord::Card>(*record.payload).stability, 0.0);
    // 4.9e-324 is the smallest positive double. It must survive, while 1e-400 lies below it and
    // becomes 0.
    EXPECT_EQ(std::get<SyncRecord::Card>(*record.payload).difficulty, 4.9e-324);
}

TEST(SyncRecord, FindsQuotesEscapesAndControlCharactersAtEveryOffset) {
    // The run of letters grows from 0 to 19 and a two-byte character follows it, so the special
    // character lands at offsets 2 to 21 of the id. A reader that scans several bytes at a time
    // would meet it at each place within a block of up to 16 bytes.
    for (std::size_t length = 0; length < 20; ++length) {
        std::string plain(length, 'a');
        plain += "\u00e9";
        auto record = [](const std::string& id) {
            return R"({"kind":"word","id":")" + id + R"(","revisedAt":1,"deleted":true})";
        };
        // The escape has the same run on both sides, so the copying after it is checked as well as
        // the search before it.
        EXPECT_EQ(SyncRecord::decode(record(plain + "\\n" + plain)).id, plain + "\n" + plain) << length;
        EXPECT_EQ(SyncRecord::decode(record(plain + "\\\"" + plain)).id, plain + "\"" + plain) << length;
        // 1F is the last of the control characters that JSON forbids unescaped, and the raw line
        // break below is another.
        EXPECT_THROW(SyncRecord::decode(record(plain + "\x1f" + plain)), SyncRecord::Failure) << length;
        EXPECT_THROW(SyncRecord::decode(record(plain + "\n")), SyncRecord::Failure) << length;
    }
}

TEST(SyncRecord, NeverReadsATombstonesPayload) {
    // The payloads range from a valid word to a text, a list and null. None of them may matter,
    // since the record is deleted.
    for (const char* payload : {R"({"headword":"dog","createdAt":0})", "{}", "\"junk\"", "[1,2]", "null"}) {
        auto record = SyncRecord::decode(
            R"({"kind":"word","id":"dog","revisedAt":1,"deleted":true,"payload":)"s + payload + "}");
        EXPECT_EQ(record, SyncRecord::tombstone(SyncRecord::Kind::word, "dog", ms(1))) << payload;
    }
    // Built as deleted with a payload: both are written, and the payload does not come back.
    SyncRecord record = everyKind()[0];
    record.deleted = true;
    // Writing follows the fields as they are, while reading goes by "deleted" alone. The record
    // therefore does not equal its own round trip, which ends as a plain tombstone with the same
    // kind, id and date.
    std::string json = SyncRecord::encode(record);
    EXPECT_NE(json.find("\"deleted\":true,\"payload\":{"), std::string::npos) << json;
    EXPECT_EQ(SyncRecord::decode(json), SyncRecord::tombstone(record.kind, record.id, ms(1'700'000'000'000)));
}

TEST(SyncRecord, RefusesDocumentsThatBreakTheRules) {
    // Wraps a payload in an otherwise valid word record, so that the payload is the one thing
    // wrong.
    auto wordRecord = [](std::string payload) {
        return R"([{"kind":"word","id":"dog","revisedAt":1,"payload":)" + payload + "}]";
    };
    // The extra fields come after a complete card. A case such as ,"reps":1.5 thus gives a key a
    // second time, with the value under test standing last.
    auto cardWith = [](std::string fields) {
        return R"([{"kind":"card","id":"c","revisedAt":1,"payload":{"sense":"s","type":0,"state":0,"stability":1,)"
               R"("difficulty":1,"due":0,"reps":0,"lapses":0,"isSuspended":false,"createdAt":0)" +
               fields + "}}]";
    };
    // A valid record, used as the good neighbour in lists that must fail for another reason.
    // Within this test the name hides the function live().
    const std::string live = R"({"kind":"word","id":"dog","revisedAt":1,"payload":)" + wordPayload + "}";
    // The cases go from missing or mistyped fields, through numbers out of range, to broken syntax
    // and encoding. 1.0000000000000000001 would be exactly 1 as a double, so the digits themselves
    // have to show that it is not whole. 9223372036854775808 is one more than a 64-bit integer
    // holds. The last case is valid JSON apart from its 600 nested lists.
    struct Case {
        const char* name;
        std::string json;
    } cases[] = {
        {"live record without payload", R"([{"kind":"word","id":"dog","revisedAt":1}])"},
        {"live record with a null payload", R"([{"kind":"word","id":"dog","revisedAt":1,"payload":null}])"},
        {"payload not an object", wordRecord("[]")},
        {"card without sense",
         R"([{"kind":"card","id":"c","revisedAt":1,"payload":{"type":0,"state":0,)"
         R"("stability":1,"difficulty":1,"due":0,"reps":0,"lapses":0,"isSuspended":false,"createdAt":0}}])"},
        {"unknown kind fails the list",
         "[" + live + R"(,{"kind":"folder","id":"f","revisedAt":1,"deleted":true}])"},
        {"kind in capitals", R"([{"kind":"Word","id":"dog","revisedAt":1,"deleted":true}])"},
        {"kind with more after an escaped NUL",
         R"([{"kind":"word\u0000x","id":"dog","revisedAt":1,"deleted":true}])"},
        {"kind missing", R"([{"id":"dog","revisedAt":1,"deleted":true}])"},
        {"kind not a text", R"([{"kind":1,"id":"dog","revisedAt":1,"deleted":true}])"},
        {"id missing", R"([{"kind":"word","revisedAt":1,"deleted":true}])"},
        {"id a number", R"([{"kind":"word","id":7,"revisedAt":1,"deleted":true}])"},
        {"revisedAt missing", R"([{"kind":"word","id":"dog","deleted":true}])"},
        {"revisedAt as text", R"([{"kind":"word","id":"dog","revisedAt":"1","deleted":true}])"},
        {"revisedAt null", R"([{"kind":"word","id":"dog","revisedAt":null,"deleted":true}])"},
        {"deleted as text", R"([{"kind":"word","id":"dog","revisedAt":1,"deleted":"true"}])"},
        {"deleted as number", R"([{"kind":"word","id":"dog","revisedAt":1,"deleted":1}])"},
        {"headword missing", wordRecord(R"({"createdAt":0})")},
        {"createdAt missing", wordRecord(R"({"headword":"dog"})")},
        {"phonetic a number", wordRecord(R"({"headword":"dog","createdAt":0,"phonetic":3})")},
        {"fractional integer", cardWith(R"(,"reps":1.5)")},
        {"tiny fraction", cardWith(R"(,"reps":1.0000000000000000001)")},
        {"integer given as text", cardWith(R"(,"reps":"3")")},
        {"integer beyond 64 bits", cardWith(R"(,"reps":9223372036854775808)")},
        {"integer beyond 64 bits written with an exponent", cardWith(R"(,"reps":1e19)")},
        {"double given as text", cardWith(R"(,"stability":"0.5")")},
        {"boolean given as number", cardWith(R"(,"isSuspended":0)")},
        {"number beyond double", cardWith(R"(,"stability":1e400)")},
        {"date beyond double", wordRecord(R"({"headword":"dog","createdAt":-1e400})")},
        {"NaN", cardWith(R"(,"stability":NaN)")},
        {"infinity", cardWith(R"(,"stability":Infinity)")},
        {"synonyms holding a number",
         R"([{"kind":"sense","id":"s","revisedAt":1,"payload":{"word":"w","partOfSpeech":"n","definition":"d",)"
         R"("synonyms":["a",1],"antonyms":[],"order":0,"isStudied":false}}])"},
        {"synonyms null",
         R"([{"kind":"sense","id":"s","revisedAt":1,"payload":{"word":"w","partOfSpeech":"n",)"
         R"("definition":"d","synonyms":null,"antonyms":[],"order":0,"isStudied":false}}])"},
        {"element not a record", "[" + live + ",7]"},
        {"a record where a list belongs", live},
        {"trailing comma", "[" + live + ",]"},
        {"trailing comma in an object", R"([{"kind":"word","id":"dog","revisedAt":1,"deleted":true,}])"},
        {"comment", "[/* one */" + live + "]"},
        {"trailing text", "[" + live + "] x"},
        {"two documents", "[" + live + "][]"},
        {"raw NUL after the document", "[" + live + "]"s + '\0' + "garbage"},
        {"raw NUL inside a text",
         R"([{"kind":"word","id":"d)"s + '\0' + R"(g","revisedAt":1,"deleted":true}])"},
        {"raw control character", "[{\"kind\":\"word\",\"id\":\"d\x01g\",\"revisedAt\":1,\"deleted\":true}]"},
        {"invalid UTF-8 under an ignored key",
         "[{\"kind\":\"word\",\"id\":\"dog\",\"revisedAt\":1,\"deleted\":true,\"x\":\"\xC3\x28\"}]"},
        {"invalid UTF-8 outside texts", "[\xFF" + live + "]"},
        {"lone surrogate escape", R"([{"kind":"word","id":"\ud800","revisedAt":1,"deleted":true}])"},
        {"lone low surrogate escape", R"([{"kind":"word","id":"\udc00","revisedAt":1,"deleted":true}])"},
        {"high surrogate before a letter",
         R"([{"kind":"word","id":"\ud83dx","revisedAt":1,"deleted":true}])"},
        {"high surrogate before another high",
         R"([{"kind":"word","id":"\ud83d\ud83d","revisedAt":1,"deleted":true}])"},
        {"short unicode escape", R"([{"kind":"word","id":"\u12","revisedAt":1,"deleted":true}])"},
        {"unknown escape", R"([{"kind":"word","id":"\x41","revisedAt":1,"deleted":true}])"},
        {"leading zero", R"([{"kind":"word","id":"w","revisedAt":01,"deleted":true}])"},
        {"bare fraction", R"([{"kind":"word","id":"w","revisedAt":.5,"deleted":true}])"},
        {"empty fraction", R"([{"kind":"word","id":"w","revisedAt":1.,"deleted":true}])"},
        {"empty exponent", R"([{"kind":"word","id":"w","revisedAt":1e,"deleted":true}])"},
        {"plus sign", R"([{"kind":"word","id":"w","revisedAt":+1,"deleted":true}])"},
        {"hexadecimal", R"([{"kind":"word","id":"w","revisedAt":0x10,"deleted":true}])"},
        {"cut-off literal", R"([{"kind":"word","id":"w","revisedAt":1,"deleted":tru}])"},
        {"single quotes", R"([{'kind':"word","id":"w","revisedAt":1,"deleted":true}])"},
        {"unclosed text", R"([{"kind":"word","id":"w)"},
        {"unclosed list", "[" + live},
        {"missing colon", R"([{"kind" "word","id":"w","revisedAt":1,"deleted":true}])"},
        {"vertical tab as white space", "[\v" + live + "]"},
        {"no-break space as white space", "[\u00A0" + live + "]"},
        {"empty document", ""},
        {"not JSON", "hello"},
        {"nested too deeply", "[" + live + R"(,{"kind":"word","id":"dog","revisedAt":1,"deleted":true,"x":)" +
                                  std::string(600, '[') + std::string(600, ']') + "}]"},
    };
    // The helper also fails a case that was read without complaint, and c.name tells which one it
    // was.
    for (const auto& c : cases)
        EXPECT_EQ(decodingFailure(c.json), SyncRecord::Failure::Kind::decoding) << c.name;

    // A single record is an object, not a list.
    EXPECT_THROW(SyncRecord::decode("[" + live + "]"), SyncRecord::Failure);
    // A lone number is valid JSON, but it is not a record.
    EXPECT_THROW(SyncRecord::decode("7"), SyncRecord::Failure);
}

TEST(SyncRecord, BoundsTheDocument) {
    // Larger than any reply may be.
    std::string huge = R"([{"kind":"word","id":"dog","revisedAt":1,"deleted":true,"x":")" +
                       std::string((32u << 20) + 1, 'a') + "\"}]";
    // The ignored text alone has 32 MiB plus one byte. The JSON is otherwise valid, so the refusal
    // comes from the size.
    EXPECT_EQ(decodingFailure(huge), SyncRecord::Failure::Kind::decoding);

    // More records than one document may hold; the failure says which.
    std::string tombstone = R"({"kind":"word","id":"","revisedAt":0,"deleted":true})";
    // 100,001 records of 52 bytes, with their commas, come to about 5.3 million bytes. That is
    // well under the size refused above, so it is the count that fails here.
    std::string many = "[";
    for (int i = 0; i < 100'001; ++i)
        many += (i ? "," : "") + tombstone;
    many += "]";
    try {
        SyncRecord::decodeList(many);
        ADD_FAILURE() << "read too many records";
    } catch (const SyncRecord::Failure& failure) {
        // The helper decodingFailure() does not return the message, so this test catches the
        // failure itself to tell the count limit from other refusals.
        EXPECT_NE(std::string(failure.what()).find("too many records"), std::string::npos) << failure.what();
    }
}

TEST(SyncRecord, AcceptsWholeNumbersWrittenWithAFraction) {
    // Puts the number into the document exactly as spelled, since its spelling is what is being
    // tested.
    auto cardWithReps = [](const std::string& reps) {
        return SyncRecord::decode(
            R"({"kind":"card","id":"c","revisedAt":1,"payload":{"sense":"s","type":0,"state":0,)"
            R"("stability":1,"difficulty":1,"due":0,"reps":)" +
            reps + R"(,"lapses":0,"isSuspended":false,"createdAt":0}})");
    };
    // A number counts as whole by its value, not by its form: 30e-1 is 3 and 1.5e1 is 15.
    // 9223372036854775807.0 has to come out exact, although the nearest double is 2^63, one too
    // many.
    struct Case {
        const char* written;
        std::int64_t value;
    } cases[] = {{"3.0", 3},
                 {"3e0", 3},
                 {"30e-1", 3},
                 {"-0.0", 0},
                 {"0.000e5", 0},
                 {"9223372036854775807.0", INT64_MAX},
                 {"-9223372036854775808", INT64_MIN},
                 {"1.5e1", 15}};
    for (const auto& c : cases)
        EXPECT_EQ(std::get<SyncRecord::Card>(*cardWithReps(c.written).payload).reps, c.value) << c.written;
    // One past the largest, where a double cannot tell them apart.
    EXPECT_THROW(cardWithReps("9223372036854775808.0"), SyncRecord::Failure);
    // Above 2^53 doubles have no fractions, so as a double this would pass for a whole number. Its
    // .5 has to be seen in the digits.
    EXPECT_THROW(cardWithReps("9007199254740993.5"), SyncRecord::Failure);
}

TEST(SyncRecord, EncodingFailsClearlyOnWhatJSONCannotHold) {
    // Starts from a valid card and lets the caller spoil one field, so a failure can be put down
    // to that field.
    auto withCard = [](auto change) {
        auto c = card();
        change(c);
        return live(SyncRecord::Kind::card, "c", c);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Covers doubles that JSON has no form for, dates that are not finite or too far off, and
    // bytes that are not UTF-8. 1e17 seconds are 1e20 milliseconds, past the 64-bit limit. In the
    // id, C3 opens a two-byte sequence that the letter "o" does not complete.
    struct Case {
        const char* name;
        SyncRecord record;
    } cases[] = {
        {"stability NaN", withCard([&](SyncRecord::Card& c) { c.stability = nan; })},
        {"difficulty infinite", withCard([&](SyncRecord::Card& c) { c.difficulty = -inf; })},
        {"due NaN", withCard([&](SyncRecord::Card& c) { c.due = Date::fromSecondsSinceReferenceDate(nan); })},
        {"last review far beyond",
         withCard([&](SyncRecord::Card& c) { c.lastReview = Date::fromSecondsSince1970(1e300); })},
        {"revision NaN",
         SyncRecord::tombstone(SyncRecord::Kind::word, "w", Date::fromSecondsSinceReferenceDate(nan))},
        {"revision beyond 64-bit milliseconds",
         SyncRecord::tombstone(SyncRecord::Kind::word, "w", Date::fromSecondsSince1970(1e17))},
        {"id not UTF-8", SyncRecord::tombstone(SyncRecord::Kind::word, "d\xC3og", ms(0))},
        {"synonym not UTF-8", live(SyncRecord::Kind::sense, "s",
                                   [] {
                                       auto s = sense();
                                       // The bad text comes after two good synonyms, so the check
                                       // has to go through the list to its end.
                                       s.synonyms.push_back("\xFF");
                                       return s;
                                   }())},
    };
    for (const auto& c : cases) {
        try {
            SyncRecord::encode(c.record);
            ADD_FAILURE() << c.name << " was written";
        } catch (const SyncRecord::Failure& failure) {
            // Both the kind and the words are checked, so that a failure to write cannot be
            // reported as a failure to read.
            EXPECT_EQ(failure.kind, SyncRecord::Failure::Kind::encoding) << c.name;
            EXPECT_NE(std::string(failure.what()).find("could not be written"), std::string::npos) << c.name;
        }
        // One bad record fails the whole list.
        EXPECT_THROW(SyncRecord::encode(std::vector<SyncRecord>{everyKind()[0], c.record}),
                     SyncRecord::Failure)
            << c.name;
    }
}
