/*
 * Looks a word up at a Wiktionary definition service and folds the HTML definitions into one
 * dictionary entry. For each candidate that detail::lookupCandidates hands over, lookup builds the
 * URL, loads the body and passes it to entry. entry decodes the whole answer, picks the blocks of
 * the study language and has folding turn them into senses. A candidate that yields no sense, or
 * whose definitions name a correct spelling, ends in a DictionaryError instead of an entry.
 */
#include "QuillmereCore/WiktionaryClient.hpp"

#include <map>
#include <set>

#include "QuillmereCore/HTMLText.hpp"
#include "QuillmereCore/LiveDictionaryClient.hpp"
#include "QuillmereCore/MisspellingNotice.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "QuillmereCore/detail/StrictJSON.hpp"
#include "QuillmereCore/detail/WebDictionary.hpp"

namespace quillmere {

namespace json = detail::StrictJSON;

namespace {

// A missing definition stays unset here and is skipped in folding; missing examples become an
// empty list.
struct Definition {
    std::optional<std::string> definition;
    std::vector<std::string> examples;
};

struct Block {
    std::optional<std::string> partOfSpeech;
    std::vector<Definition> definitions;
};

// Every member of the answer must be a list of blocks, also those of other languages.
std::map<std::string, std::vector<Block>> decodeBlocks(std::string_view answer) {
    // What the json helpers refuse surfaces as json::Unreadable, which entry turns into a decoding
    // error. Because all languages are decoded before one is picked, a malformed block of another
    // language fails the lookup as well.
    const nlohmann::json root = json::parse(answer);
    json::object(root, "The answer");
    std::map<std::string, std::vector<Block>> languages;
    for (const auto& [code, value] : root.items()) {
        json::array(value, "The member " + json::describe(code));
        std::vector<Block> blocks;
        for (const auto& item : value) {
            json::object(item, "A block");
            Block block;
            block.partOfSpeech = json::optionalString(item, "partOfSpeech");
            (void)json::optionalString(item, "language");
            if (const auto* definitions = json::optionalObjects(item, "definitions"))
                for (const auto& definition : *definitions)
                    block.definitions.push_back(
                        {json::optionalString(definition, "definition"),
                         json::optionalStrings(definition, "examples").value_or(std::vector<std::string>{})});
            // A block without definitions is kept as an empty one; it simply adds no senses later.
            blocks.push_back(std::move(block));
        }
        languages.emplace(code, std::move(blocks));
    }
    return languages;
}

// The page path keeps what a URL may hold, except "?", "#" and "%", which would end or escape the path.
std::string pagePath(std::string_view headword) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char shifted right would index outside digits.
    for (unsigned char c : headword) {
        if (HTTP::isURLCharacter(c) && c != '?' && c != '#' && c != '%') {
            out.push_back(static_cast<char>(c));
        } else {
            // Each half of the byte becomes one hex digit: "?" is 0x3F, so it is written as "%3F".
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

// Gathers the senses of all blocks into one entry, in the order of the answer. seen and the
// numbering run across blocks, so duplicates are caught and ids stay unique throughout the entry.
std::optional<DictionaryEntry> folding(const std::vector<Block>& blocks, const std::string& headword,
                                       const std::string& address) {
    DictionaryEntry entry;
    entry.headword = headword;
    const std::string idPrefix = text::lowercased(headword) + "#";
    std::set<std::string> seen;
    for (const Block& block : blocks) {
        const std::string partOfSpeech = text::lowercased(block.partOfSpeech.value_or(""));
        for (const Definition& definition : block.definitions) {
            if (!definition.definition) continue;
            // Nested lists of sub-senses follow the sense itself.
            std::string_view html = *definition.definition;
            // The cut has to come before the conversion to plain text, while the tag can still be
            // found: "To move.<ol><li>To go.</li></ol>" is reduced to "To move."
            if (auto list = html.find("<ol"); list != std::string_view::npos) html = html.substr(0, list);
            std::string plain = HTMLText::plain(html);
            // A definition of little but markup can leave almost no text; under three characters
            // it is dropped.
            if (text::characterCount(plain) < 3) continue;
            // The part of speech is in the key, so the same text as noun and as verb gives two
            // senses, while a repeat that differs only in case is dropped. NFC makes composed and
            // decomposed spellings compare equal.
            if (!seen.insert(text::nfc(partOfSpeech + "|" + text::lowercased(plain))).second) continue;
            DictionarySense sense;
            // The number counts the senses kept so far, so skipped definitions leave no gaps:
            // "Run" gives "run#0", then "run#1".
            sense.id = idPrefix + std::to_string(entry.senses.size());
            sense.partOfSpeech = partOfSpeech.empty() ? "other" : partOfSpeech;
            // plain is given away here, so the key for seen has to be built before this line.
            sense.definition = std::move(plain);
            // Takes the first example that still has text once its markup is gone; later ones are
            // ignored.
            for (const std::string& example : definition.examples) {
                if (std::string plainExample = HTMLText::plain(example); !plainExample.empty()) {
                    sense.example = std::move(plainExample);
                    break;
                }
            }
            entry.senses.push_back(std::move(sense));
        }
    }
    if (entry.senses.empty()) return std::nullopt;
    entry.sourceURL = HTTP::encodedURL(address + "/wiki/" + pagePath(headword));
    entry.isRanked = false;
    return entry;
}

// Paths are appended with their own leading slash, so every trailing one is removed: "host//"
// becomes "host". entry trims as well because it can be called directly with an address the
// constructor never saw.
std::string trimmedAddress(std::string address) {
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

} // namespace

std::string WiktionaryClient::configuredAddress() {
    return WebServiceAddress::setting(addressKey, publicAddress);
}

WiktionaryClient::WiktionaryClient(LearningLanguage language, Load load, std::string address)
    : language(language)
    , load_(std::move(load))
    , address_(trimmedAddress(std::move(address))) {}

// Adds the User-Agent to the request that LiveDictionaryClient builds. Only standardLoad goes
// through here: a Load passed to the constructor receives just the URL and has to set its own
// headers.
HTTPRequest WiktionaryClient::request(const std::string& url) {
    HTTPRequest request = LiveDictionaryClient::request(url);
    request.headers.emplace_back("User-Agent", userAgent);
    return request;
}

HTTPResponse WiktionaryClient::standardLoad(const std::string& url, std::stop_token stop) {
    return HTTP::send(request(url), stop);
}

std::optional<DictionaryEntry> WiktionaryClient::entry(std::string_view answer, LearningLanguage language,
                                                       const std::string& headword,
                                                       const std::string& address) {
    std::map<std::string, std::vector<Block>> languages;
    try {
        languages = decodeBlocks(answer);
    } catch (const json::Unreadable& error) {
        throw DictionaryError::decoding(error.what());
    }
    // A language that is absent and one with an empty list both give none, not an error; lookup
    // reports either as notFound.
    auto blocks = languages.find(std::string(language.code()));
    if (blocks == languages.end() || blocks->second.empty()) return std::nullopt;
    return folding(blocks->second, headword, trimmedAddress(address));
}

// The lambda handles one candidate at a time, and the candidate, not the typed word, becomes the
// headword and page link of the entry.
DictionaryEntry WiktionaryClient::lookup(std::string_view word) const {
    return detail::lookupCandidates(word, language, [this](const std::string& candidate) {
        const std::string url = address_ + "/api/rest_v1/page/definition/" + detail::pathSegment(candidate);
        const std::string body = detail::loadBody(load_, url, candidate);
        auto folded = entry(body, language, candidate, address_);
        if (!folded) throw DictionaryError::notFound(candidate);
        std::vector<std::string> definitions;
        definitions.reserve(folded->senses.size());
        for (const auto& sense : folded->senses)
            definitions.push_back(sense.definition);
        // This has to come after folding and before the return: a page for a misspelt form can
        // hold a usable definition, and without the test it would pass as an ordinary entry.
        if (auto spelling = MisspellingNotice::correction(definitions))
            throw DictionaryError::misspelling(candidate, *spelling);
        // *folded is not a plain local variable, so without the move the entry would be copied.
        return std::move(*folded);
    });
}

} // namespace quillmere
