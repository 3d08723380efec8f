/*
 * Turns sync records into JSON and back in one pass each way, without a document tree. For
 * writing, encode reserves a buffer and Writer appends each record to it, throwing on a value that
 * JSON or the format cannot carry. For reading, read checks the text as a whole, then Parser walks
 * it and reports each value to Reader, which collects a record's fields in slots and builds the
 * record when its object closes. A fault on either side is thrown as SyncRecord::Failure, so
 * callers get complete output or none.
 */
#include "QuillmereCore/SyncRecord.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "QuillmereCore/Numbers.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/JSONWriting.hpp"

namespace quillmere {

namespace {

// What one document may hold. The size matches the most an HTTP reply may carry.
constexpr std::size_t maximumDocumentBytes = 32u << 20;
// Counts open objects and arrays: 512 may be open at once and the next one fails. Parser calls
// itself for each level, so this also bounds its call stack.
constexpr std::size_t maximumDepth = 512;
// A list may hold exactly this many; the opening brace of one more fails the document.
constexpr std::size_t maximumRecords = 100'000;
// Any finite number reads as a date, however far off: one odd record must not stop a whole reply. A date
// is written while its whole milliseconds fit 64 bits; beyond that, writing it fails. (Past 2^51 ms, about
// 71,000 years from 1970, a date no longer holds every whole millisecond, so a revision read there may be
// written again a millisecond away.)
constexpr double millisecondsLimit = 0x1p63; // exclusive above, inclusive below

// Indexed by the value inside Kind, so the order must follow its enumerators. These are also the
// texts written under "kind".
constexpr std::array<std::string_view, 5> kindNames{"word", "sense", "card", "book", "context"};

// A key's name in quotes, for failure sentences.
std::string quotedName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    out += name;
    out += '"';
    return out;
}

// --- Writing --------------------------------------------------------------------------------------

using detail::appendString;

// Negative zero is not counted as whole, because the cast to an integer would lose its sign.
// Infinity does count, so a caller must rule it out before casting.
bool isWhole(double value) {
    return std::trunc(value) == value && !(value == 0 && std::signbit(value));
}

void appendInteger(std::string& out, std::int64_t value) {
    // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run
    // out of room and its error code is not looked at.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Whole numbers, the common case for dates, without an exponent: 1600000000000 rather than 1.6e+12.
void appendNumber(std::string& out, double value) {
    // The bound comes before the cast and also keeps infinity out of it. From 2^53 on a double no
    // longer holds every whole number, and the shortest form is used instead.
    if (isWhole(value) && std::fabs(value) < 0x1p53) {
        appendInteger(out, static_cast<std::int64_t>(value));
        return;
    }
    detail::appendNumber(out, value);
}

// A date's milliseconds, checked to be written: whole ones in digits, however many; a fraction (only
// below 2^52) in its shortest form.
void appendMilliseconds(std::string& out, double milliseconds) {
    // The cast relies on checkedMilliseconds having bounded the value. A date at 1600000000000.5
    // takes the other path and keeps its half.
    if (isWhole(milliseconds)) {
        appendInteger(out, static_cast<std::int64_t>(milliseconds));
        return;
    }
    detail::appendNumber(out, milliseconds);
}

// Appends JSON to a string that the caller owns and must keep alive. A failure is thrown midway
// and leaves that string incomplete, so it must then be dropped, as encode does by letting the
// exception pass.
class Writer {
  public:
    explicit Writer(std::string& out)
        : out_(out) {}

    void record(const SyncRecord& record) {
        out_ += "{\"kind\":";
        appendString(out_, record.kind.rawValue());
        out_ += ",\"id\":";
        text(record.id, "id");
        out_ += ",\"revisedAt\":";
        // Whole milliseconds, halves away from zero.
        appendInteger(out_,
                      static_cast<std::int64_t>(std::round(checkedMilliseconds(record.revisedAt, "revisedAt"))));
        // Left out when false, which the reader takes as live. The payload is written whenever
        // there is one, but a live record needs it to be read back: endRecord refuses a live
        // record without one.
        if (record.deleted) out_ += ",\"deleted\":true";
        if (record.payload) {
            out_ += ",\"payload\":";
            std::visit([this](const auto& payload) { nested(payload); }, *record.payload);
        }
        out_ += '}';
    }

  private:
    std::string& out_;

    // The date's milliseconds, when their nearest whole number fits 64 bits.
    static double checkedMilliseconds(Date date, std::string_view field) {
        double milliseconds = date.millisecondsSince1970();
        double whole = std::round(milliseconds); // NaN stays NaN and fails below
        // The test must keep its negated form. NaN fails both comparisons and so ends up here,
        // while a test for too small or too large would let it through to the cast.
        if (!(whole >= -millisecondsLimit && whole < millisecondsLimit))
            throw SyncRecord::Failure::encoding(quotedName(field) + " is not a date that can be written");
        // Returned with its fraction: record rounds it for revisedAt, while nested dates write it
        // as it is.
        return milliseconds;
    }

    // The name goes out without escaping, so it must be a plain literal. Only the first key of an
    // object passes first, which leaves out the comma.
    void key(std::string_view name, bool first = false) {
        if (!first) out_ += ',';
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }
    void text(std::string_view value, std::string_view field) {
        // Checked before writing, since the reader refuses a whole document for one invalid byte.
        if (!text::isValidUTF8(value))
            throw SyncRecord::Failure::encoding(quotedName(field) + " is not valid UTF-8");
        appendString(out_, value);
    }
    void field(std::string_view name, std::string_view value, bool first = false) {
        key(name, first);
        text(value, name);
    }
    void optionalField(std::string_view name, const std::optional<std::string>& value) {
        // An absent value leaves out its key instead of writing null; the reader takes both as
        // none.
        if (value) field(name, std::string_view(*value));
    }
    // An empty list is still written as [], because the reader treats a missing list as a fault.
    void list(std::string_view name, const std::vector<std::string>& values) {
        key(name);
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out_ += ',';
            text(values[i], name);
        }
        out_ += ']';
    }
    void integer(std::string_view name, std::int64_t value) {
        key(name);
        appendInteger(out_, value);
    }
    void real(std::string_view name, double value) {
        // JSON has no form for NaN or infinity.
        if (!std::isfinite(value))
            throw SyncRecord::Failure::encoding(quotedName(name) + " is not a finite number");
        key(name);
        appendNumber(out_, value);
    }
    void boolean(std::string_view name, bool value) {
        key(name);
        out_ += value ? "true" : "false";
    }
    // Nested dates keep their fraction of a millisecond.
    void date(std::string_view name, Date value) {
        double milliseconds = checkedMilliseconds(value, name);
        key(name);
        appendMilliseconds(out_, milliseconds);
    }
    void date(std::string_view name, const std::optional<Date>& value) {
        if (value) date(name, *value);
    }

    // The overload is picked by the payload's type. Each one opens with a required field, because
    // an optional one that was absent would leave a comma right after the brace. The names must
    // also be found in fieldNames, or the reader would pass over them without an error.
    void nested(const SyncRecord::Word& word) {
        out_ += '{';
        field("headword", word.headword, true);
        optionalField("phonetic", word.phonetic);
        optionalField("note", word.note);
        optionalField("languageCode", word.languageCode);
        optionalField("book", word.book);
        date("createdAt", word.createdAt);
        out_ += '}';
    }
    // The reader insists on both lists, the order and isStudied, so they are written even when
    // empty, zero or false.
    void nested(const SyncRecord::Sense& sense) {
        out_ += '{';
        field("word", sense.word, true);
        field("partOfSpeech", sense.partOfSpeech);
        field("definition", sense.definition);
        optionalField("example", sense.example);
        list("synonyms", sense.synonyms);
        list("antonyms", sense.antonyms);
        optionalField("note", sense.note);
        integer("order", sense.order);
        boolean("isStudied", sense.isStudied);
        date("handwrittenAt", sense.handwrittenAt);
        optionalField("originalDefinition", sense.originalDefinition);
        optionalField("originalExample", sense.originalExample);
        optionalField("originalNote", sense.originalNote);
        optionalField("originalPartOfSpeech", sense.originalPartOfSpeech);
        out_ += '}';
    }
    void nested(const SyncRecord::Card& card) {
        out_ += '{';
        field("sense", card.sense, true);
        integer("type", card.type);
        integer("state", card.state);
        // The two real numbers are checked to be finite, while the counts and codes around them
        // are integers and need no check.
        real("stability", card.stability);
        real("difficulty", card.difficulty);
        date("due", card.due);
        date("lastReview", card.lastReview);
        integer("reps", card.reps);
        integer("lapses", card.lapses);
        boolean("isSuspended", card.isSuspended);
        date("createdAt", card.createdAt);
        out_ += '}';
    }
    void nested(const SyncRecord::Book& book) {
        out_ += '{';
        field("title", book.title, true);
        optionalField("author", book.author);
        date("createdAt", book.createdAt);
        out_ += '}';
    }
    void nested(const SyncRecord::Context& context) {
        out_ += '{';
        field("word", context.word, true);
        field("sentence", context.sentence);
        optionalField("source", context.source);
        optionalField("locator", context.locator);
        date("createdAt", context.createdAt);
        out_ += '}';
    }
};

// Used only to reserve space, so a wrong guess costs an allocation and never changes the output.
// Escapes, synonyms and notes are not counted. A sense with a 20-byte id, a 40-byte definition and
// no example is put at 64 + 20 + 160 + 40 + 96 = 380 bytes.
std::size_t estimatedSize(const SyncRecord& record) {
    std::size_t size = 64 + record.id.size();
    if (!record.payload) return size;
    std::visit(
        [&size](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            size += 160;
            if constexpr (std::is_same_v<T, SyncRecord::Sense>)
                size += payload.definition.size() + payload.example.value_or("").size() + 96;
            else if constexpr (std::is_same_v<T, SyncRecord::Context>)
                size += payload.sentence.size() + payload.source.value_or("").size();
        },
        *record.payload);
    return size;
}

// --- Reading --------------------------------------------------------------------------------------

// Every key that a record or one of its payloads may hold. Keys of the same name have the same type in
// every payload, so a payload is gathered before its kind is known (keys may come in any order).
// clang-format off
enum class Field : std::uint8_t {
    // The enumerator's number is its index into fieldNames, so both lists must keep the same
    // order. The record's own keys come first, and count stays last to give the size.
    kind, id, revisedAt, deleted, payload,
    headword, phonetic, note, languageCode, book, createdAt,
    word, partOfSpeech, definition, example, synonyms, antonyms, order, isStudied, handwrittenAt,
    originalDefinition, originalExample, originalNote, originalPartOfSpeech,
    sense, type, state, stability, difficulty, due, lastReview, reps, lapses, isSuspended,
    title, author, sentence, source, locator,
    count
};
// Splits Field in two: numbers below this are keys of the record, the others keys of a payload. A
// new record key must go before headword, and this number must grow with it.
constexpr std::size_t recordFieldCount = 5;
// A name left out here would still compile: the later names would move up by one and the last
// entry would be empty.
constexpr std::array<std::string_view, static_cast<std::size_t>(Field::count)> fieldNames{
    "kind", "id", "revisedAt", "deleted", "payload",
    "headword", "phonetic", "note", "languageCode", "book", "createdAt",
    "word", "partOfSpeech", "definition", "example", "synonyms", "antonyms", "order", "isStudied", "handwrittenAt",
    "originalDefinition", "originalExample", "originalNote", "originalPartOfSpeech",
    "sense", "type", "state", "stability", "difficulty", "due", "lastReview", "reps", "lapses", "isSuspended",
    "title", "author", "sentence", "source", "locator"};
// clang-format on

// The field a key names. Keys are few and short: comparing those of the same length beats hashing.
std::optional<Field> fieldNamed(std::string_view name) {
    for (std::size_t i = 0; i < fieldNames.size(); ++i)
        if (fieldNames[i].size() == name.size() && fieldNames[i] == name) return static_cast<Field>(i);
    return std::nullopt;
}

// A JSON number, with its exact integer value when it has one that fits 64 bits ("3", "3.0", "3e0").
struct Number {
    // Both readings are kept because the field's type is not known yet: real and date take the
    // double, integer takes the exact value. For 2.5 there is no integer.
    double value;
    std::optional<std::int64_t> integer;
};
struct Other {}; // an object, or a value of no use to the field

using Value =
    std::variant<std::monostate, std::nullptr_t, bool, Number, std::string, std::vector<std::string>, Other>;

// The integer a decimal literal stands for exactly, if it is one and fits: the double the parser made of
// it may have rounded away a fraction.
std::optional<std::int64_t> exactInteger(std::string_view literal) {
    // The digits on both sides of the point are joined and the exponent records where the point
    // was. "1.50e1" gives the digits 150 with exponent -2 + 1 = -1; dropping one zero leaves 15
    // with exponent 0, so the result is 15.
    bool negative = !literal.empty() && literal.front() == '-';
    if (negative) literal.remove_prefix(1);
    std::string digits;
    std::size_t i = 0;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9')
        digits += literal[i++];
    std::int64_t exponent = 0;
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
            digits += literal[i++];
            --exponent;
        }
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
            negativeExponent = literal[i++] == '-';
        std::int64_t written = 0;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
            // The cap keeps a long exponent from overflowing. It does not alter the answer, as a
            // document within the size limit cannot hold enough digits to make up for an exponent
            // of a billion.
            written = std::min<std::int64_t>(written * 10 + (literal[i++] - '0'), 1'000'000'000);
        }
        exponent += negativeExponent ? -written : written;
    }
    if (i != literal.size()) return std::nullopt;
    auto significant = digits.find_first_not_of('0');
    // Zero is settled before the length check, so "0e999" reads as 0 and is not refused as too
    // large.
    if (significant == std::string::npos) return 0;
    digits.erase(0, significant);
    // Each trailing zero cancels one decimal place: "30.0" goes from 300 with exponent -1 to 30
    // with exponent 0.
    while (exponent < 0 && !digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (exponent < 0) return std::nullopt; // a fraction is left
    // A 64-bit value has at most 19 digits: 1e18 passes and 1e19 does not. The check must come
    // before the zeros are appended, or a huge exponent would ask for a huge string. A number of
    // 19 digits that is still too large fails in from_chars.
    if (static_cast<std::int64_t>(digits.size()) + exponent > 19) return std::nullopt;
    digits.append(static_cast<std::size_t>(exponent), '0');
    // The sign is put back before conversion, since the lowest 64-bit value has no positive
    // counterpart.
    if (negative) digits.insert(0, 1, '-');
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Builds records from the parser's events in one pass, without a document tree. Any fault stops the pass
// by throwing.
class Reader {
  public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;

    // Tells whether the document must be a list or a single record. Either way the results land in
    // records.
    explicit Reader(bool list)
        : list_(list) {}

    // Complete records in document order. A record is added only when its closing brace has been
    // accepted, so the size plus one is the number of the record being read.
    std::vector<SyncRecord> records;

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(Number{static_cast<double>(value), value}); }
    bool number_unsigned(number_unsigned_t value) {
        std::optional<std::int64_t> integer;
        // Above the signed range only the double is kept: 9223372036854775808 can still serve as a
        // real number or a date, but integer refuses it.
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            integer = static_cast<std::int64_t>(value);
        return put(Number{static_cast<double>(value), integer});
    }
    bool number_float(number_float_t value, const string_t& literal) {
        // Checked before the slot is looked at, so a number such as 1e400 fails the document even
        // under a key that is otherwise ignored.
        if (!std::isfinite(value)) fail("a number is beyond the range of a double");
        return put(Number{value, exactInteger(literal)});
    }
    bool string(string_t& value) {
        // Copied, not moved: the lexer reuses its grown buffer for the next text.
        if (slot_ == Slot::element) {
            // The list is gone once an element of another type has replaced it with Other. In
            // [1,"a"] the 1 does that, the "a" is dropped here, and texts reports the fault if the
            // record's kind uses the field.
            if (auto* list = std::get_if<std::vector<std::string>>(&payload_[index(listField_)]))
                list->push_back(value);
            afterValue();
            return true;
        }
        return put(std::string(value));
    }
    // The slot decides what an object means: a record at the top or in the list, the payload under
    // its key, and otherwise something to skip. The depth is checked first, before anything is
    // pushed.
    bool start_object(std::size_t) {
        enter();
        switch (slot_) {
        case Slot::document:
            if (list_) fail("the document is not a list of records");
            beginRecord();
            return true;
        case Slot::record:
            beginRecord();
            return true;
        case Slot::recordField:
            if (field_ == Field::payload) {
                payloadState_ = PayloadState::object;
                // A repeated "payload" key counts with its last object, so fields of an earlier
                // one must not mix with it. This also clears what the previous record left.
                clearPayload();
                frames_.push_back(Frame::payload);
                slot_ = Slot::ignore;
                return true;
            }
            break;
        default:
            break;
        }
        // Runs while slot_ still says what the value was meant for. The skip frame then keeps
        // everything inside from reaching a field, down to the matching end.
        mismatch();
        frames_.push_back(Frame::skip);
        slot_ = Slot::ignore;
        return true;
    }
    bool key(string_t& name) {
        Frame frame = frames_.back();
        // Set first, so each early return below leaves the value ignored.
        slot_ = Slot::ignore;
        if (frame != Frame::record && frame != Frame::payload) return true;
        auto found = fieldNamed(name);
        if (!found) return true;
        bool isRecordField = index(*found) < recordFieldCount;
        // A known name at the wrong level is ignored like an unknown one, such as "headword"
        // beside "kind" or "id" inside the payload.
        if (isRecordField != (frame == Frame::record)) return true;
        field_ = *found;
        slot_ = isRecordField ? Slot::recordField : Slot::payloadField;
        return true;
    }
    bool end_object() {
        // The record's frame must still be open here, because fail looks for it to name the
        // record's number.
        if (frames_.back() == Frame::record) endRecord();
        frames_.pop_back();
        afterValue();
        return true;
    }
    bool start_array(std::size_t) {
        enter();
        if (slot_ == Slot::document) {
            if (!list_) fail("the document is not a record");
            frames_.push_back(Frame::list);
            slot_ = Slot::record;
            return true;
        }
        if (slot_ == Slot::payloadField && (field_ == Field::synonyms || field_ == Field::antonyms)) {
            // A fresh list each time, so a repeated key replaces the earlier texts instead of
            // adding to them.
            payloadSlot(field_) = std::vector<std::string>{};
            listField_ = field_;
            frames_.push_back(Frame::strings);
            slot_ = Slot::element;
            return true;
        }
        mismatch();
        frames_.push_back(Frame::skip);
        slot_ = Slot::ignore;
        return true;
    }
    bool end_array() {
        frames_.pop_back();
        afterValue();
        return true;
    }
    // The position counts from 0 and does not include a byte-order mark, which read has removed.
    [[noreturn]] void parse_error(std::size_t position) const {
        fail("the text is not valid JSON (at byte " + std::to_string(position) + ")");
    }

  private:
    // One frame stands for each open object or array, skipped ones included, so that every end
    // event pops exactly one.
    enum class Frame : std::uint8_t { list, record, payload, strings, skip };
    // Frames say what is open; the slot says what the next value is for. It is set by key inside
    // objects and by afterValue inside lists.
    enum class Slot : std::uint8_t { document, record, recordField, payloadField, element, ignore };
    // Kept apart from the payload's fields so that endRecord can tell a missing or null payload
    // from one of the wrong type.
    enum class PayloadState : std::uint8_t { missing, null, object, other };

    bool list_;
    std::vector<Frame> frames_;
    Slot slot_ = Slot::document;
    Field field_ = Field::kind;
    Field listField_ = Field::synonyms;
    std::array<Value, recordFieldCount> record_;
    PayloadState payloadState_ = PayloadState::missing;
    std::array<Value, static_cast<std::size_t>(Field::count)> payload_;
    std::vector<Field> touched_; // the payload fields that hold something

    // Assignments to payload fields go through here, so that the first one is noted in touched_.
    // The caller must then fill the slot, or the field would be noted again.
    Value& payloadSlot(Field field) {
        Value& slot = payload_[index(field)];
        if (std::holds_alternative<std::monostate>(slot)) touched_.push_back(field);
        return slot;
    }
    // Resets only the fields in use, which saves going through all 39 slots for each record.
    void clearPayload() {
        for (Field field : touched_)
            payload_[index(field)] = std::monostate{};
        touched_.clear();
    }

    static std::size_t index(Field field) { return static_cast<std::size_t>(field); }
    static std::string quoted(Field field) { return quotedName(fieldNames[index(field)]); }

    [[noreturn]] void fail(const std::string& detail) const {
        // Inside a record of a list the message starts with its number, counted from 1: with two
        // records finished, the fault is in "record 3". Faults of the list itself, or of a single
        // record, get no number.
        if (list_ && !frames_.empty() && frames_.front() == Frame::list &&
            std::find(frames_.begin(), frames_.end(), Frame::record) != frames_.end())
            throw SyncRecord::Failure::decoding("record " + std::to_string(records.size() + 1) + ": " +
                                                detail);
        throw SyncRecord::Failure::decoding(detail);
    }

    void enter() {
        if (frames_.size() >= maximumDepth) fail("the document is nested too deeply");
    }

    void beginRecord() {
        if (records.size() >= maximumRecords) fail("the document holds too many records");
        record_.fill(Value{});
        // The previous record's payload fields may still be in their slots. With this state reset
        // they are not read unless a new payload object opens, and that clears them.
        payloadState_ = PayloadState::missing;
        frames_.push_back(Frame::record);
        slot_ = Slot::ignore;
    }

    // A value of a type the slot cannot take; the value's own content, if any, is skipped.
    void mismatch() {
        // A wrong type at the top or in the list ends the pass at once. In a field it is only
        // marked, because the kind may not be known yet: "note":{} in a card does no harm, as a
        // card never reads its note, while in a word it fails.
        switch (slot_) {
        case Slot::document:
            fail(list_ ? "the document is not a list of records" : "the document is not a record");
        case Slot::record:
            fail("an element of the list is not a record");
        case Slot::recordField:
            if (field_ == Field::payload)
                payloadState_ = PayloadState::other;
            else
                record_[index(field_)] = Other{};
            break;
        case Slot::payloadField:
            payloadSlot(field_) = Other{};
            break;
        case Slot::element:
            payloadSlot(listField_) = Other{};
            break;
        case Slot::ignore:
            break;
        }
    }

    bool put(Value value) {
        switch (slot_) {
        case Slot::recordField:
            // A scalar is no payload, but null is told apart because it gets the same message as a
            // missing one. As the last value counts, a null after an object also replaces it.
            if (field_ == Field::payload)
                payloadState_ =
                    std::holds_alternative<std::nullptr_t>(value) ? PayloadState::null : PayloadState::other;
            else
                record_[index(field_)] = std::move(value);
            break;
        case Slot::payloadField:
            payloadSlot(field_) = std::move(value);
            break;
        default:
            // A scalar in place of a record fails, one in a list of texts marks the list as
            // unusable, and one to be ignored changes nothing.
            mismatch();
        }
        afterValue();
        return true;
    }

    // What the next value in the enclosing container is for; inside an object a key says it.
    void afterValue() {
        if (frames_.empty()) {
            slot_ = Slot::ignore;
            return;
        }
        switch (frames_.back()) {
        case Frame::list:
            slot_ = Slot::record;
            break;
        case Frame::strings:
            slot_ = Slot::element;
            break;
        default:
            slot_ = Slot::ignore;
        }
    }

    // --- Field access, by the rules of the record's kind ---

    Value& at(Field field) {
        // A payload field may be read only after endRecord has found payloadState_ to be object;
        // before that its slot can hold an older record's value.
        return index(field) < recordFieldCount ? record_[index(field)] : payload_[index(field)];
    }
    // A text as it enters the system: cut at its first NUL (only an escape can put one there), so that
    // identities stay what the store reads back.
    static std::string&& admitted(std::string& text) {
        // The search keeps the usual text, which has no NUL, from being rebuilt.
        if (std::memchr(text.data(), '\0', text.size())) text = text::sanitizedUTF8(text);
        return std::move(text);
    }
    // Moves the text out of its slot, so a field can be read only once per record. Null is not
    // taken as missing here: it fails as not being a text.
    std::string required(Field field) {
        Value& value = at(field);
        if (std::holds_alternative<std::monostate>(value)) fail(quoted(field) + " is missing");
        auto* text = std::get_if<std::string>(&value);
        if (!text) fail(quoted(field) + " is not a text");
        return admitted(*text);
    }
    // Missing and null both mean none, but any other type still fails, so a wrong value is not
    // quietly lost.
    std::optional<std::string> optional(Field field) {
        Value& value = at(field);
        if (std::holds_alternative<std::monostate>(value) || std::holds_alternative<std::nullptr_t>(value))
            return std::nullopt;
        auto* text = std::get_if<std::string>(&value);
        if (!text) fail(quoted(field) + " is not a text");
        return admitted(*text);
    }
    std::vector<std::string> texts(Field field) {
        Value& value = at(field);
        if (std::holds_alternative<std::monostate>(value)) fail(quoted(field) + " is missing");
        auto* list = std::get_if<std::vector<std::string>>(&value);
        if (!list) fail(quoted(field) + " is not a list of texts");
        // Called for the cut it makes in place; the returned reference is not needed, since the
        // whole list is moved out afterwards.
        for (std::string& text : *list)
            admitted(text);
        return std::move(*list);
    }
    const Number& number(Field field) {
        Value& value = at(field);
        if (std::holds_alternative<std::monostate>(value)) fail(quoted(field) + " is missing");
        auto* number = std::get_if<Number>(&value);
        if (!number) fail(quoted(field) + " is not a number");
        return *number;
    }
    std::int64_t integer(Field field) {
        const Number& value = number(field);
        // "3.0" passes as 3, while 2.5 and 1e30 are refused although both are valid numbers.
        if (!value.integer) fail(quoted(field) + " is not a whole number in range");
        return *value.integer;
    }
    double real(Field field) { return number(field).value; }
    bool flag(Field field) {
        Value& value = at(field);
        if (std::holds_alternative<std::monostate>(value)) fail(quoted(field) + " is missing");
        auto* flag = std::get_if<bool>(&value);
        if (!flag) fail(quoted(field) + " is not true or false");
        return *flag;
    }
    // Every number is finite by now.
    Date date(Field field) { return Date::fromMillisecondsSince1970(real(field)); }
    // Only a missing or null value means no date. A text here goes on to number, which fails with
    // the field's name.
    std::optional<Date> optionalDate(Field field) {
        Value& value = at(field);
        if (std::holds_alternative<std::monostate>(value) || std::holds_alternative<std::nullptr_t>(value))
            return std::nullopt;
        return date(field);
    }

    // Reads only the fields that belong to the kind, so others that were collected have no effect,
    // whatever their type. The fields are read in the order written, which decides the fault that
    // is reported when there are several.
    SyncRecord::Payload payload(SyncRecord::Kind kind) {
        using F = Field;
        switch (kind) {
        case SyncRecord::Kind::word:
            return SyncRecord::Word{required(F::headword),     optional(F::phonetic), optional(F::note),
                                    optional(F::languageCode), optional(F::book),     date(F::createdAt)};
        case SyncRecord::Kind::sense: {
            SyncRecord::Sense sense;
            sense.word = required(F::word);
            sense.partOfSpeech = required(F::partOfSpeech);
            sense.definition = required(F::definition);
            sense.example = optional(F::example);
            sense.synonyms = texts(F::synonyms);
            sense.antonyms = texts(F::antonyms);
            sense.note = optional(F::note);
            sense.order = integer(F::order);
            sense.isStudied = flag(F::isStudied);
            sense.handwrittenAt = optionalDate(F::handwrittenAt);
            sense.originalDefinition = optional(F::originalDefinition);
            sense.originalExample = optional(F::originalExample);
            sense.originalNote = optional(F::originalNote);
            sense.originalPartOfSpeech = optional(F::originalPartOfSpeech);
            return sense;
        }
        case SyncRecord::Kind::card: {
            SyncRecord::Card card;
            card.sense = required(F::sense);
            card.type = integer(F::type);
            card.state = integer(F::state);
            card.stability = real(F::stability);
            card.difficulty = real(F::difficulty);
            card.due = date(F::due);
            card.lastReview = optionalDate(F::lastReview);
            card.reps = integer(F::reps);
            card.lapses = integer(F::lapses);
            card.isSuspended = flag(F::isSuspended);
            card.createdAt = date(F::createdAt);
            return card;
        }
        case SyncRecord::Kind::book:
            return SyncRecord::Book{required(F::title), optional(F::author), date(F::createdAt)};
        case SyncRecord::Kind::context:
            return SyncRecord::Context{required(F::word), required(F::sentence), optional(F::source),
                                       optional(F::locator), date(F::createdAt)};
        }
        // endRecord has already refused unknown names, so this only covers a value outside the
        // five cases.
        fail("the kind is unknown");
    }

    void endRecord() {
        // Waits for the closing brace because the keys may come in any order. The kind is settled
        // first, since it decides which payload fields are required.
        Value& kindValue = record_[index(Field::kind)];
        if (std::holds_alternative<std::monostate>(kindValue)) fail("\"kind\" is missing");
        auto* kindName = std::get_if<std::string>(&kindValue);
        if (!kindName) fail("\"kind\" is not a text");
        auto kind = SyncRecord::Kind::fromRawValue(*kindName);
        if (!kind) fail("\"kind\" is not one of word, sense, card, book or context");

        // A tombstone needs a valid id and date just as a live record does.
        SyncRecord record{*kind, required(Field::id), date(Field::revisedAt), false, std::nullopt};
        Value& deleted = record_[index(Field::deleted)];
        // Missing and null both mean live; a value that is neither true nor false fails in flag.
        if (!std::holds_alternative<std::monostate>(deleted) &&
            !std::holds_alternative<std::nullptr_t>(deleted))
            record.deleted = flag(Field::deleted);
        // A tombstone's payload is never read, whatever it holds.
        if (!record.deleted) {
            if (payloadState_ == PayloadState::missing || payloadState_ == PayloadState::null)
                fail("a live record has no \"payload\"");
            if (payloadState_ == PayloadState::other) fail("\"payload\" is not an object");
            record.payload = payload(*kind);
        }
        records.push_back(std::move(record));
    }
};

