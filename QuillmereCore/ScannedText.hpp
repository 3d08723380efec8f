#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Lines read by text recognition from a photographed page, made into one running text.
struct ScannedText {
    // Blank lines and page numbers dropped, words hyphenated across line ends mended.
    static std::string assemble(const std::vector<std::string>& lines);

  private:
    static std::optional<std::string> hyphenatedStem(std::string_view of);
};

} // namespace quillmere
