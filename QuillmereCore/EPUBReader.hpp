#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "QuillmereCore/Error.hpp"

namespace quillmere {

// Reads a user's EPUB file (bytes) to its title, author and plain text: the container points at the
// package document, whose spine gives the chapters in reading order. Stateless and reentrant.
struct EPUBReader {
    struct Book {
        std::optional<std::string> title;
        std::optional<std::string> author;
        std::string text; // the chapters' plain text, separated by a blank line
        bool operator==(const Book&) const = default;
    };

    struct Failure : Error {
        enum class Kind { notAnEPUB, protectedByDRM, noReadableText };
        Kind kind;
        static Failure notAnEPUB();
        static Failure protectedByDRM();
        static Failure noReadableText();
        bool operator==(const Failure& other) const { return kind == other.kind; }

      private:
        Failure(Kind kind, std::string description);
    };

    // Chapters are read in spine order while their bytes, all together, stay within this; the rest of the
    // spine is left out.
    static constexpr std::size_t maximumChapterBytes = std::size_t(128) << 20;

    // Throws Failure. A file that several spine entries point into (at its sections) is read once.
    static Book read(std::string_view data);
    // XHTML to plain text: what the body shows (no head, comments, scripts or styles; any HTML named
    // reference decoded), each block element starting a paragraph, paragraphs separated by a blank line.
    static std::string text(std::string_view fromXHTML);
};

} // namespace quillmere
