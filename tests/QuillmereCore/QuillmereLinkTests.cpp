/*
 * Checks the app's own links in both directions: building one for the home page or a word, and
 * reading a URL back into a destination. Words are sent through both steps and have to come back
 * equal. A table then covers URLs from elsewhere, with three kinds of outcome: a word, the home
 * page, or nothing if the scheme is not the app's.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/QuillmereLink.hpp"

using quillmere::QuillmereLink;
using Destination = QuillmereLink::Destination;

TEST(QuillmereLink, WordLinksRoundTrip) {
    EXPECT_EQ(QuillmereLink::home(), "quillmere://home");
    EXPECT_EQ(QuillmereLink::word("serendipity"), "quillmere://word/serendipity");
    // The question mark and hash would end the path if left bare, and a bare percent sign would
    // look like an escape.
    EXPECT_EQ(QuillmereLink::word("a b?c#d%e"), "quillmere://word/a%20b%3Fc%23d%25e");
    EXPECT_EQ(QuillmereLink::word("café"), "quillmere://word/caf%C3%A9");
    // A slash, colon and at sign are legal in a path and stay as they are; the semicolon is
    // escaped.
    EXPECT_EQ(QuillmereLink::word("and/or; x:y@z"), "quillmere://word/and/or%3B%20x:y@z");
    for (const std::string& word : std::vector<std::string>{
             "serendipity", "two words", "café", "cafe\u0301", "why?", "#1", "100%", "and/or", "don't",
             "👩‍💻", "a+b=c;d", "[x]", "é\r\n"})
        EXPECT_EQ(QuillmereLink::destination(QuillmereLink::word(word)), Destination::word(word)) << word;
    // A link is outside input when it is read back: a NUL ends the word there.
    EXPECT_EQ(QuillmereLink::destination(QuillmereLink::word(std::string("nul\0in", 6))),
              Destination::word("nul"));
    // The escapes decode to e with a combining accent, which equals the composed é, while plain
    // "cafe" remains another word.
    EXPECT_EQ(QuillmereLink::destination("quillmere://word/cafe%CC%81"), Destination::word("caf\u00E9"));
    EXPECT_NE(Destination::word("cafe"), Destination::word("caf\u00E9"));
    EXPECT_NE(Destination::word(""), Destination::home());
}

TEST(QuillmereLink, Destinations) {
    using Found = std::optional<Destination>;
    // Slashes around the word are dropped before decoding, so "///" leads home but "%2F" gives the
    // word "/". If the escapes are broken or do not decode to UTF-8, the text is kept undecoded,
    // as in "a%2". User and port are ignored, and an escaped host is not recognised as "word". The
    // explicit length 20 carries the text past its NUL: 17 bytes up to the last slash, then three
    // more.
    struct Case {
        std::string url;
        Found destination;
    } cases[] = {
        {"quillmere://home", Destination::home()},
        {"QUILLMERE://WORD/Hello", Destination::word("Hello")},
        {"quillmere://word", Destination::home()},
        {"quillmere://word/", Destination::home()},
        {"quillmere://word///", Destination::home()},
        {"quillmere://other/cat", Destination::home()},
        {"quillmere:word/cat", Destination::home()},
        {"quillmere:///cat", Destination::home()},
        {"quillmere://word//cat/", Destination::word("cat")},
        {"quillmere://word/and/or", Destination::word("and/or")},
        {"quillmere://word/a%2", Destination::word("a%2")},
        {"quillmere://word/a%zzb", Destination::word("a%zzb")},
        {"quillmere://word/%FF%FE", Destination::word("%FF%FE")},
        {"quillmere://word/caf%c3%a9?x=1#frag", Destination::word("café")},
        {"quillmere://user@word:80/cat", Destination::word("cat")},
        {"quillmere://w%6Frd/cat", Destination::home()},
        {"quillmere://word/%2F", Destination::word("/")},
        // Text from outside: cut at a NUL, invalid UTF-8 mended.
        {"quillmere://word/a%00b", Destination::word("a")},
        {"quillmere://word/a%FFb", Destination::word("a%FFb")},
        {"quillmere://word/a\xFF" "b", Destination::word("a\uFFFD" "b")},
        {std::string("quillmere://word/a\0b", 20), Destination::word("a")},
        {"quillmere://word/%00cat", Destination::home()},
        {"https://word/cat", std::nullopt},
        {"word/cat", std::nullopt},
        {"", std::nullopt},
        {"1quillmere://word/cat", std::nullopt},
        {"://word/cat", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuillmereLink::destination(c.url), c.destination) << c.url;
}
