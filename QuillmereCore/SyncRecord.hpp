#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/Error.hpp"

namespace quillmere {

// One library item as it travels between devices and people.
struct SyncRecord {
    class Kind {
      public:
        enum Value { word, sense, card, book, context };
        constexpr Kind(Value value)
            : value_(value) {}
        constexpr operator Value() const { return value_; }
        static constexpr std::array<Value, 5> allCases{word, sense, card, book, context};
        std::string_view rawValue() const;
        static std::optional<Kind> fromRawValue(std::string_view raw); // exact, case-sensitive

      private:
        Value value_;
    };

    struct Word {
        std::string headword;
        std::optional<std::string> phonetic, note, languageCode, book;
        Date createdAt;
        bool operator==(const Word&) const = default;
    };
    struct Sense {
        std::string word, partOfSpeech, definition;
        std::optional<std::string> example;
        std::vector<std::string> synonyms, antonyms;
        std::optional<std::string> note;
        std::int64_t order;
        bool isStudied;
        std::optional<Date> handwrittenAt;
        std::optional<std::string> originalDefinition, originalExample, originalNote, originalPartOfSpeech;
        bool operator==(const Sense&) const = default;
    };
    struct Card {
        std::string sense;
        std::int64_t type, state;
        double stability, difficulty;
        Date due;
        std::optional<Date> lastReview;
        std::int64_t reps, lapses;
        bool isSuspended;
        Date createdAt;
        bool operator==(const Card&) const = default;
    };
    struct Book {
        std::string title;
        std::optional<std::string> author;
        Date createdAt;
        bool operator==(const Book&) const = default;
    };
    struct Context {
        std::string word, sentence;
        std::optional<std::string> source, locator;
        Date createdAt;
        bool operator==(const Context&) const = default;
    };
    using Payload = std::variant<Word, Sense, Card, Book, Context>;

    struct Failure : Error {
        enum class Kind { encoding, decoding };
        Kind kind;
        static Failure encoding(std::string detail);
        static Failure decoding(std::string detail);

      private:
        Failure(Kind kind, std::string description);
    };

    Kind kind;
    std::string id;
    Date revisedAt;
    bool deleted;
    std::optional<Payload> payload;

    static SyncRecord tombstone(Kind kind, std::string id, Date at);
    bool operator==(const SyncRecord&) const = default;

    // The one encoder and decoder: compact JSON, dates in milliseconds since 1970. They throw Failure and
    // nothing else. Every finite number reads as a date; a date whose whole milliseconds do not fit 64 bits
    // cannot be written. Texts read stop at their first NUL; one leading byte-order mark is skipped.
    static std::string encode(const SyncRecord& record);
    static std::string encode(const std::vector<SyncRecord>& records); // a JSON array
    static SyncRecord decode(std::string_view json);
    static std::vector<SyncRecord> decodeList(std::string_view json);
};

} // namespace quillmere

template <> struct std::hash<quillmere::SyncRecord::Kind> {
    std::size_t operator()(quillmere::SyncRecord::Kind kind) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<quillmere::SyncRecord::Kind::Value>(kind)));
    }
};
