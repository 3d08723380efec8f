#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quillmere {

// Turns an untidy author credit into the first credited person's name, in reading order.
struct AuthorNormaliser {
    // Simplified words that name a contributor's role rather than a person.
    static const std::unordered_set<std::string>& roles();
    // Simplified credits that are no name at all.
    static const std::unordered_set<std::string>& placeholders();

    // The first author's name, or nothing when no plausible name is left. The result is in NFC.
    static std::optional<std::string> clean(const std::optional<std::string>& credit);

  private:
    static std::string strippingTags(std::string_view text);
    static std::string decodingEntities(std::string_view text);
    static std::string unwrappingSerialisedList(std::string_view text);
    static bool looksLikeData(std::string_view text);
    static std::optional<std::string> firstCredit(std::string_view in);
    static std::string droppingRole(std::string_view from);
    static std::string flippingCatalogueOrder(std::string_view text);
    static std::string simplified(std::string_view text);
    static bool isPlausibleName(std::string_view text);
};

} // namespace quillmere
