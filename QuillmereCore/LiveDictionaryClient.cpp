/*
 * Looks a word up in a web dictionary and folds the JSON answer into one entry. For each candidate
 * form, lookup() builds the address, loads the body through the function given at construction,
 * and hands it to entry(), which decodes plain records and then merges them. Decoding and merging
 * touch no network, so entry() can be used on a stored answer. Failures leave as DictionaryError:
 * decoding for an answer of the wrong shape, notFound for one without a usable sense.
 */
#include "QuillmereCore/LiveDictionaryClient.hpp"

#include <set>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "QuillmereCore/detail/StrictJSON.hpp"
#include "QuillmereCore/detail/WebDictionary.hpp"

namespace quillmere {

namespace json = detail::StrictJSON;

namespace {

struct Definition {
    std::optional<std::string> definition, example;
    // Absent and empty lists are kept apart, because merging() falls back to the meaning's lists
    // only when the definition has none of its own.
    std::optional<std::vector<std::string>> synonyms, antonyms;
};

struct Meaning {
    std::optional<std::string> partOfSpeech;
    std::vector<Definition> definitions;
    std::optional<std::vector<std::string>> synonyms, antonyms;
};

struct Phonetic {
    std::optional<std::string> text, audio;
};

// One element of the answer's list. An answer may hold several for the same word, which merging()
// folds together in their order.
struct Record {
    std::string word;
    std::optional<std::string> phonetic;
    std::vector<Phonetic> phonetics;
    std::vector<Meaning> meanings;
    std::vector<std::string> sourceUrls;
};

// Copies the answer into records without judging the content; blank definitions are dropped later
// by merging(). Only the word is read as required. Absent phonetics, meanings or definitions leave
// an empty list.
std::vector<Record> decodeRecords(std::string_view answer) {
    const nlohmann::json root = json::parse(answer);
    json::array(root, "The answer");
    std::vector<Record> records;
    records.reserve(root.size());
    for (const auto& item : root) {
        json::object(item, "An entry");
        Record record;
        record.word = json::requiredString(item, "word");
        record.phonetic = json::optionalString(item, "phonetic");
        if (const auto* phonetics = json::optionalObjects(item, "phonetics"))
            for (const auto& phonetic : *phonetics)
                record.phonetics.push_back(
                    {json::optionalString(phonetic, "text"), json::optionalString(phonetic, "audio")});
        if (const auto* meanings = json::optionalObjects(item, "meanings")) {
            for (const auto& value : *meanings) {
                Meaning meaning;
                meaning.partOfSpeech = json::optionalString(value, "partOfSpeech");
                meaning.synonyms = json::optionalStrings(value, "synonyms");
                meaning.antonyms = json::optionalStrings(value, "antonyms");
                if (const auto* definitions = json::optionalObjects(value, "definitions"))
                    for (const auto& definition : *definitions)
                        meaning.definitions.push_back({json::optionalString(definition, "definition"),
                                                       json::optionalString(definition, "example"),
                                                       json::optionalStrings(definition, "synonyms"),
                                                       json::optionalStrings(definition, "antonyms")});
                record.meanings.push_back(std::move(meaning));
            }
        }
        if (auto urls = json::optionalStrings(item, "sourceUrls")) record.sourceUrls = std::move(*urls);
        records.push_back(std::move(record));
    }
    return records;
}

// The first record names the entry, while senses are gathered from every record in order. None
// results when there are no records or every definition is blank, and that is settled before the
// sound and source are looked for.
std::optional<DictionaryEntry> merging(const std::vector<Record>& records) {
    if (records.empty()) return std::nullopt;
    DictionaryEntry entry;
    entry.headword = records.front().word;
    const std::string idPrefix = text::lowercased(entry.headword) + "#";
    // Holds part of speech, "|" and lowercased definition for each sense taken. The same text
    // under noun and under verb therefore stays as two senses, while a repeat that differs only in
    // case is dropped.
    std::set<std::string> seen;
    for (const Record& record : records) {
        for (const Meaning& meaning : record.meanings) {
            const std::string partOfSpeech = text::trimmingSpacesAndTabs(meaning.partOfSpeech.value_or(""));
            for (const Definition& definition : meaning.definitions) {
                std::string textValue =
                    text::trimmingWhitespaceAndNewlines(definition.definition.value_or(""));
                if (textValue.empty()) continue;
                // Keys compare canonically: the same definition in NFC and NFD is one sense.
                if (!seen.insert(text::nfc(partOfSpeech + "|" + text::lowercased(textValue))).second)
                    continue;
                DictionarySense sense;
                // Numbered by the senses already kept, so skipped definitions leave no gaps: for
                // "Run" the ids are "run#0", "run#1" and so on. They depend on the order of the
                // answer.
                sense.id = idPrefix + std::to_string(entry.senses.size());
                sense.partOfSpeech = partOfSpeech.empty() ? "other" : partOfSpeech;
                sense.definition = std::move(textValue);
                if (std::string example =
                        text::trimmingWhitespaceAndNewlines(definition.example.value_or(""));
                    !example.empty())
                    sense.example = std::move(example);
                // A list given by the definition replaces the meaning's list, even when it is
                // empty; the two are not joined.
                sense.synonyms =
                    DictionaryEntry::clean(definition.synonyms ? definition.synonyms : meaning.synonyms);
                sense.antonyms =
                    DictionaryEntry::clean(definition.antonyms ? definition.antonyms : meaning.antonyms);
                entry.senses.push_back(std::move(sense));
            }
        }
    }
    if (entry.senses.empty()) return std::nullopt;

    // Goes record by record: a record's own phonetic comes before the texts in its phonetics list,
    // and both come before anything in the next record. Empty strings are passed over.
    for (const Record& record : records) {
        if (record.phonetic && !record.phonetic->empty()) {
            entry.phonetic = record.phonetic;
            break;
        }
        bool found = false;
        for (const Phonetic& phonetic : record.phonetics) {
            if (phonetic.text && !phonetic.text->empty()) {
                entry.phonetic = phonetic.text;
                found = true;
                break;
            }
        }
        if (found) break;
    }
    // Only the first audio value counts, even when it gives no URL.
    [&] {
        for (const Record& record : records)
            for (const Phonetic& phonetic : record.phonetics)
                if (phonetic.audio && !phonetic.audio->empty()) {
                    entry.audioURL = LiveDictionaryClient::normalizedURL(*phonetic.audio);
                    // Leaves both loops at once, which a break could not do.
                    return;
                }
    }();
    // The first record with any source decides, and only its first address is used. Later records
    // are not tried if that address gives no URL.
    for (const Record& record : records) {
        if (!record.sourceUrls.empty()) {
            entry.sourceURL = HTTP::encodedURL(record.sourceUrls.front());
            break;
        }
    }
    entry.isRanked = false;
    return entry;
}

} // namespace

std::string LiveDictionaryClient::configuredAddress() {
    return WebServiceAddress::setting(addressKey, publicAddress);
}

// When no address is passed, the default argument reads the setting anew for each client, so a
// changed setting reaches clients made afterwards, not those that exist.
LiveDictionaryClient::LiveDictionaryClient(LearningLanguage language, Load load, std::string address)
    : language(language)
    , load_(std::move(load))
    , address_(std::move(address)) {
    // The path added in lookup() begins with "/", so a slash kept here would double it.
    while (!address_.empty() && address_.back() == '/')
        address_.pop_back();
}

HTTPRequest LiveDictionaryClient::request(const std::string& url) {
    HTTPRequest request;
    request.url = url;
    request.timeout = dictionaryLookupTimeout;
    // Each step passes the rule the address itself passed: a local http dictionary is never sent elsewhere
    // over plain http.
    WebServiceAddress::allowRedirects(request);
    return request;
}

HTTPResponse LiveDictionaryClient::standardLoad(const std::string& url, std::stop_token stop) {
    return HTTP::send(request(url), stop);
}

DictionaryEntry LiveDictionaryClient::lookup(std::string_view word) const {
    return detail::lookupCandidates(word, language, [this](const std::string& candidate) {
        // The candidate is encoded as a single path segment, so a space or slash in it cannot
        // change the shape of the address.
        const std::string url = address_ + "/api/v2/entries/" + std::string(language.code()) + "/" +
                                detail::pathSegment(candidate);
        const std::string body = detail::loadBody(load_, url, candidate);
        auto folded = entry(body);
        // A well-formed answer with no usable sense counts as a word not found, reported under the
        // candidate that was tried rather than the word first asked for.
        if (!folded) throw DictionaryError::notFound(candidate);
        return std::move(*folded);
    });
}

std::optional<DictionaryEntry> LiveDictionaryClient::entry(std::string_view answer) {
    std::vector<Record> records;
    try {
        records = decodeRecords(answer);
    } catch (const json::Unreadable& error) {
        // Translates the JSON helper's own error, so callers deal with DictionaryError alone for
        // an unreadable answer. The merge stays outside the try because it parses nothing.
        throw DictionaryError::decoding(error.what());
    }
    return merging(records);
}

std::optional<std::string> LiveDictionaryClient::normalizedURL(std::string_view text) {
    std::string trimmed = text::trimmingSpacesAndTabs(text);
    // rfind() with position 0 tests the start only, so a "//" later in the address is left alone.
    if (trimmed.rfind("//", 0) == 0) trimmed = "https:" + trimmed;
    return HTTP::encodedURL(trimmed);
}

} // namespace quillmere