// A strict JSON parser (RFC 8259) that hands its events to the reader. Written here because a general
// parser spends most of the time a sync reply may take. The whole text is valid UTF-8 already.
class Parser {
  public:
    // Keeps only a view of the text and a reference to the reader, so both must outlive the
    // parser.
    Parser(std::string_view text, Reader& reader)
        : text_(text)
        , reader_(reader) {}

    // Accepts exactly one value with white space around it. An empty text fails in number, where a
    // digit is expected.
    void document() {
        whitespace();
        value();
        whitespace();
        if (at_ != text_.size()) error();
    }

  private:
    std::string_view text_;
    Reader& reader_;
    std::size_t at_ = 0;
    // Shared by string and number. What they hand to the reader is overwritten by the next text or
    // fraction, so the reader has to copy what it keeps.
    std::string buffer_;

    [[noreturn]] void error() const { reader_.parse_error(at_); }

    // The cast matters where char is signed: a byte of 0xFF would otherwise equal -1 and look like
    // the end of the text.
    int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }

    void whitespace() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
            ++at_;
        }
    }

    void expect(char c) {
        if (peek() != static_cast<unsigned char>(c)) error();
        ++at_;
    }

    // The first byte settles the type, and whatever fits no case goes to number, which reports the
    // error. The reader's return values are not looked at, because it stops the pass by throwing.
    void value() {
        switch (peek()) {
        case '{':
            object();
            return;
        case '[':
            array();
            return;
        case '"':
            reader_.string(string());
            return;
        case 't':
            literal("true");
            reader_.boolean(true);
            return;
        case 'f':
            literal("false");
            reader_.boolean(false);
            return;
        case 'n':
            literal("null");
            reader_.null();
            return;
        default:
            number();
        }
    }

    void literal(std::string_view word) {
        // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of
        // reading too far. Letters after the word, as in "truex", fail in the caller, which
        // expects a separator or the end.
        if (text_.substr(at_, word.size()) != word) error();
        at_ += word.size();
    }

    void object() {
        ++at_;
        // Announced before the contents are read, so the reader can refuse the depth before the
        // next recursive call. The size is not known here, and the reader does not use it.
        reader_.start_object(0);
        whitespace();
        if (peek() == '}') {
            ++at_;
            reader_.end_object();
            return;
        }
        while (true) {
            // Also refuses a comma before the closing brace, since a key must follow each comma.
            if (peek() != '"') error();
            reader_.key(string());
            whitespace();
            expect(':');
            whitespace();
            value();
            whitespace();
            if (peek() == ',') {
                ++at_;
                whitespace();
                continue;
            }
            expect('}');
            reader_.end_object();
            return;
        }
    }

    void array() {
        ++at_;
        reader_.start_array(0);
        whitespace();
        if (peek() == ']') {
            ++at_;
            reader_.end_array();
            return;
        }
        while (true) {
            // After a comma this must find a value, so "[1,]" fails at the bracket.
            value();
            whitespace();
            if (peek() == ',') {
                ++at_;
                whitespace();
                continue;
            }
            expect(']');
            reader_.end_array();
            return;
        }
    }

    unsigned hex4() {
        // Checking all four digits at once lets the loop read without a bounds check.
        if (at_ + 4 > text_.size()) error();
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                error();
        }
        return value;
    }

    // Moves at_ over bytes that need no attention inside a string, eight at a time: no quote, no
    // backslash, no control character.
    void skipPlainBytes() {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        // Subtracting 1 from a zero byte sets its top bit, and the xor makes a byte zero where it
        // equals the quote or backslash. For control characters, 0x0A - 0x20 = 0xEA also sets it.
        // The ~v and ~chunk terms clear bytes from 0x80 up, so UTF-8 text passes. A borrow starts
        // only at a byte that needs attention, so special is nonzero exactly when the block holds
        // one.
        while (at_ + 8 <= text_.size()) {
            std::uint64_t chunk;
            // Copied because the position may have any alignment, and a direct 64-bit read would
            // need the right one.
            std::memcpy(&chunk, text_.data() + at_, 8);
            auto hasZero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
            std::uint64_t special = hasZero(chunk ^ (ones * '"')) | hasZero(chunk ^ (ones * '\\')) |
                                    ((chunk - ones * 0x20) & ~chunk & highs);
            if (special) break;
            at_ += 8;
        }
    }

    // The text of a string, its escapes resolved; at_ is on the opening quote.
    std::string& string() {
        ++at_;
        buffer_.clear();
        // Start of the plain bytes not yet copied. They are appended as one block at the next
        // escape or at the closing quote: "a\nb" adds a, the line feed, then b.
        std::size_t run = at_;
        while (true) {
            skipPlainBytes();
            if (at_ >= text_.size()) error();
            auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                buffer_.append(text_.data() + run, at_ - run);
                ++at_;
                return buffer_;
            }
            if (c < 0x20) error(); // control characters must be escaped
            if (c != '\\') {
                ++at_;
                continue;
            }
            // The pending bytes must go in before the escape's own character, or the order would
            // be lost.
            buffer_.append(text_.data() + run, at_ - run);
            ++at_;
            if (at_ >= text_.size()) error();
            char escape = text_[at_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                buffer_ += escape;
                break;
            case 'b':
                buffer_ += '\b';
                break;
            case 'f':
                buffer_ += '\f';
                break;
            case 'n':
                buffer_ += '\n';
                break;
            case 'r':
                buffer_ += '\r';
                break;
            case 't':
                buffer_ += '\t';
                break;
            case 'u': {
                char32_t scalar = hex4();
                if (scalar >= 0xDC00 && scalar <= 0xDFFF) error(); // a low surrogate alone
                if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                    if (text_.substr(at_, 2) != "\\u") error();
                    at_ += 2;
                    char32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) error();
                    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
                }
                buffer_ += text::utf8(scalar);
                break;
            }
            default:
                error();
            }
            // Plain text starts again after the escape, which must not be copied as written.
            run = at_;
        }
    }

    void digits() {
        if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') error();
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
    }

    void number() {
        std::size_t start = at_;
        if (peek() == '-') ++at_;
        // A leading zero ends the whole part, so in "01" the number is 0 and the caller fails at
        // the 1.
        if (peek() == '0')
            ++at_;
        else
            digits();
        bool integral = true;
        if (peek() == '.') {
            ++at_;
            digits();
            integral = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            digits();
            integral = false;
        }
        std::string_view literal = text_.substr(start, at_ - start);
        const char* first = literal.data();
        const char* last = first + literal.size();
        // Tries the signed range, then the unsigned one, then a double: 9223372036854775807 is
        // signed, 18446744073709551615 unsigned, and one more becomes a double. A negative number
        // below the signed range goes straight to the double, as the unsigned conversion takes no
        // minus sign.
        if (integral) {
            std::int64_t signedValue = 0;
            if (auto [end, code] = std::from_chars(first, last, signedValue);
                code == std::errc() && end == last) {
                reader_.number_integer(signedValue);
                return;
            }
            std::uint64_t unsignedValue = 0;
            if (auto [end, code] = std::from_chars(first, last, unsignedValue);
                code == std::errc() && end == last) {
                reader_.number_unsigned(unsignedValue);
                return;
            }
        }
        double value = 0;
        // On a value out of range from_chars leaves value as it was, which would pass for 0; hence
        // the second reading below.
        auto [end, code] = std::from_chars(first, last, value);
        if (code != std::errc() || end != last) {
            // Out of range: strtod tells an overflow (infinite) from an underflow (towards zero).
            auto read = numbers::decimal(literal);
            if (!read) error();
            value = *read;
        }
        // The literal goes along because the double may be rounded: 9007199254740993.0 becomes
        // 9007199254740992 as a double, and only the digits still give the exact integer.
        buffer_.assign(literal);
        reader_.number_float(value, buffer_);
    }
};

