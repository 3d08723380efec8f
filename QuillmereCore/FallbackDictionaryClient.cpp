/*
 * Builds chains of dictionary clients and runs a lookup along them. A chain is itself a
 * DictionaryClient, so one can serve as the fallback of another, which is how the definition
 * server is put in front of a language's standard pair. The lookup keeps the primary's error until
 * the fallback has answered, because that error may decide what the caller sees.
 */
#include "QuillmereCore/FallbackDictionaryClient.hpp"

#include "QuillmereCore/LiveDictionaryClient.hpp"
#include "QuillmereCore/WiktionaryClient.hpp"

namespace quillmere {

FallbackDictionaryClient::FallbackDictionaryClient(std::shared_ptr<const DictionaryClient> primary,
                                                   std::shared_ptr<const DictionaryClient> fallback)
    : primary(std::move(primary))
    , fallback(std::move(fallback)) {}

FallbackDictionaryClient FallbackDictionaryClient::standard() {
    return standard(LearningLanguage::en);
}

FallbackDictionaryClient FallbackDictionaryClient::standard(LearningLanguage language) {
    auto wiktionary = std::make_shared<const WiktionaryClient>(language);
    switch (language.value) {
    case LearningLanguage::pt:
    case LearningLanguage::nl:
    case LearningLanguage::la:
        return FallbackDictionaryClient(std::make_shared<const WiktionaryClient>(language), wiktionary);
    default:
        return FallbackDictionaryClient(std::make_shared<const LiveDictionaryClient>(language), wiktionary);
    }
}

FallbackDictionaryClient FallbackDictionaryClient::standard(std::optional<AIDictionaryClient> preferring,
                                                            LearningLanguage language) {
    if (!preferring) return standard(language);
    // The whole standard chain becomes the fallback, so its own error rules apply before this
    // outer one's.
    return FallbackDictionaryClient(std::make_shared<const AIDictionaryClient>(std::move(*preferring)),
                                    std::make_shared<const FallbackDictionaryClient>(standard(language)));
}

DictionaryEntry FallbackDictionaryClient::lookup(std::string_view word) const {
    return lookup(word, std::nullopt);
}

DictionaryEntry FallbackDictionaryClient::lookup(std::string_view word,
                                                 const std::optional<std::string>& context) const {
    std::optional<DictionaryError> primaryError;
    try {
        return primary->lookup(word, context);
    } catch (const DictionaryError& error) {
        // An empty query is the caller's mistake, so no second client is asked. Exceptions other
        // than DictionaryError are not caught here and skip the fallback too.
        if (error.kind == DictionaryError::Kind::emptyQuery) throw;
        primaryError = error;
    }
    try {
        return fallback->lookup(word, context);
    } catch (...) {
        // The misspelling replaces whatever the fallback threw, even an exception of another type.
        // Otherwise the fallback's own error goes out.
        if (primaryError->kind == DictionaryError::Kind::misspelling) throw *primaryError;
        throw;
    }
}

} // namespace quillmere
