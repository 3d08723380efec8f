#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"

namespace quillmere {

// A dictionary entry typed by hand, while its form is being filled in.
struct ManualEntry {
    enum class Problem { missingWord, missingMeaning };

    std::string word, partOfSpeech, meaning, example, synonyms; // synonyms separated by commas

    // The choices offered for the part of speech, and the one used when it is left empty.
    static constexpr std::array<std::string_view, 6> partsOfSpeech{"noun",   "verb",   "adjective",
                                                                   "adverb", "phrase", "other"};
    static constexpr std::string_view unspecifiedPartOfSpeech = "other";
    static constexpr std::string_view senseID = "handwritten";

    // The tidied word, or none when it is only white space.
    std::optional<std::string> headword() const;
    // What to ask for first; none when the form is complete.
    std::optional<Problem> problem() const;
    bool isComplete() const;
    // The entry the finished form stands for, marked as ranked; none while it is incomplete.
    std::optional<DictionaryEntry> entry() const;
    // The comma-separated pieces, tidied, blanks dropped, duplicates kept.
    static std::vector<std::string> list(std::string_view from);

    bool operator==(const ManualEntry&) const;
};

} // namespace quillmere
