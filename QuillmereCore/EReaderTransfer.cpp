/*
 * Writes lookups to a small versioned JSON envelope and reads them back under the same limits.
 * Encoding checks the count, then repairs, validates and appends each lookup straight to one
 * string. Decoding streams the bytes through EnvelopeReader, which only records states and values;
 * decode then judges them in a fixed order: syntax, version, result, count, each lookup. The
 * caller's limit is applied last, so it shortens the answer but never lets a bad file through.
 */
#include "QuillmereCore/EReaderTransfer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/JSONWriting.hpp"

namespace quillmere {

namespace {

using detail::appendNumber;
using detail::appendString;

constexpr std::int64_t currentVersion = 1; // also written literally by encode
// These limits count UTF-8 bytes, not characters: 512 bytes hold 512 ASCII letters but only 256
// letters of two bytes each. A value of exactly the maximum passes.
constexpr std::size_t maximumWordBytes = 512;
constexpr std::size_t maximumSentenceBytes = 20'000;
constexpr std::size_t maximumTitleBytes = 2000;
constexpr std::size_t maximumAuthorBytes = 2000;
// Nesting beyond this is refused as damage, as the phone's JSON reader does.
constexpr std::size_t maximumDepth = 512;

std::string describe(EReaderTransfer::Failure::Kind kind) {
    switch (kind) {
    case EReaderTransfer::Failure::Kind::invalid:
        return "This Quillmere file is incomplete or damaged. Send it again from the computer helper.";
    case EReaderTransfer::Failure::Kind::tooLarge:
        return "This file is too large. Send up to 5,000 words at a time.";
    case EReaderTransfer::Failure::Kind::newerVersion:
        return "Update Quillmere to open this file from the computer helper.";
    }
    return {};
}

bool blankWord(std::string_view word) {
    // Most words start with a plain letter; only the rest need the full scalar scan.
    if (!word.empty() && static_cast<unsigned char>(word[0]) < 0x80 &&
        !text::isWhitespaceOrNewline(static_cast<unsigned char>(word[0])))
        return false;
    // Reached by an empty word, one starting with ASCII whitespace, or one starting with a
    // non-ASCII byte, whose scalar must be decoded before it can be judged.
    return text::trimmedView(word, text::isWhitespaceOrNewline).empty();
}

// The same rules on both sides, so a file one side accepts the other accepts too.
void validate(const ImportedLookup& lookup) {
    using Failure = EReaderTransfer::Failure;
    if (blankWord(lookup.word)) throw Failure::invalid();
    if (lookup.word.size() > maximumWordBytes) throw Failure::invalid();
    if (lookup.sentence && lookup.sentence->size() > maximumSentenceBytes) throw Failure::invalid();
    if (lookup.bookTitle && lookup.bookTitle->size() > maximumTitleBytes) throw Failure::invalid();
    if (lookup.author && lookup.author->size() > maximumAuthorBytes) throw Failure::invalid();
}
void validateCount(std::size_t count) {
    // Exactly maximumLookups is accepted; one more is refused.
    if (count > static_cast<std::size_t>(EReaderTransfer::maximumLookups))
        throw EReaderTransfer::Failure::tooLarge();
}

// Text that is not UTF-8 would make the file unreadable; it is repaired rather than refused, so one bad
// byte never stops a whole send. Valid text is kept exactly as it is.
bool allUTF8(const ImportedLookup& lookup) {
    auto valid = [](const std::optional<std::string>& value) { return !value || text::isValidUTF8(*value); };
    return text::isValidUTF8(lookup.word) && valid(lookup.sentence) && valid(lookup.bookTitle) &&
           valid(lookup.author);
}
ImportedLookup repaired(const ImportedLookup& lookup) {
    auto fix = [](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        return text::isValidUTF8(*value) ? *value : text::sanitizedUTF8(*value);
    };
    // The word is never absent, so fix returns an engaged optional for it and the dereference
    // holds.
    return ImportedLookup{*fix(lookup.word), fix(lookup.sentence), fix(lookup.bookTitle), fix(lookup.author),
                          lookup.lookedUpAt};
}

// --- Reading --------------------------------------------------------------------------------------

// Reads the envelope in one streaming pass. It keeps what the two decoding steps need apart: the
// version, and whether the result decoded. An error in the result never hides the version, and a later
// duplicate key replaces an earlier one, errors included.
class EnvelopeReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // For a key: missing means not seen since the last reset, present means usable, wrong means
    // seen with an unusable value. Keeping wrong as a state, rather than stopping the parse, lets
    // the rest of the file still be read, including a version that comes after a bad result.
    enum class State { missing, present, wrong };