// The checks go from cheap to costly, and the parser depends on them: it copies bytes of strings
// without testing their encoding. Nothing is returned unless the whole document was read, so one
// faulty record loses the others too.
std::vector<SyncRecord> read(std::string_view json, bool list) {
    using Failure = SyncRecord::Failure;
    json = text::droppingByteOrderMark(json);
    if (json.size() > maximumDocumentBytes) throw Failure::decoding("the document is too large");
    // Refuses only a raw NUL. One written as an escape passes, and admitted cuts the text there
    // later.
    if (std::memchr(json.data(), '\0', json.size()))
        throw Failure::decoding("the document holds a NUL character");
    if (!text::isValidUTF8(json)) throw Failure::decoding("the document is not valid UTF-8");
    Reader reader(list);
    try {
        Parser(json, reader).document();
    } catch (const Failure&) {
        // The reader's own failures keep their detail, so they must be caught ahead of the broader
        // handlers below.
        throw;
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported like a document over the limit, so callers have one
        // failure type to handle.
        throw Failure::decoding("the document is too large");
    } catch (const std::exception&) {
        throw Failure::decoding("the text is not valid JSON");
    }
    // A member of a local is not moved by itself; without the move the whole list would be copied.
    return std::move(reader.records);
}

} // namespace

std::string_view SyncRecord::Kind::rawValue() const {
    return kindNames[static_cast<std::size_t>(value_)];
}

