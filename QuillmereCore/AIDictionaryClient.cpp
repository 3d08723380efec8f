/*
 * Turns a word and an optional sentence into one JSON POST, and the reply into a dictionary entry.
 * The public look-ups differ only in the context and preview flag they hand to fetch, which trims
 * the word, builds the request, checks its headers, posts it through the injected transport and
 * reads the body with entry. The session and install identifier are asked for anew for each
 * request, so their callbacks decide what the next look-up carries. Transport failures, bad
 * statuses and unreadable answers leave fetch as a DictionaryError.
 */
#include "QuillmereCore/AIDictionaryClient.hpp"

#include "QuillmereCore/InstallIdentifier.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "QuillmereCore/detail/StrictJSON.hpp"

namespace quillmere {

namespace json = detail::StrictJSON;

namespace {

// Folds absent, empty and all-blank text into one none, so that callers test a single case: "
// noun\n" gives "noun" and "  " gives none.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = text::trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool canSplitHeader(std::string_view value) {
    // The length 3 must be given, because a view built from the pointer alone would stop at the
    // NUL and the search would then miss that character.
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The body is read only for 429, where the server may say why; the other statuses are told apart
// by number alone.
DictionaryError statusError(int status, std::string_view body) {
    switch (status) {
    case 401:
    case 403:
        return DictionaryError::unauthorized();
    case 429: {
        std::optional<std::string> message;
        // A body that cannot be read must not hide the rate limit, so that error still goes out,
        // only without a message.
        try {
            const nlohmann::json root = json::parse(body);
            if (root.is_object()) message = json::optionalString(root, "error");
        } catch (const json::Unreadable&) {
            message.reset();
        }
        return DictionaryError::rateLimited(message);
    }
    default:
        return DictionaryError::badResponse(status);
    }
}

} // namespace

// Takes the endpoint as it is given; make is the way in that runs it through normalizedEndpoint
// first.
AIDictionaryClient::AIDictionaryClient(std::string endpoint, std::optional<std::string> token, Post post)
    : session([] { return AccountSession::current(); })
    , installIdentifier([] { return InstallIdentifier::current(); })
    , endpoint_(std::move(endpoint))
    , token_(trimmedOrNone(token))
    , post_(std::move(post)) {}

std::optional<AIDictionaryClient> AIDictionaryClient::make(std::string_view endpoint,
                                                           std::optional<std::string> token, Post post) {
    auto url = normalizedEndpoint(endpoint);
    if (!url) return std::nullopt;
    return AIDictionaryClient(std::move(*url), std::move(token), std::move(post));
}

std::optional<std::string> AIDictionaryClient::normalizedEndpoint(std::string_view text) {
    std::string address = text::trimmingWhitespaceAndNewlines(text);
    if (address.empty()) return std::nullopt;
    if (address.find("://") == std::string::npos) address = "https://" + address;
    auto parts = HTTP::parseURL(address);
    if (!parts || parts->host.empty()) return std::nullopt;
    if (!WebServiceAddress::isAcceptedScheme(parts->scheme, parts->host)) return std::nullopt;
    return address;
}

DictionaryEntry AIDictionaryClient::lookup(std::string_view word) const {
    return fetch(word, std::nullopt, false);
}

DictionaryEntry AIDictionaryClient::lookup(std::string_view word,
                                           const std::optional<std::string>& context) const {
    return fetch(word, context, false);
}

DictionaryEntry AIDictionaryClient::preview(std::string_view word,
                                            const std::optional<std::string>& context) const {
    return fetch(word, context, true);
}

HTTPRequest AIDictionaryClient::request(std::string_view word, const std::optional<std::string>& context,
                                        bool preview) const {
    HTTPRequest request;
    request.url = endpoint_;
    request.method = "POST";
    request.timeout = timeout;
    request.followsRedirects = false; // the headers carry the session
    request.headers.emplace_back("Content-Type", "application/json");
    if (token_) request.headers.emplace_back("Authorization", "Bearer " + *token_);
    // The callback is a public member and may have been set to an empty function, which would
    // throw when called, so it is tested first.
    request.headers.emplace_back("X-Quillmere-Install",
                                 installIdentifier ? installIdentifier() : InstallIdentifier::current());
    // An empty callback and a callback that returns none both mean a request without the session
    // header.
    if (session)
        if (auto signedIn = session()) request.headers.emplace_back("X-Quillmere-Session", signedIn->token);

    // The ordered type keeps the keys in the order they are added, so equal look-ups give the same
    // body text.
    nlohmann::ordered_json body;
    body["word"] = std::string(word);
    if (context) {
        // Trimming comes before the cut, so blanks at the front use up none of the 600 characters,
        // and a blank sentence leaves the key out altogether.
        std::string sentence = text::trimmingWhitespaceAndNewlines(*context);
        if (!sentence.empty()) body["sentence"] = std::string(text::characterPrefix(sentence, sentenceLimit));
    }
    // Defaults are left out: an English look-up that is no preview carries neither "language" nor
    // "preview".
    if (language != LearningLanguage::en) body["language"] = std::string(language.name());
    if (preview) body["preview"] = true;
    // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
    // throw here, outside the try block in fetch.
    request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return request;
}

DictionaryEntry AIDictionaryClient::fetch(std::string_view word, const std::optional<std::string>& context,
                                          bool preview) const {
    // The trimmed word serves three times: in the request, as the headword when the answer has
    // none, and in the not-found error.
    const std::string trimmed = text::trimmingWhitespaceAndNewlines(word);
    if (trimmed.empty()) throw DictionaryError::emptyQuery();
    HTTPRequest built = request(trimmed, context, preview);
    // A code or token that could split the request is never sent, whatever the transport.
    for (const auto& [name, value] : built.headers)
        if (canSplitHeader(value))
            throw DictionaryError::transport("The " + name + " header holds a line break.");

    HTTPResponse response;
    // Whatever the transport throws, even a type outside std::exception, comes out as a transport
    // error. The missing transport is thrown inside the block to take the same path.
    try {
        if (!post_) throw Error("No transport is set.");
        response = post_(built, Cancellation::current());
    } catch (const std::exception& error) {
        throw DictionaryError::transport(error.what());
    } catch (...) {
        throw DictionaryError::transport("The request failed.");
    }
    // A response that carries no status passes as a success, and its body alone then decides.
    if (response.status && (*response.status < 200 || *response.status > 299))
        throw statusError(*response.status, response.body);
    auto made = entry(response.body, trimmed);
    if (!made) throw DictionaryError::notFound(trimmed);
    return std::move(*made);
}

std::optional<DictionaryEntry> AIDictionaryClient::entry(std::string_view answer,
                                                         std::string_view fallbackHeadword) {
    struct Sense {
        std::optional<std::string> partOfSpeech, definition, example, note;
        std::optional<std::vector<std::string>> synonyms, antonyms;
    };
    std::optional<std::string> word, phonetic;
    std::vector<Sense> senses;
    // All senses are read before the entry is built, so one unreadable sense fails the whole
    // answer instead of leaving a partial entry.
    try {
        const nlohmann::json root = json::parse(answer);
        json::object(root, "The answer");
        word = json::optionalString(root, "word");
        phonetic = json::optionalString(root, "phonetic");
        if (const auto* list = json::optionalObjects(root, "senses"))
            for (const auto& item : *list)
                senses.push_back(
                    {json::optionalString(item, "partOfSpeech"), json::optionalString(item, "definition"),
                     json::optionalString(item, "example"), json::optionalString(item, "note"),
                     json::optionalStrings(item, "synonyms"), json::optionalStrings(item, "antonyms")});
    } catch (const json::Unreadable& error) {
        throw DictionaryError::decoding(error.what());
    }

    DictionaryEntry made;
    made.headword = trimmedOrNone(word).value_or(std::string(fallbackHeadword));
    const std::string idPrefix = text::lowercased(made.headword) + "#";
    for (const Sense& sense : senses) {
        auto definition = trimmedOrNone(sense.definition);
        if (!definition) continue;
        DictionarySense kept;
        // The number counts kept senses, so a skipped one leaves no gap: for "Run" with
        // definitions in the first and third sense the ids are "run#0" and "run#1".
        kept.id = idPrefix + std::to_string(made.senses.size());
        kept.partOfSpeech = trimmedOrNone(sense.partOfSpeech).value_or("other");
        kept.definition = std::move(*definition);
        kept.example = trimmedOrNone(sense.example);
        kept.synonyms = DictionaryEntry::clean(sense.synonyms);
        kept.antonyms = DictionaryEntry::clean(sense.antonyms);
        kept.note = trimmedOrNone(sense.note);
        made.senses.push_back(std::move(kept));
    }
    if (made.senses.empty()) return std::nullopt;
    made.phonetic = trimmedOrNone(phonetic);
    made.isRanked = true;
    return made;
}

} // namespace quillmere
