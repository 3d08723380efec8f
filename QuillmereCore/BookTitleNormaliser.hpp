#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quillmere {

// Turns raw e-reader titles into the titles the library shows, and into comparison keys.
struct BookTitleNormaliser {
    // Lower-cased contents of a final parenthesis that only describe the edition.
    static const std::unordered_set<std::string>& editionMarkers();
    // Lower-cased file extensions that a title may carry.
    static const std::unordered_set<std::string>& fileExtensions();

    // The cleaned title in NFC (so cleaned titles compare byte for byte), or nothing when nothing usable
    // is left.
    static std::optional<std::string> clean(const std::optional<std::string>& title);
    // Lower case, letters and numbers only, a leading article dropped; in NFC.
    static std::string comparable(std::string_view title);
    static bool isSameBook(std::string_view first, std::string_view second);

  private:
    static std::optional<std::string> droppingTrailingParenthetical(std::string_view title);
    static std::string droppingFileExtension(std::string_view title);
    static std::string droppingTrailingStop(std::string_view title);
    static std::string titleCasedIfShouting(std::string_view title);
};

} // namespace quillmere
