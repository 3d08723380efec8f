#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"

namespace quillmere {

// Scores senses on cheap textual signals to find the everyday meaning and to shortlist the best ones.
struct SenseRanker {
    struct Ranking {
        int index;
        bool isConfident;
        bool operator==(const Ranking&) const = default;
    };

    // The most senses a word shows; the limit callers pass to keepBest.
    static constexpr int mostSenses = 9;
    // Labels and openings of senses no longer in everyday use.
    static const std::set<std::string>& disusedMarkers();
    // Labels of specialist fields, lower case.
    static const std::set<std::string>& fieldMarkers();

    static Ranking rank(const std::vector<DictionarySense>& senses);
    // 0 for an empty list.
    static int preferredIndex(const std::vector<DictionarySense>& among);
    // Positions to keep, ascending: the best-ranked required ones first, then the best of the rest.
    static std::vector<int> keepBest(const std::vector<DictionarySense>& senses, int limit,
                                     const std::set<int>& required);
    static double score(const DictionarySense& sense, int at,
                        const std::optional<std::string>& dominantPartOfSpeech);
    // Lower-cased; ties go to the smallest text.
    static std::optional<std::string> dominantPartOfSpeech(const std::vector<DictionarySense>& in);
    // The lower-cased labels of a leading "(...)" group.
    static std::vector<std::string> labels(std::string_view in);
    static bool isDisused(std::string_view definition);
    static bool isSpecialist(std::string_view definition);
};

// Shortlists every entry a wrapped client returns to at most `keeping` senses.
class ShortlistDictionaryClient : public DictionaryClient {
  public:
    ShortlistDictionaryClient(std::shared_ptr<const DictionaryClient> wrapping, int keeping);
    DictionaryEntry lookup(std::string_view word) const override;
    DictionaryEntry lookup(std::string_view word, const std::optional<std::string>& context) const override;
    // The wrapped client's preview is never asked: the default comes back to lookup(word, context).

  private:
    std::shared_ptr<const DictionaryClient> wrapped_;
    int limit_;
};

} // namespace quillmere
