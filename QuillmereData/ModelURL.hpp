#pragma once

#include <optional>
#include <string>

namespace quillmere {

// The URL properties of the models: a stored address text read as a URL.
struct ModelURL {
    // The text when it parses as an absolute URL (any scheme); none when absent, empty or unparsable.
    static std::optional<std::string> parse(const std::optional<std::string>& text);
};

} // namespace quillmere
