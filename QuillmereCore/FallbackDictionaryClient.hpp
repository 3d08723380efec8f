#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuillmereCore/AIDictionaryClient.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/LearningLanguage.hpp"

namespace quillmere {

// Asks the primary and, when it fails with any dictionary error but an empty query, the fallback. A
// misspelling reported by the primary outlives a failing fallback.
class FallbackDictionaryClient final : public DictionaryClient {
  public:
    FallbackDictionaryClient(std::shared_ptr<const DictionaryClient> primary,
                             std::shared_ptr<const DictionaryClient> fallback);
    std::shared_ptr<const DictionaryClient> primary, fallback;

    // The English chain.
    static FallbackDictionaryClient standard();
    // The language's primary web dictionary, then Wiktionary, at the addresses of the standard defaults.
    static FallbackDictionaryClient standard(LearningLanguage language);
    // The definition server, when there is one, in front of standard(language).
    static FallbackDictionaryClient standard(std::optional<AIDictionaryClient> preferring,
                                             LearningLanguage language);

    DictionaryEntry lookup(std::string_view word) const override;
    DictionaryEntry lookup(std::string_view word, const std::optional<std::string>& context) const override;
};

} // namespace quillmere
