/*
 * Collects vocabulary from a Kobo database: the saved word list first, then short highlights whose
 * word is not already listed, up to a shared limit. Either table may be absent, in which case the
 * other still supplies its rows. Highlights pass through HighlightVocabulary::word, which turns
 * away passages too long or with too few letters to be a word or brief phrase. Timestamps from
 * both go through date(), which tries three ICU patterns and then a hand-written ISO 8601 parser.
 */
#include "QuillmereCore/KoboParser.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/ReaderRows.hpp"

namespace quillmere {

namespace {

using detail::field;
using detail::trimmedField;

// --- Kobo's own date patterns: ICU, en_US_POSIX, GMT, strict, whole text ---------------------------

constexpr std::array<const char*, 3> koboPatterns{
    "yyyy-MM-dd'T'HH:mm:ss.SSS",
    "yyyy-MM-dd'T'HH:mm:ss",
    "yyyy-MM-dd HH:mm:ss",
};

using Formatters = std::array<std::unique_ptr<icu::SimpleDateFormat>, koboPatterns.size()>;

Formatters makeFormatters() {
    Formatters formatters;
    for (std::size_t i = 0; i < koboPatterns.size(); ++i) {
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(koboPatterns[i]),
                                                                 icu::Locale("en_US_POSIX"), status);
        // A pattern that ICU refuses leaves its slot null, and parseKoboPattern skips it.
        if (U_FAILURE(status)) continue;
        // The patterns carry no zone, so without this the text would be read in the machine's
        // local time.
        formatter->setTimeZone(*icu::TimeZone::getGMT());
        // Strict parsing rejects 2024-02-30 instead of rolling it over to 1 March.
        formatter->setLenient(false);
        formatters[i] = std::move(formatter);
    }
    return formatters;
}

std::optional<Date> parseKoboPattern(const std::string& text) {
    // Formatters are costly to build and not safe to share: one set per thread.
    thread_local Formatters formatters = makeFormatters();
    auto unicode = icu::UnicodeString::fromUTF8(text);
    for (const auto& formatter : formatters) {
        if (!formatter) continue;
        icu::ParsePosition position(0);
        UDate parsed = formatter->parse(unicode, position);
        // ICU stops without an error at the first character the pattern does not cover, so the end
        // must be checked too. "2024-03-05T10:20:30Z" matches the second pattern for 19 of its 20
        // characters, is refused here and is left to parseInternetDateTime.
        if (position.getErrorIndex() < 0 && position.getIndex() == unicode.length())
            return Date::fromSecondsSince1970(parsed / 1000.0);
    }
    return std::nullopt;
}

// --- ISO 8601 internet date-time ----------------------------------------------------------------------
// "YYYY-MM-DDTHH:MM:SS", fractional seconds (one digit or more, kept to the millisecond) only when asked,
// then "Z" or "+HH:MM" / "-HH:MM".

class Scanner {
  public:
    // Keeps only a view, so the text must outlive the scanner.
    explicit Scanner(std::string_view text)
        : text_(text) {}
    // Reads exactly count ASCII digits. On failure the digits already read stay consumed, so a
    // caller must give up rather than try another form from there.
    bool digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') return false;
            value = value * 10 + (text_[at_++] - '0');
        }
        return true;
    }
    bool literal(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool atDigit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
    bool atEnd() const { return at_ == text_.size(); }
    // None at the end of the text, which sends a missing zone designator to the parser's refusal.
    std::optional<char> next() {
        return at_ < text_.size() ? std::optional<char>(text_[at_++]) : std::nullopt;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, which puts the leap day
// last and gives January and February to the year before. For 1970-01-01, y becomes 1969, era 4,
// yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is shifted first: January of year 0 has
    // y = -1 and must land in era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The fraction yields the days before a month counted from March: 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month must be 1 to 12, as it indexes the table. Century years are leap only when divisible
// by 400: 2000 is, 1900 is not.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// With fractionalSeconds set the fraction is required, not optional, which is why date() calls
// this once each way.
std::optional<Date> parseInternetDateTime(std::string_view text, bool fractionalSeconds) {
    Scanner s(text);
    int year, month, day, hour, minute, second;
    if (!(s.digits(4, year) && s.literal('-') && s.digits(2, month) && s.literal('-') && s.digits(2, day) &&
          s.literal('T') && s.digits(2, hour) && s.literal(':') && s.digits(2, minute) && s.literal(':') &&
          s.digits(2, second)))
        return std::nullopt;
    // The month is tested first, so daysInMonth is never called with one outside its table. A leap
    // second, 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    int milliseconds = 0;
    if (fractionalSeconds) {
        if (!s.literal('.') || !s.atDigit()) return std::nullopt;
        // ".5" gives 500. ".1239" gives 100 + 20 + 3, and by the fourth digit place has reached 0.
        for (int place = 100; s.atDigit(); place /= 10) {
            int digit;
            s.digits(1, digit);
            milliseconds += digit * place; // digits past the millisecond are dropped
        }
    }
    int offsetSeconds = 0;
    auto designator = s.next();
    if (designator == 'Z') {
    } else if (designator == '+' || designator == '-') {
        int offsetHours, offsetMinutes;
        if (!(s.digits(2, offsetHours) && s.literal(':') && s.digits(2, offsetMinutes))) return std::nullopt;
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (designator == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (!s.atEnd()) return std::nullopt;
    // Subtracting the offset turns local time into UTC: 12:00+02:00 becomes 10:00, and 12:00-02:00
    // becomes 14:00.
    std::int64_t seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
        minute * 60 + second - offsetSeconds;
    double millisecondsSince1970 = static_cast<double>(seconds * 1000 + milliseconds);
    return Date::fromSecondsSince1970(millisecondsSince1970 / 1000.0);
}

} // namespace

// --- HighlightVocabulary ----------------------------------------------------------------------------

std::optional<std::string> HighlightVocabulary::word(const std::optional<std::string>& from) {
    // Accepts at most four words holding at least three letters in total, and returns them without
    // the punctuation around them: "(serendipity)," gives "serendipity", while "of" gives none.
    if (!from) return std::nullopt;
    std::string_view trimmed = detail::trimmedEnds(*from);
    if (trimmed.empty()) return std::nullopt;
    // A long passage is judged on its opening first where that settles it. The cut may split the last
    // character of the opening, so only what comes before it counts.
    constexpr std::size_t opening = 512;
    // Six pieces prove at least five words even when the last piece is only a broken character, so
    // the passage is over the limit of four without being split in full.
    if (trimmed.size() > opening && text::splitAtWhitespace(trimmed.substr(0, opening)).size() > 5)
        return std::nullopt;
    if (text::splitAtWhitespace(trimmed).size() > 4) return std::nullopt;
    // Marks are kept at the ends so that a combining accent is not cut off its letter. Punctuation
    // inside, as in "well-known", stays.
    std::string_view candidate =
        text::trimmedView(trimmed, [](char32_t c) { return !text::isLetterOrMark(c); });
    // True from the third letter on. Adding ignoreLast to i, rather than subtracting it from the
    // size, avoids unsigned wraparound on an empty text.
    auto enoughLetters = [](std::string_view text, std::size_t ignoreLast) {
        auto characters = text::characters(text);
        std::size_t letters = 0;
        for (std::size_t i = 0; i + ignoreLast < characters.size(); ++i)
            if (text::isLetterCharacter(characters[i]) && ++letters > 2) return true;
        return false;
    };
    // The last character of the opening may be cut in half and is ignored. Too few letters here is
    // not a refusal: the whole candidate is counted next.
    if (candidate.size() > opening && enoughLetters(candidate.substr(0, opening), 1))
        return std::string(candidate);
    if (enoughLetters(candidate, 0)) return std::string(candidate);
    return std::nullopt;
}

// --- KoboParser -------------------------------------------------------------------------------------

std::string KoboParser::wordListStatement(int limit) {
    // A word whose volume has no content row is kept without title or author, and Title stands in
    // where BookTitle is null. The clamp matters because SQLite takes a negative LIMIT as
    // unlimited.
    return "SELECT\n"
           "    w.Text        AS text,\n"
           "    w.DateCreated AS created,\n"
           "    COALESCE(c.BookTitle, c.Title) AS title,\n"
           "    c.Attribution AS author\n"
           "FROM WordList w\n"
           "LEFT JOIN content c ON c.ContentID = w.VolumeId\n"
           "ORDER BY w.DateCreated DESC\n"
           "LIMIT " +
           std::to_string(std::max(limit, 0));
}

// Bookmarks without a volume are left out, as are types other than highlight and note in any
// letter case; a null type passes.
std::string KoboParser::highlightsStatement(int limit) {
    return "SELECT\n"
           "    b.Text          AS text,\n"
           "    b.Annotation    AS annotation,\n"
           "    b.DateCreated   AS created,\n"
           "    COALESCE(c.BookTitle, c.Title) AS title,\n"
           "    c.Attribution   AS author\n"
           "FROM Bookmark b\n"
           "LEFT JOIN content c ON c.ContentID = b.VolumeID\n"
           "WHERE b.VolumeID IS NOT NULL AND b.VolumeID != ''\n"
           "  AND (b.Type IS NULL OR lower(b.Type) IN ('highlight', 'note'))\n"
           "ORDER BY b.DateCreated DESC\n"
           "LIMIT " +
           std::to_string(std::max(limit, 0));
}

std::vector<ImportedLookup> KoboParser::wordList(const SQLiteReader& in, int limit) {
    // Querying a missing table would fail, so its absence is answered with an empty list and
    // lookups() can go on to the highlights.
    if (!in.hasTable("WordList")) return {};
    std::vector<ImportedLookup> result;
    in.forEachRow(wordListStatement(limit), {}, [&](SQLiteReader::Row& row) {
        auto word = trimmedField(row, "text");
        if (!word) return;
        result.push_back(ImportedLookup{std::move(*word), std::nullopt, trimmedField(row, "title"),
                                        trimmedField(row, "author"), date(field(row, "created"))});
    });
    return result;
}

std::vector<ImportedLookup> KoboParser::highlights(const SQLiteReader& in, int limit) {
    if (!in.hasTable("Bookmark")) return {};
    std::vector<ImportedLookup> result;
    in.forEachRow(highlightsStatement(limit), {}, [&](SQLiteReader::Row& row) {
        // This filter runs after LIMIT, so long passages use up rows and fewer than limit words
        // may come back.
        auto word = HighlightVocabulary::word(trimmedField(row, "text"));
        if (!word) return;
        // The reader's note goes with the word; the highlighted passage is the word itself.
        result.push_back(ImportedLookup{std::move(*word), trimmedField(row, "annotation"),
                                        trimmedField(row, "title"), trimmedField(row, "author"),
                                        date(field(row, "created"))});
    });
    return result;
}

std::vector<ImportedLookup> KoboParser::lookups(const SQLiteReader& in, int limit) {
    auto n = static_cast<std::size_t>(std::max(limit, 0));
    auto result = wordList(in, limit);
    // Lowercased, NFC-normalized words, so that a decomposed "Café" matches a precomposed "café".
    // The test below must build its key the same way.
    std::unordered_set<std::string> listed;
    for (const auto& lookup : result)
        listed.insert(text::nfc(text::lowercased(lookup.word)));
    // The set is not extended while filtering: two highlights of one new word are both kept.
    for (auto& highlight : highlights(in, limit)) {
        // The word list has priority: with a limit of 10 and 7 listed words, at most 3 highlights
        // are added.
        if (result.size() >= n) break;
        if (!listed.contains(text::nfc(text::lowercased(highlight.word))))
            result.push_back(std::move(highlight));
    }
    if (result.size() > n) result.resize(n);
    return result;
}

std::optional<Date> KoboParser::date(const std::optional<std::string>& fromISO8601) {
    if (!fromISO8601 || fromISO8601->empty()) return std::nullopt;
    // The forms without a zone come first and are read as GMT; those ending in "Z" or an offset
    // fail there and reach the ISO parser, with a fraction and then without.
    if (auto date = parseKoboPattern(*fromISO8601)) return date;
    if (auto date = parseInternetDateTime(*fromISO8601, true)) return date;
    return parseInternetDateTime(*fromISO8601, false);
}

} // namespace quillmere
