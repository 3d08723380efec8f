#pragma once

#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/Error.hpp"

namespace quillmere {

// One meaning of a word.
struct DictionarySense {
    std::string id, partOfSpeech, definition;
    std::optional<std::string> example;
    std::vector<std::string> synonyms, antonyms;
    std::optional<std::string> note;
    bool operator==(const DictionarySense&) const; // canonical equality of texts
};

// The result of one look-up.
struct DictionaryEntry {
    std::string headword;
    std::optional<std::string> phonetic, audioURL; // a URL is held as its absolute text
    std::vector<DictionarySense> senses;
    std::optional<std::string> sourceURL;
    bool isRanked = false;
    bool operator==(const DictionaryEntry&) const;
    static std::vector<std::string> clean(const std::optional<std::vector<std::string>>& items);
    int preferredSenseIndex() const;
    DictionaryEntry keepingBestSenses(int limit) const;
};

// Why a look-up failed; what() is the sentence shown to the learner.
struct DictionaryError : Error {
    enum class Kind {
        notFound,
        misspelling,
        transport,
        badResponse,
        decoding,
        rateLimited,
        emptyQuery,
        notConfigured,
        unauthorized
    };
    Kind kind;
    static DictionaryError notFound(std::string word);
    static DictionaryError misspelling(std::string word, std::string of);
    static DictionaryError transport(std::string description);
    static DictionaryError badResponse(int statusCode);
    static DictionaryError decoding(std::string description);
    static DictionaryError rateLimited(std::optional<std::string> message);
    static DictionaryError emptyQuery();
    static DictionaryError notConfigured();
    static DictionaryError unauthorized();
    bool isMissingWord() const;
    std::optional<std::string> suggestion() const;
    bool operator==(const DictionaryError&) const; // same case, equal payloads

    // The payloads, for logging and tests: the word of notFound and misspelling, the status code of
    // badResponse, the description of transport and decoding.
    std::optional<std::string> word() const;
    std::optional<int> statusCode() const;
    std::optional<std::string> reason() const;

  private:
    DictionaryError(Kind kind, std::string message, std::string text, std::optional<std::string> other,
                    int statusCode);
    std::string text_;                 // word or description
    std::optional<std::string> other_; // suggested spelling or the server's message
    int statusCode_ = 0;
};

// A dictionary source. Implementations are immutable and safe to call from several threads at once.
// Look-ups block; a caller on a worker thread cancels them through a Cancellation::Scope.
class DictionaryClient {
  public:
    virtual ~DictionaryClient() = default;
    virtual DictionaryEntry lookup(std::string_view word) const = 0;
    virtual DictionaryEntry lookup(std::string_view word, const std::optional<std::string>& context) const;
    virtual DictionaryEntry preview(std::string_view word, const std::optional<std::string>& context) const;
};

// Serves a fixed table from memory; the table is a value copied in, so concurrent look-ups never race.
class MockDictionaryClient : public DictionaryClient {
  public:
    explicit MockDictionaryClient(std::map<std::string, DictionaryEntry> entries);
    DictionaryEntry lookup(std::string_view word) const override;
    using DictionaryClient::lookup;
    std::map<std::string, DictionaryEntry> entries;
};

// The stop token of the blocking work running on this thread. A worker sets it with a Scope around a
// look-up (or any other blocking call); network clients hand Cancellation::current() to their transport.
struct Cancellation {
    static std::stop_token current();
    class Scope {
      public:
        explicit Scope(std::stop_token stop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        std::stop_token previous_;
    };
};

} // namespace quillmere
