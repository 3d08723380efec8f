#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Links of the app's own URL scheme: the home screen, or one word.
struct QuillmereLink {
    static constexpr std::string_view scheme = "quillmere";

    // Where a link leads.
    struct Destination {
        enum class Kind { home, word };
        Kind kind = Kind::home;
        std::string text; // the word, percent-decoded; empty for home

        static Destination home() { return {}; }
        static Destination word(std::string text) { return {Kind::word, std::move(text)}; }
        // Words that differ only in normalisation are the same word.
        bool operator==(const Destination& other) const;
    };

    // "quillmere://home".
    static std::string home();
    // "quillmere://word/" followed by the word, every character a path may not hold percent-encoded.
    static std::string word(std::string_view text);
    // Nothing for a link of another scheme or without one.
    static std::optional<Destination> destination(std::string_view url);

    // Strict percent-encoding of a URL path; "/" and the path's allowed characters stay.
    static std::string percentEncodedPath(std::string_view text);
    // Nothing for a malformed escape or for bytes that are not UTF-8.
    static std::optional<std::string> percentDecoded(std::string_view text);
};

} // namespace quillmere
