#pragma once

// What the free dictionary and Wiktionary clients share: the base-form retries and one checked load.
// Internal.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/LearningLanguage.hpp"
#include "QuillmereCore/Tokenizer.hpp"

namespace quillmere::detail {

using WebLoad = std::function<HTTPResponse(const std::string& url, std::stop_token)>;

// The word and then its base forms, one request after another, until one is found. Only notFound moves on.
template <typename Fetch>
DictionaryEntry lookupCandidates(std::string_view word, LearningLanguage language, Fetch&& fetch) {
    const std::vector<std::string> candidates = Tokenizer::lemmaCandidates(word, language);
    if (candidates.empty() || candidates.front().empty()) throw DictionaryError::emptyQuery();
    std::optional<DictionaryError> missing;
    for (const std::string& candidate : candidates) {
        try {
            return fetch(candidate);
        } catch (const DictionaryError& error) {
            if (error.kind != DictionaryError::Kind::notFound) throw;
            missing = error;
        }
    }
    throw *missing;
}

// The candidate as the last path segment; emptyQuery when nothing is left to send.
inline std::string pathSegment(const std::string& candidate) {
    std::string encoded = HTTP::encodedPathSegment(candidate);
    if (encoded.empty()) throw DictionaryError::emptyQuery();
    return encoded;
}

// The body of a 2xx answer (or of an answer that is not HTTP). Every failure of the load is transport;
// 404 is notFound of the candidate, any other status outside 200 to 299 is badResponse.
inline std::string loadBody(const WebLoad& load, const std::string& url, const std::string& candidate) {
    HTTPResponse response;
    try {
        if (!load) throw Error("No loader is set.");
        response = load(url, Cancellation::current());
    } catch (const std::exception& error) {
        throw DictionaryError::transport(error.what());
    } catch (...) {
        throw DictionaryError::transport("The request failed.");
    }
    if (response.status && (*response.status < 200 || *response.status > 299)) {
        if (*response.status == 404) throw DictionaryError::notFound(candidate);
        throw DictionaryError::badResponse(*response.status);
    }
    return std::move(response.body);
}

} // namespace quillmere::detail