    bool syntaxOK = true;
    State version = State::missing;
    std::int64_t versionValue = 0;
    State result = State::missing;
    std::optional<EReaderFormat> format;
    State formatState = State::missing;
    State lookupsState = State::missing;
    std::vector<ImportedLookup> lookups;
    std::size_t uncounted = 0; // well-formed lookups beyond the most a file may hold

    // All three are needed, because a result object may open properly and still lack its format or
    // lookups.
    bool resultDecoded() const {
        return result == State::present && formatState == State::present && lookupsState == State::present;
    }

    bool null() override { return scalar(Value::null); }
    bool boolean(bool) override { return scalar(Value::other); }
    // The value is passed on twice: the double serves lookedUpAt, while the exact integer serves
    // version, as a double cannot hold every integer above 2^53.
    bool number_integer(number_integer_t value) override {
        return number(static_cast<double>(value), value, true);
    }
    bool number_unsigned(number_unsigned_t value) override {
        // Beyond the signed range the cast would not preserve the value, so it is passed as no
        // integer. As a version that is wrong; as lookedUpAt the double is still used.
        if (value > static_cast<number_unsigned_t>(INT64_MAX))
            return number(static_cast<double>(value), 0, false);
        return number(static_cast<double>(value), static_cast<std::int64_t>(value), true);
    }
    bool number_float(number_float_t value, const string_t&) override {
        // An integral value that fits reads as an integer, as the phone's decoder does for 1.0 or 1e0.
        bool integral =
            std::isfinite(value) && std::trunc(value) == value && value >= -0x1p63 && value < 0x1p63;
        // The range test comes first because casting an out-of-range double to an integer is
        // undefined. The upper bound is exclusive since 2^63 itself does not fit. So 1.0 gives
        // version 1, while 1.5 makes the version wrong.
        return number(value, integral ? static_cast<std::int64_t>(value) : 0, integral);
    }
    bool string(string_t& value) override {
        // Copied, not moved: the lexer reuses its grown buffer for the next text.
        switch (slot_) {
        case Slot::format:
            // A string has the right JSON type but may still name no known family; that also
            // counts as wrong.
            format = EReaderFormat::fromRawValue(value);
            formatState = format ? State::present : State::wrong;
            break;
        case Slot::word:
            fields_.word = value;
            fields_.wordState = State::present;
            break;
        case Slot::sentence:
            fields_.sentence = value;
            break;
        case Slot::bookTitle:
            fields_.bookTitle = value;
            break;
        case Slot::author:
            fields_.author = value;
            break;
        default:
            // Text under version, result, lookups or lookedUpAt, or standing as an element of
            // lookups, is a type mismatch. scalar advances the slot itself, hence the direct
            // return.
            return scalar(Value::other);
        }
        afterValue();
        return true;
    }
    bool binary(binary_t&) override { return scalar(Value::other); }