std::optional<SyncRecord::Kind> SyncRecord::Kind::fromRawValue(std::string_view raw) {
    // The match is exact, so "Word" gives none.
    for (auto value : allCases)
        if (kindNames[static_cast<std::size_t>(value)] == raw) return Kind(value);
    return std::nullopt;
}

SyncRecord::Failure::Failure(Kind kind, std::string description)
    : Error(std::move(description))
    , kind(kind) {}

SyncRecord::Failure SyncRecord::Failure::encoding(std::string detail) {
    // The detail sits in the middle of a sentence, so it should start in lower case and carry no
    // full stop. The same holds for decoding.
    return Failure(Kind::encoding, "Sync records could not be written: " + detail + ".");
}

SyncRecord::Failure SyncRecord::Failure::decoding(std::string detail) {
    return Failure(Kind::decoding, "Sync records could not be read: " + detail + ".");
}

SyncRecord SyncRecord::tombstone(Kind kind, std::string id, Date at) {
    // The date of deletion takes the place of the revision date, and no payload is kept.
    return SyncRecord{kind, std::move(id), at, true, std::nullopt};
}

std::string SyncRecord::encode(const SyncRecord& record) {
    std::string out;
    out.reserve(estimatedSize(record));
    Writer(out).record(record);
    return out;
}

std::string SyncRecord::encode(const std::vector<SyncRecord>& records) {
    // Two bytes for the brackets, and one more per record for its comma.
    std::size_t estimate = 2;
    for (const auto& record : records)
        estimate += estimatedSize(record) + 1;
    std::string out;
    out.reserve(estimate);
    Writer writer(out);
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out += ',';
        writer.record(records[i]);
    }
    out += ']';
    return out;
}

SyncRecord SyncRecord::decode(std::string_view json) {
    // There is exactly one record here: the reader refuses a top-level value that is not an
    // object, and the parser refuses a second value.
    return std::move(read(json, false).front());
}

std::vector<SyncRecord> SyncRecord::decodeList(std::string_view json) {
    // An empty array gives an empty list, which is not a failure.
    return read(json, true);
}

} // namespace quillmere
