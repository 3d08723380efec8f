/*
 * Checks the import file, a JSON document that carries a reader format and its lookups, in both
 * directions. Bytes reach decode either from encode or from rawFile, withLookups and literals,
 * which can hold what the writer would refuse; a later test goes through files on disk. outcome
 * reduces a call to success or a failure kind, and name turns that into text to compare. Together
 * the cases fix an order of judgement: size, JSON syntax, version, field types, number of lookups,
 * then the limits on each field.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "QuillmereCore/EReaderTransfer.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Text.hpp"

namespace fs = std::filesystem;
namespace qfs = quillmere::filesystem;
using quillmere::Date;
using quillmere::EReaderFormat;
using quillmere::EReaderImport;
using quillmere::EReaderTransfer;
using quillmere::ImportedLookup;
using Kind = EReaderTransfer::Failure::Kind;
using json = nlohmann::ordered_json;

namespace {

ImportedLookup wordOnly(std::string word) {
    return ImportedLookup{std::move(word), {}, {}, {}, {}};
}

// The words are word0, word1 and so on, so a test can tell from the text which entries were kept
// and in what order.
std::vector<ImportedLookup> numbered(int count) {
    std::vector<ImportedLookup> lookups;
    for (int i = 0; i < count; ++i)
        lookups.push_back(wordOnly("word" + std::to_string(i)));
    return lookups;
}

// What a call gave: nothing for success, else the failure's kind.
template <typename Body> std::optional<Kind> outcome(Body body) {
    // Only the transfer's own failure is turned into a kind. Another exception leaves this
    // function and fails the test, so it cannot pass for an expected refusal.
    try {
        body();
        return std::nullopt;
    } catch (const EReaderTransfer::Failure& failure) {
        return failure.kind;
    }
}

// Comparing text rather than enum values makes a failed expectation print, for example, "invalid"
// against "tooLarge".
std::string name(std::optional<Kind> kind) {
    if (!kind) return "success";
    // Without a default label, compilers can warn here when a new kind is added to the enum.
    switch (*kind) {
    case Kind::invalid:
        return "invalid";
    case Kind::tooLarge:
        return "tooLarge";
    case Kind::newerVersion:
        return "newerVersion";
    }
    return "?";
}

// A file written by hand, so limits the writer would refuse can reach the reader.
std::string rawFile(const std::vector<ImportedLookup>& lookups, std::string_view format = "kindle") {
    // Starts as an explicit array because a default json value is null, and a file without lookups
    // needs [].
    json array = json::array();
    for (const auto& lookup : lookups) {
        json object{{"word", lookup.word}};
        // Absent fields are left out, not written as null, just as the writer does it.
        if (lookup.sentence) object["sentence"] = *lookup.sentence;
        if (lookup.bookTitle) object["bookTitle"] = *lookup.bookTitle;
        if (lookup.author) object["author"] = *lookup.author;
        if (lookup.lookedUpAt) object["lookedUpAt"] = lookup.lookedUpAt->secondsSinceReferenceDate();
        array.push_back(std::move(object));
    }
    // Nested braces whose entries are pairs starting with a string become JSON objects. dump
    // throws on text that is not UTF-8, so the lookups passed in must be valid; broken bytes are
    // tested with hand-written literals instead.
    return json{{"version", 1}, {"result", {{"format", format}, {"lookups", array}}}}.dump();
}

// Puts the text between the array brackets unchecked, so it may be one lookup, several separated
// by commas, or something malformed.
std::string withLookups(std::string_view lookupsJSON) {
    return R"({"version":1,"result":{"format":"kobo","lookups":[)" + std::string(lookupsJSON) + "]}}";
}

// Gives the exact representation of a double. The == operator treats 0.0 and -0.0 as equal and
// would miss a lost sign.
std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    // Binary mode and an explicit length keep the bytes as given, which the tests at the exact
    // size limit depend on.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(EReaderTransfer, RoundTripKeepsEveryFieldAndEveryDateBitExactly) {
    // Values that a careless number format would change: negative zero, the smallest subnormal,
    // both ends of the range, and fractions that need all 17 digits. Whole values such as 123456.0
    // and those beyond 64-bit signed integers are here because a JSON parser may hold them as
    // integers before they become doubles again.
    const double awkward[] = {0.0,
                              -0.0,
                              0.1,
                              1.0 / 3.0,
                              -1.0 / 3.0,
                              5e-324,
                              DBL_MIN,
                              DBL_MAX,
                              -DBL_MAX,
                              1e21,
                              123456789.123456789,
                              9007199254740993.0,
                              7.0e-10,
                              std::nextafter(7e8, 8e8),
                              -978307200.5,
                              1e15,
                              123456.0,
                              1.8446744073709552e19,
                              1.2345678901234567e19};
    EReaderImport::Result result{EReaderFormat::pocketbook, {}};
    for (double seconds : awkward)
        result.lookups.push_back(ImportedLookup{
            "caf\xC3\xA9", "He said \"hi\"\\ / \n\t\x01 and \xE2\x80\xA8 here.", "Title \xF0\x9F\x93\x9A",
            std::string("A\0B", 3), Date::fromSecondsSinceReferenceDate(seconds)});
    // An empty title is not an absent one: it must come back as present and empty, while the other
    // fields stay absent.
    result.lookups.push_back(ImportedLookup{"only", {}, "", {}, {}});

    auto bytes = EReaderTransfer::encode(result);
    EXPECT_TRUE(quillmere::text::isValidUTF8(bytes));
    auto back = EReaderTransfer::decode(bytes, EReaderTransfer::maximumLookups);
    // Stops the test on a mismatch, since the loop below indexes back.lookups and dereferences its
    // dates.
    ASSERT_EQ(back, result);
    for (std::size_t i = 0; i < std::size(awkward); ++i)
        EXPECT_EQ(bits(back.lookups[i].lookedUpAt->secondsSinceReferenceDate()), bits(awkward[i]))
            << awkward[i];
    // A result without lookups is a valid file, and every format's name must be one that the
    // reader accepts.
    for (auto format : EReaderFormat::allCases)
        EXPECT_EQ(EReaderTransfer::decode(EReaderTransfer::encode({format, {}}), 10).format, format);
}

TEST(EReaderTransfer, WritesCompactObjectsWithAbsentFieldsLeftOut) {
    EReaderImport::Result result{
        EReaderFormat::kobo,
        {wordOnly("lone"), ImportedLookup{"w", "s", "t", "a", Date::fromSecondsSinceReferenceDate(1.5)}}};
    // Compared as text, so key order, the lack of spaces and the plain 1.5 are all part of what is
    // fixed here.
    EXPECT_EQ(EReaderTransfer::encode(result),
              R"({"version":1,"result":{"format":"kobo","lookups":[{"word":"lone"},)"
              R"({"word":"w","sentence":"s","bookTitle":"t","author":"a","lookedUpAt":1.5}]}})");
}

TEST(EReaderTransfer, LimitsHoldAlikeWhenWritingAndReading) {
    const std::string letters510(510, 'a');
    struct Case {
        const char* name;
        std::vector<ImportedLookup> lookups;
        std::optional<Kind> expected;
    };
    // Lengths are counted in bytes: 256 letters of two bytes make exactly 512 and pass. Spaces
    // count as well, so 510 letters and 3 spaces make 513 and fail. A word of white space alone is
    // refused, including the Unicode kinds U+0085, U+3000 and U+00A0.
    const std::vector<Case> cases{
        {"5000 lookups", numbered(5000), std::nullopt},
        {"5001 lookups", numbered(5001), Kind::tooLarge},
        {"512-byte word", {wordOnly(std::string(512, 'w'))}, std::nullopt},
        {"512 bytes of two-byte letters",
         {wordOnly([] {
             std::string s;
             for (int i = 0; i < 256; ++i)
                 s += "\xC3\xA9";
             return s;
         }())},
         std::nullopt},
        {"513-byte word", {wordOnly(std::string(513, 'w'))}, Kind::invalid},
        {"empty word", {wordOnly("")}, Kind::invalid},
        {"spaces-only word", {wordOnly("   ")}, Kind::invalid},
        {"white space and line breaks only", {wordOnly("\t\n\r\xC2\x85\xE3\x80\x80\xC2\xA0")}, Kind::invalid},
        {"510 letters and 3 spaces", {wordOnly(letters510 + "   ")}, Kind::invalid},
        {"20000-byte sentence", {ImportedLookup{"w", std::string(20'000, 's'), {}, {}, {}}}, std::nullopt},
        {"20001-byte sentence", {ImportedLookup{"w", std::string(20'001, 's'), {}, {}, {}}}, Kind::invalid},
        {"2000-byte title", {ImportedLookup{"w", {}, std::string(2000, 't'), {}, {}}}, std::nullopt},
        {"2001-byte title", {ImportedLookup{"w", {}, std::string(2001, 't'), {}, {}}}, Kind::invalid},
        {"2000-byte author", {ImportedLookup{"w", {}, {}, std::string(2000, 'a'), {}}}, std::nullopt},
        {"2001-byte author", {ImportedLookup{"w", {}, {}, std::string(2001, 'a'), {}}}, Kind::invalid},
        {"bad word after good ones", {wordOnly("fine"), wordOnly("also"), wordOnly(" ")}, Kind::invalid},
        {"too many beats a bad word",
         [] {
             auto l = numbered(5001);
             l[0].word = "";
             return l;
         }(),
         Kind::tooLarge},
    };
    for (const auto& c : cases) {
        EReaderImport::Result result{EReaderFormat::kindle, c.lookups};
        EXPECT_EQ(name(outcome([&] { EReaderTransfer::encode(result); })), name(c.expected)) << c.name;
        // The reader gets the same lookups through rawFile, since encode would already have
        // refused the bad ones.
        EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(rawFile(c.lookups), 5000); })), name(c.expected))
            << c.name;
        // Accepted cases must also survive the round trip, so a value at its limit is neither cut
        // nor trimmed.
        if (!c.expected) {
            auto back = EReaderTransfer::decode(EReaderTransfer::encode(result), 5000);
            EXPECT_EQ(back, result) << c.name;
        }
    }
}

TEST(EReaderTransfer, VersionIsReadFirstAndOnItsOwn) {
    const std::string goodResult = R"("result":{"format":"kindle","lookups":[{"word":"w"}]})";
    struct Case {
        std::string file;
        std::optional<Kind> expected;
    };
    // A number equal to 1 is accepted however it is written. The other integers tried, 0 and -1
    // included, are reported as a newer version, while fractions, other types and a number too big
    // for 64 bits make the file invalid. Of two version keys the last one counts. A leading byte
    // order mark is allowed, but text after the closing brace is not.
    const std::vector<Case> cases{
        {R"({"version":1,)" + goodResult + "}", std::nullopt},
        {R"({"version":1.0,)" + goodResult + "}", std::nullopt},
        {R"({"version":1e0,)" + goodResult + "}", std::nullopt},
        {R"({"version":2,)" + goodResult + "}", Kind::newerVersion},
        {R"({"version":0,)" + goodResult + "}", Kind::newerVersion},
        {R"({"version":-1,)" + goodResult + "}", Kind::newerVersion},
        {R"({"version":"1",)" + goodResult + "}", Kind::invalid},
        {R"({"version":1.5,)" + goodResult + "}", Kind::invalid},
        {R"({"version":true,)" + goodResult + "}", Kind::invalid},
        {R"({"version":null,)" + goodResult + "}", Kind::invalid},
        {R"({"version":99999999999999999999,)" + goodResult + "}", Kind::invalid},
        {R"({"version":[1],)" + goodResult + "}", Kind::invalid},
        {"{" + goodResult + "}", Kind::invalid},
        {R"({"version":2,"version":1,)" + goodResult + "}", std::nullopt},
        // A newer version wins over damage elsewhere, but not over a file that is not JSON at all.
        {R"({"result":"nonsense","version":2})", Kind::newerVersion},
        {R"({"version":2,"result":{"format":"Kindle","lookups":[{}]}})", Kind::newerVersion},
        {R"({"version":2,"result":{"format":"kindle","lookups":[{"word":" "}]}})", Kind::newerVersion},
        {R"({"version":2,"result":)", Kind::invalid},
        {R"({"version":1})", Kind::invalid},
        {R"({"version":1,"result":null})", Kind::invalid},
        {"", Kind::invalid},
        {"   \n", Kind::invalid},
        {"[1]", Kind::invalid},
        {"1", Kind::invalid},
        {R"({"version":1,)" + goodResult + "} x", Kind::invalid},
        {"\xEF\xBB\xBF{\"version\":1," + goodResult + "}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(c.file, 10); })), name(c.expected)) << c.file;
}

TEST(EReaderTransfer, ReadsKeysAsThePhoneDoes) {
    struct Case {
        std::string lookups;
        std::optional<ImportedLookup> expected; // nothing: invalid
    };
    // For the optional fields null means absent, but word must be a string. Unknown keys are
    // ignored whatever they hold. When a key is repeated the last one counts, and an earlier value
    // of the wrong type does no harm, as the pair of sentences shows. A date must be a number that
    // fits a double, so 1e400 is refused.
    const std::vector<Case> cases{
        {R"({"word":"w","sentence":null})", wordOnly("w")},
        {R"({"word":"w","sentence":null,"bookTitle":null,"author":null,"lookedUpAt":null})", wordOnly("w")},
        {R"({"extra":{"deep":[1,{"x":null}]},"word":"w","colour":"red"})", wordOnly("w")},
        {R"({"word":"a\/b"})", wordOnly("a/b")},
        {R"({"word":"\u00e9\ud83d\udcda"})", wordOnly("\xC3\xA9\xF0\x9F\x93\x9A")},
        {R"({"word":"w","lookedUpAt":0})", ImportedLookup{"w", {}, {}, {}, Date()}},
        {R"({"word":"w","lookedUpAt":-12})",
         ImportedLookup{"w", {}, {}, {}, Date::fromSecondsSinceReferenceDate(-12)}},
        {R"({"word":"w","lookedUpAt":7.5e8})",
         ImportedLookup{"w", {}, {}, {}, Date::fromSecondsSinceReferenceDate(7.5e8)}},
        {R"({"word":"old","word":"new","sentence":5,"sentence":"s"})",
         ImportedLookup{"new", "s", {}, {}, {}}},
        {R"({})", std::nullopt},
        {R"({"sentence":"s"})", std::nullopt},
        {R"({"word":null})", std::nullopt},
        {R"({"word":3})", std::nullopt},
        {R"({"word":["w"]})", std::nullopt},
        {R"({"word":"w","sentence":5})", std::nullopt},
        {R"({"word":"w","bookTitle":{}})", std::nullopt},
        {R"({"word":"w","author":false})", std::nullopt},
        {R"({"word":"w","lookedUpAt":"2024-01-01"})", std::nullopt},
        {R"({"word":"w","lookedUpAt":1e400})", std::nullopt},
        {R"("w")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"([{"word":"w"}])", std::nullopt},
        {"{\"word\":\"caf\xC3\"}", std::nullopt}, // not UTF-8
        {R"({"word":"\ud800"})", std::nullopt},   // lone surrogate
        {"{\"word\":\"a\tb\"}", std::nullopt},    // raw control character
    };
    for (const auto& c : cases) {
        auto file = withLookups(c.lookups);
        if (c.expected) {
            // Declared outside the macro so that the decoded value outlives the statement that
            // must not throw.
            EReaderImport::Result result;
            ASSERT_NO_THROW(result = EReaderTransfer::decode(file, 10)) << c.lookups;
            EXPECT_EQ(result, (EReaderImport::Result{EReaderFormat::kobo, {*c.expected}})) << c.lookups;
        } else {
            EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(file, 10); })), "invalid") << c.lookups;
        }
    }

    // Here the fault lies in the result itself. Format names must match exactly, so "Kindle" with
    // a capital is refused, and lookups must be present and an array, though it may be empty.
    const std::vector<std::string> damagedResults{
        R"({"format":"Kindle","lookups":[]})",
        R"({"format":"nook","lookups":[]})",
        R"({"format":1,"lookups":[]})",
        R"({"lookups":[]})",
        R"({"format":"kobo"})",
        R"({"format":"kobo","lookups":null})",
        R"({"format":"kobo","lookups":{}})",
        R"([])",
    };
    for (const auto& r : damagedResults)
        EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(R"({"version":1,"result":)" + r + "}", 10); })),
                  "invalid")
            << r;
    // Unknown keys are ignored at the outer level and inside the result, whether they come before
    // or after the known ones.
    auto ignored = EReaderTransfer::decode(
        R"({"note":[[[]]],"version":1,"result":{"x":1,"format":"pocketbook","lookups":[]},"after":{}})", 10);
    EXPECT_EQ(ignored, (EReaderImport::Result{EReaderFormat::pocketbook, {}}));
}

TEST(EReaderTransfer, LimitKeepsTheFirstLookupsButValidatesThemAll) {
    auto file = rawFile(numbered(100), "kobo");
    struct Case {
        int limit;
        std::size_t kept;
    };
    // Negative limits keep nothing and large ones keep all 100. The smallest int is included
    // because a negative limit converted to an unsigned size would become huge and keep
    // everything.
    for (auto [limit, kept] :
         {Case{10, 10}, Case{-1, 0}, Case{0, 0}, Case{9999, 100}, Case{100, 100},
          Case{std::numeric_limits<int>::min(), 0}, Case{std::numeric_limits<int>::max(), 100}}) {
        auto result = EReaderTransfer::decode(file, limit);
        EXPECT_EQ(result.format, EReaderFormat::kobo);
        ASSERT_EQ(result.lookups.size(), kept) << limit;
        for (std::size_t i = 0; i < kept; ++i)
            EXPECT_EQ(result.lookups[i].word, "word" + std::to_string(i));
    }
    auto lookups = numbered(100);
    // Entry 50 lies past the limit of 10 and would not be returned, but it still makes the file
    // invalid.
    lookups[50].word = "";
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(rawFile(lookups), 10); })), "invalid");
    lookups = numbered(100);
    // The fault is in the last entry and the limit keeps nothing at all, so an early stop at the
    // limit would miss it.
    lookups[99].author = std::string(2001, 'a');
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(rawFile(lookups), -1); })), "invalid");
}

TEST(EReaderTransfer, WholeFileSizeLimitIsInclusive) {
    auto base = rawFile({wordOnly("w")});
    // JSON allows spaces after the document, so the padding changes the size and nothing else.
    std::string atLimit = base + std::string(EReaderTransfer::maximumBytes - base.size(), ' ');
    // Pins the limit to 16 times 1024 times 1024 bytes, so a change of the constant is noticed
    // here.
    ASSERT_EQ(atLimit.size(), 16'777'216u);
    EXPECT_EQ(EReaderTransfer::decode(atLimit, 10).lookups.size(), 1u);
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(atLimit + " ", 10); })), "tooLarge");
    // The size is judged before anything else, even the version.
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(std::string(16'777'217, 'x'), 10); })), "tooLarge");
}

TEST(EReaderTransfer, HostileShapesFailCleanly) {
    // Nesting far deeper than any real file, under a key the reader ignores.
    std::string deep = R"({"version":1,"x":)" + std::string(200'000, '[') + std::string(200'000, ']') +
                       R"(,"result":{"format":"kobo","lookups":[]}})";
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(deep, 10); })), "invalid");
    // These objects are never closed. Although the version is 2, the answer is invalid, because a
    // newer version is reported only for text that parses as JSON.
    std::string deepObjects = R"({"version":2,"x":)";
    for (int i = 0; i < 100'000; ++i)
        deepObjects += R"({"a":)";
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(deepObjects, 10); })), "invalid");
    // Ordinary nesting is fine.
    std::string shallow = R"({"version":1,"x":)" + std::string(400, '[') + std::string(400, ']') +
                          R"(,"result":{"format":"kobo","lookups":[]}})";
    EXPECT_NO_THROW(EReaderTransfer::decode(shallow, 10));

    // A million tiny lookups are too many; damage among them still makes the file damaged.
    std::string tiny;
    // Each entry is 13 bytes, so a million take 13'000'000 and stay within the size limit. The
    // tooLarge below therefore comes from the count of lookups.
    for (int i = 0; i < 1'000'000; ++i)
        tiny += R"({"word":"a"},)";
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(withLookups(tiny + R"({"word":"a"})"), 10); })),
              "tooLarge");
    // A word of the wrong type outranks the count, unlike the empty word among 5001 lookups in the
    // limits test. The reader therefore cannot stop at entry 5001; it has to look at the types of
    // all the rest.
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::decode(withLookups(tiny + R"({"word":1})"), 10); })),
              "invalid");

    // A huge string is read (and ignored, or refused by the field limits) within the size limit.
    std::string huge(15 * 1024 * 1024, 'h');
    EXPECT_EQ(
        EReaderTransfer::decode(withLookups(R"({"word":"w","note":")" + huge + "\"}"), 10).lookups.size(),
        1u);
    EXPECT_EQ(name(outcome([&] {
                  EReaderTransfer::decode(withLookups(R"({"word":"w","sentence":")" + huge + "\"}"), 10);
              })),
              "invalid");
}

TEST(EReaderTransfer, TextThatIsNotUTF8IsRepairedWhenWriting) {
    // Three kinds of broken text: a two-byte letter cut after its first byte, bytes that never
    // occur in UTF-8, and a surrogate encoded as if it were a character.
    EReaderImport::Result result{EReaderFormat::kindle,
                                 {ImportedLookup{"caf\xC3", "bad \xFF\xFE byte", "\xED\xA0\x80", "ok", {}}}};
    std::string bytes;
    ASSERT_NO_THROW(bytes = EReaderTransfer::encode(result));
    EXPECT_TRUE(quillmere::text::isValidUTF8(bytes));
    auto back = EReaderTransfer::decode(bytes, 10);
    ASSERT_EQ(back.lookups.size(), 1u);
    // The cut letter becomes U+FFFD, the replacement character, which takes the three bytes EF BF
    // BD.
    EXPECT_EQ(back.lookups[0].word, "caf\xEF\xBF\xBD");
    EXPECT_TRUE(quillmere::text::isValidUTF8(*back.lookups[0].sentence));
    EXPECT_EQ(back.lookups[0].author, "ok");

    // The limits hold on what is written: one bad byte grows to three.
    result.lookups = {wordOnly(std::string(511, 'a') + "\xFF")};
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::encode(result); })), "invalid");
    // An instant that is not a number has no JSON form.
    for (double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        result.lookups = {ImportedLookup{"w", {}, {}, {}, Date::fromSecondsSinceReferenceDate(odd)}};
        EXPECT_EQ(name(outcome([&] { EReaderTransfer::encode(result); })), "invalid") << odd;
    }
}

TEST(EReaderTransfer, ReadOpensOnlyRegularFiles) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);

    EReaderImport::Result result{EReaderFormat::kobo, numbered(30)};
    writeFile(folder / "good.quillmere-import", EReaderTransfer::encode(result));
    EXPECT_EQ(EReaderTransfer::read(folder / "good.quillmere-import", 5000), result);
    // The limit passed to read applies just as it does in decode.
    EXPECT_EQ(EReaderTransfer::read(folder / "good.quillmere-import", 3).lookups.size(), 3u);

    writeFile(folder / "empty", "");
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::read(folder / "empty", 10); })), "invalid");

    auto base = rawFile({wordOnly("w")});
    // Spaces bring the file to one byte over the limit.
    writeFile(folder / "big", base + std::string(16'777'217 - base.size(), ' '));
    ASSERT_EQ(fs::file_size(folder / "big"), 16'777'217u);
    EXPECT_EQ(name(outcome([&] { EReaderTransfer::read(folder / "big", 10); })), "tooLarge");
    // Cuts off the last padding space. The JSON is untouched, so the same file now passes at
    // exactly the limit.
    fs::resize_file(folder / "big", 16'777'216);
    EXPECT_EQ(EReaderTransfer::read(folder / "big", 10).lookups.size(), 1u);

    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    // A path that cannot be opened as a regular file gives a system error and not a transfer
    // failure, so callers can tell it from a damaged file.
    for (const char* path : {"pipe", "dir", "missing"}) {
        try {
            EReaderTransfer::read(folder / path, 10);
            ADD_FAILURE() << path << " was read";
        } catch (const std::system_error& e) {
            // Any nonzero code will do, since the reason differs between a pipe, a folder and a
            // missing file.
            EXPECT_NE(e.code().value(), 0) << path;
        } catch (const std::exception& e) {
            ADD_FAILURE() << path << ": " << e.what();
        }
    }
}

TEST(EReaderTransfer, FailuresCarryTheirSentences) {
    EXPECT_STREQ(EReaderTransfer::Failure::invalid().what(),
                 "This Quillmere file is incomplete or damaged. Send it again from the computer helper.");
    // The 5,000 in this sentence is the count that the limits test accepts at 5000 and refuses at
    // 5001, so the two must change together.
    EXPECT_STREQ(EReaderTransfer::Failure::tooLarge().what(),
                 "This file is too large. Send up to 5,000 words at a time.");
    EXPECT_STREQ(EReaderTransfer::Failure::newerVersion().what(),
                 "Update Quillmere to open this file from the computer helper.");
    EXPECT_EQ(EReaderTransfer::Failure::invalid(), EReaderTransfer::Failure::invalid());
    EXPECT_FALSE(EReaderTransfer::Failure::invalid() == EReaderTransfer::Failure::tooLarge());
}