    bool start_object(std::size_t) override {
        // With 512 containers open, the next is refused. Returning false from a callback stops the
        // parser, and decode reports the file as invalid.
        if (frames_.size() >= maximumDepth) return false;
        Frame frame = Frame::skip;
        switch (slot_) {
        case Slot::root:
            frame = Frame::envelope;
            break;
        case Slot::result:
            frame = Frame::result;
            result = State::present;
            break;
        case Slot::lookupElement:
            frame = Frame::lookup;
            // Starts each lookup clean, so a field left out here cannot inherit the value or the
            // wrong flag of the one before.
            fields_ = Fields{};
            break;
        default:
            // An object where another type belongs is marked wrong, and its frame stays skip, so
            // nothing inside it is stored. Under an unknown key the mismatch changes nothing and
            // the content is passed over.
            mismatch();
        }
        if (slot_ == Slot::root && frame != Frame::envelope) return false;
        frames_.push_back(frame);
        slot_ = Slot::ignore;
        return true;
    }
    bool key(string_t& name) override {
        switch (frames_.back()) {
        case Frame::envelope:
            if (name == "version") {
                slot_ = Slot::version;
                // Resetting on the key is what lets the last duplicate win:
                // {"version":"x","version":1} goes wrong, missing, present. The other keys known
                // here follow the same rule.
                version = State::missing;
            } else if (name == "result") {
                slot_ = Slot::result;
                result = State::missing;
                // The inner states go too; otherwise a second result without a format would borrow
                // the format of the first.
                formatState = lookupsState = State::missing;
                format.reset();
                lookups.clear();
                uncounted = 0;
            } else {
                slot_ = Slot::ignore;
            }
            break;
        case Frame::result:
            if (name == "format") {
                slot_ = Slot::format;
                formatState = State::missing;
                format.reset();
            } else if (name == "lookups") {
                slot_ = Slot::lookups;
                lookupsState = State::missing;
                lookups.clear();
                uncounted = 0;
            } else {
                slot_ = Slot::ignore;
            }
            break;
        case Frame::lookup:
            // An unknown key in a lookup is ignored along with its value, so extra fields do not
            // make the file invalid.
            slot_ = Slot::ignore;
            if (name == "word") {
                slot_ = Slot::word;
                fields_.wordState = State::missing;
                fields_.word.clear();
            } else if (name == "sentence") {
                slot_ = Slot::sentence;
                fields_.sentence.reset();
                fields_.sentenceWrong = false;
            } else if (name == "bookTitle") {
                slot_ = Slot::bookTitle;
                fields_.bookTitle.reset();
                fields_.bookTitleWrong = false;
            } else if (name == "author") {
                slot_ = Slot::author;
                fields_.author.reset();
                fields_.authorWrong = false;
            } else if (name == "lookedUpAt") {
                slot_ = Slot::lookedUpAt;
                fields_.lookedUpAt.reset();
                fields_.lookedUpAtWrong = false;
            }
            break;
        default:
            // Inside a skipped object every key is ignored, even one called "word" or "version".
            slot_ = Slot::ignore;
        }
        return true;
    }
    bool end_object() override {
        Frame closed = frames_.back();
        frames_.pop_back();
        if (closed == Frame::lookup) {
            if (fields_.wordState != State::present || fields_.sentenceWrong || fields_.bookTitleWrong ||
                fields_.authorWrong || fields_.lookedUpAtWrong) {
                // One bad lookup spoils the whole list, not just itself. The state stays wrong
                // through later good elements, and only a new "lookups" or "result" key clears it.
                lookupsState = State::wrong;
            } else if (lookups.size() >= static_cast<std::size_t>(EReaderTransfer::maximumLookups)) {
                ++uncounted; // too many already: only the count matters now, so tiny lookups cost no memory
            } else if (lookupsState != State::wrong) {
                // The fields may be moved out because start_object replaces them before the next
                // lookup is filled.
                lookups.push_back(ImportedLookup{std::move(fields_.word), std::move(fields_.sentence),
                                                 std::move(fields_.bookTitle), std::move(fields_.author),
                                                 fields_.lookedUpAt});
            }
        }
        afterValue();
        return true;
    }
    bool start_array(std::size_t) override {
        if (frames_.size() >= maximumDepth || slot_ == Slot::root) return false;
        Frame frame = Frame::skip;
        if (slot_ == Slot::lookups) {
            frame = Frame::lookups;
            lookupsState = State::present;
        } else {
            mismatch();
        }
        frames_.push_back(frame);
        // Elements of the lookups array are expected to be lookup objects; those of another array
        // are ignored. An array in place of a lookup therefore marks the list wrong through
        // mismatch.
        slot_ = frame == Frame::lookups ? Slot::lookupElement : Slot::ignore;
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        afterValue();
        return true;
    }
    // Returning false ends the parse here, and syntaxOK keeps the fact for decode.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        syntaxOK = false;
        return false;
    }

