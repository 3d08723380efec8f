#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Turns raw e-reader titles into the titles the library shows, and into comparison keys.
struct BookTitleNormaliser {
    static std::optional<std::string> clean(const std::optional<std::string>& title);
    static std::string comparable(std::string_view title);
};

} // namespace quillmere
