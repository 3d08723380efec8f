#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"

namespace quillmere {

// Turns one definition into a short card text: leading label groups stripped and reported, at most three
// clauses within a character budget, ending in a full stop.
struct DefinitionTidier {
    struct Tidied {
        std::string definition;
        std::vector<std::string> labels; // as found, in order
        bool wasShortened;
        // The labels that are about usage, not grammar, as found, duplicates kept.
        std::vector<std::string> warnings() const;
        bool operator==(const Tidied&) const;
    };
    struct Stripped {
        std::string body;
        std::vector<std::string> labels;
        bool operator==(const Stripped&) const;
    };

    static constexpr int comfortable = 120;
    static constexpr int maximumClauses = 3;
    static const std::set<std::string>& grammatical();

    static Tidied tidy(std::string_view text, int limit);
    // The definition tidied within the comfortable budget.
    static std::string short_(std::string_view text);
    // For a text already trimmed: "(informal, UK) (rare) text" gives the body "text" and three labels.
    static Stripped stripLeadingLabels(std::string_view text);
    static std::vector<std::string> splitClauses(std::string_view text);
};

// Tidies every sense of every entry a wrapped client returns, keeping usage labels in front of the text.
class ConciseDictionaryClient : public DictionaryClient {
  public:
    ConciseDictionaryClient(std::shared_ptr<const DictionaryClient> wrapping, int limit);
    DictionaryEntry lookup(std::string_view word) const override;
    DictionaryEntry lookup(std::string_view word, const std::optional<std::string>& context) const override;
    // The wrapped client's preview is never asked: the default comes back to lookup(word, context).

  private:
    std::shared_ptr<const DictionaryClient> wrapped_;
    int limit_;
};

} // namespace quillmere