  private:
    // One frame per open container. The innermost decides how a key is read, and skip marks
    // content that is walked only for its syntax and depth.
    enum class Frame { envelope, result, lookups, lookup, skip };
    // Says what the next value is for. A key sets it inside an object, an opening or closing
    // container sets it inside an array, and each value consumed must reset it through afterValue.
    enum class Slot {
        root,
        ignore,
        version,
        result,
        format,
        lookups,
        lookupElement,
        word,
        sentence,
        bookTitle,
        author,
        lookedUpAt
    };
    enum class Value { null, other };

    // Collects the lookup being read. Only the word needs a State, as it is required; for the
    // others an empty optional means absent and the flag means a wrong type.
    struct Fields {
        std::string word;
        State wordState = State::missing;
        std::optional<std::string> sentence, bookTitle, author;
        std::optional<Date> lookedUpAt;
        bool sentenceWrong = false, bookTitleWrong = false, authorWrong = false, lookedUpAtWrong = false;
    };

    std::vector<Frame> frames_;
    Slot slot_ = Slot::root;
    Fields fields_;

    // What the next value in the enclosing container is for.
    void afterValue() {
        // In the lookups array the next element is again a lookup. Elsewhere nothing is expected
        // until a key names it, and after the outermost object closes no frame is left to look at.
        slot_ = !frames_.empty() && frames_.back() == Frame::lookups ? Slot::lookupElement : Slot::ignore;
    }

    // A value of the wrong JSON type for the key it stands under. A null for an optional field means
    // absent, and is handled before this.
    void mismatch() {
        switch (slot_) {
        case Slot::version:
            version = State::wrong;
            break;
        case Slot::result:
            result = State::wrong;
            break;
        case Slot::format:
            formatState = State::wrong;
            break;
        case Slot::lookups:
        // A bare value among the lookups, such as the 5 in [5], damages the list just as a
        // non-array under the key does.
        case Slot::lookupElement:
            lookupsState = State::wrong;
            break;
        case Slot::word:
            fields_.wordState = State::wrong;
            break;
        case Slot::sentence:
            fields_.sentenceWrong = true;
            break;
        case Slot::bookTitle:
            fields_.bookTitleWrong = true;
            break;
        case Slot::author:
            fields_.authorWrong = true;
            break;
        case Slot::lookedUpAt:
            fields_.lookedUpAtWrong = true;
            break;
        case Slot::root:
        case Slot::ignore:
            break;
        }
    }

    bool scalar(Value value) {
        if (slot_ == Slot::root) return false; // the file is not an object
        bool optionalField = slot_ == Slot::sentence || slot_ == Slot::bookTitle || slot_ == Slot::author ||
                             slot_ == Slot::lookedUpAt;
        // A null sentence leaves the optional empty, as the key already reset it, so null and a
        // missing key read alike. A null word, format, version, result or lookups is wrong.
        if (!(value == Value::null && optionalField)) mismatch();
        afterValue();
        return true;
    }

    bool number(double value, std::int64_t integer, bool isInteger) {
        if (slot_ == Slot::version) {
            version = isInteger ? State::present : State::wrong;
            versionValue = integer;
        } else if (slot_ == Slot::lookedUpAt) {
            // A number the phone cannot hold as a double (1e400) is damage, not an instant.
            if (std::isfinite(value))
                fields_.lookedUpAt = Date::fromSecondsSinceReferenceDate(value);
            else
                fields_.lookedUpAtWrong = true;
        } else {
            // A number fits only version and lookedUpAt; under any other known key it is a
            // mismatch, and at the root it ends the parse.
            return scalar(Value::other);
        }
        afterValue();
        return true;
    }
};

// --- Writing --------------------------------------------------------------------------------------
// The writer is a few lines of its own: building a document tree first costs more than the whole file.

void appendLookup(std::string& out, const ImportedLookup& lookup) {
    out += "{\"word\":";
    appendString(out, lookup.word);
    // Absent fields are left out rather than written as null; the reader treats both the same.
    if (lookup.sentence) {
        out += ",\"sentence\":";
        appendString(out, *lookup.sentence);
    }
    if (lookup.bookTitle) {
        out += ",\"bookTitle\":";
        appendString(out, *lookup.bookTitle);
    }
    if (lookup.author) {
        out += ",\"author\":";
        appendString(out, *lookup.author);
    }
    if (lookup.lookedUpAt) {
        out += ",\"lookedUpAt\":";
        appendNumber(out, lookup.lookedUpAt->secondsSinceReferenceDate());
    }
    out += '}';
}

} // namespace

EReaderTransfer::Failure::Failure(Kind kind)
    : Error(describe(kind))
    , kind(kind) {}

std::string EReaderTransfer::encode(const EReaderImport::Result& result) {
    validateCount(result.lookups.size());
    // Only a reservation. The fixed envelope takes at most 59 bytes with the longest format name,
    // and the keys, quotes and punctuation of a full lookup take 67 of its 96, leaving 29 for the
    // instant. Escaped text may need more, and the string then grows.
    std::size_t estimate = 64;
    for (const auto& lookup : result.lookups) {
        // An instant that is not a finite number has no JSON form.
        if (lookup.lookedUpAt && !std::isfinite(lookup.lookedUpAt->secondsSinceReferenceDate()))
            throw Failure::invalid();
        estimate += 96 + lookup.word.size() + lookup.sentence.value_or("").size() +
                    lookup.bookTitle.value_or("").size() + lookup.author.value_or("").size();
    }

    std::string out;
    out.reserve(estimate);
    out += "{\"version\":1,\"result\":{\"format\":";
    appendString(out, result.format.rawValue());
    out += ",\"lookups\":[";
    bool first = true;
    for (const auto& lookup : result.lookups) {
        if (!first) out += ',';
        first = false;
        if (allUTF8(lookup)) {
            validate(lookup);
            appendLookup(out, lookup);
        } else {
            auto fixed = repaired(lookup);
            // Validated after the repair, since replacing bytes can change the length and it is
            // the repaired text that gets written.
            validate(fixed);
            appendLookup(out, fixed);
        }
    }
    out += "]}}";
    // Checked on the finished text because escaping makes the final size unknown until then;
    // decode refuses anything above the same maximum.
    if (out.size() > maximumBytes) throw Failure::tooLarge();
    return out;
}

EReaderImport::Result EReaderTransfer::decode(std::string_view bytes, int limit) {
    if (bytes.size() > maximumBytes) throw Failure::tooLarge();

    EnvelopeReader reader;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &reader);
    } catch (const nlohmann::json::exception&) {
        // An exception from the parser is handled like a refused parse, so the caller sees only
        // this module's Failure.
        parsed = false;
    }
    if (!parsed || !reader.syntaxOK) throw Failure::invalid();
    if (reader.version != EnvelopeReader::State::present) throw Failure::invalid();
    // Judged before the result, so a file of version 2 with an unknown format asks for an update
    // instead of being called damaged.
    if (reader.versionValue != currentVersion) throw Failure::newerVersion();
    if (!reader.resultDecoded() || !reader.format) throw Failure::invalid();

    // Lookups beyond the maximum were counted but not stored: three too many leave uncounted at 3,
    // and the sum is refused as too large.
    validateCount(reader.lookups.size() + reader.uncounted);
    for (const auto& lookup : reader.lookups)
        validate(lookup);

    // Clamped before the cast, as a negative int would turn into a huge size: -5 keeps 0 lookups,
    // and a limit above the maximum keeps them all.
    auto keep = static_cast<std::size_t>(std::clamp(limit, 0, maximumLookups));
    if (reader.lookups.size() > keep) reader.lookups.resize(keep);
    return EReaderImport::Result{*reader.format, std::move(reader.lookups)};
}

EReaderImport::Result EReaderTransfer::read(const std::filesystem::path& from, int limit) {
    // One byte past the maximum, so an oversized file reads as too large rather than cut short.
    std::string bytes = filesystem::readRegularFile(from, maximumBytes + 1);
    return decode(bytes, limit);
}

} // namespace quillmere
