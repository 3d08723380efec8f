/*
 * Checks the two views BookTitleNormaliser takes of a raw book title: clean produces the title to
 * show, and comparable produces a key that isSameBook uses to match two titles. Tables of examples
 * fix the rules, one test repeats some of them under a Turkish locale, and one feeds random pieces
 * to all three functions to check that composed and decomposed spellings agree. The last test puts
 * a time limit on very long titles made of repeated suffixes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/Text.hpp"

using quillmere::BookTitleNormaliser;

// Edition notes and file extensions are stripped repeatedly, but never down to nothing:
// "book.epub.zip" loses both extensions, while ".epub" and "(Illustrated)" stay whole. Underscores
// become spaces only in a title that has no space, hence "My_book Title". A final full stop goes
// only when it is the sole one, which spares "Dr. No." and "Ulysses...".
TEST(BookTitleNormaliser, Clean) {
    // Capitals are added only to a title that has none: "War and peace" is left alone, "war and
    // peace" is not. The small words kept in lower case are English ones, so the Greek "και" does
    // get a capital.
    struct Case {
        // No title and a title of nothing but white space both give nullopt, never an empty
        // string.
        std::optional<std::string> raw, cleaned;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t\u2029", std::nullopt},
        {"Moby Dick - Kindle Edition", "Moby Dick"},
        {"Moby Dick – Kindle Edition", "Moby Dick"},
        {"Moby Dick — kindle edition", "Moby Dick"},
        {"Moby Dick (Kindle Edition)", "Moby Dick"},
        {"Moby Dick – Kindle Edition (Penguin Classics)", "Moby Dick"},
        {"Moby Dick (Oxford World's Classics)", "Moby Dick"},
        {"Emma (Volume 1)", "Emma (Volume 1)"},
        {"(Illustrated)", "(Illustrated)"},
        {"the_great_gatsby.epub", "The Great Gatsby"},
        {"my_book title.pdf", "My_book Title"},
        {"book.epub.zip", "Book"},
        {".epub", ".epub"},
        {"war and peace", "War and Peace"},
        {"the lord of the rings", "The Lord of the Rings"},
        {"WAR AND PEACE", "WAR AND PEACE"},
        {"War and peace", "War and peace"},
        {"Dr. No.", "Dr. No."},
        {"A Tale of Two Cities.", "A Tale of Two Cities"},
        {"Ulysses...", "Ulysses..."},
        {"  Many   spaces\tand\nlines  ", "Many spaces and lines"},
        {"ßtraße of dreams", "SStraße of Dreams"}, // full upper-casing may lengthen
        {"élan vital", "Élan Vital"},
        {"e\u0301lan vital", "Élan Vital"}, // NFD in, NFC out
        {"Élan", "Élan"},
        {"E\u0301lan to the end", "Élan to the end"}, // a decomposed capital is a capital
        {"istanbul nights", "Istanbul Nights"},
        {"ĸalaallit nunaat", "ĸalaallit Nunaat"}, // "ĸ" has no capital form and is none
        {"ΟΔΟΣ", "ΟΔΟΣ"},
        {"οδος και ζωη", "Οδος Και Ζωη"},
        {"👩‍💻 coding at night", "👩‍💻 Coding at Night"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookTitleNormaliser::clean(c.raw), c.cleaned) << c.raw.value_or("(none)");
}

TEST(BookTitleNormaliser, CleaningIgnoresATurkishProcessLocale) {
    // setlocale changes the whole process and returns null when the locale is not installed.
    // Turkish pairs "i" with "İ" and "ı" with "I", so case conversion that obeyed the locale would
    // spoil the results below.
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8"))
        GTEST_SKIP() << "tr_TR.UTF-8 locale not installed (locales-all)";
    EXPECT_EQ(BookTitleNormaliser::clean(std::string("istanbul IS big")), "istanbul IS big");
    EXPECT_EQ(BookTitleNormaliser::clean(std::string("istanbul nights")), "Istanbul Nights");
    EXPECT_EQ(BookTitleNormaliser::comparable("ISTANBUL"), "istanbul");
    // The note is recognised only if "KINDLE EDITION" lower-cases with a dotted "i"; the "İ" of
    // the title itself must survive.
    EXPECT_EQ(BookTitleNormaliser::clean(std::string("KİTAP (KINDLE EDITION)")), "KİTAP");
    // The checks above are EXPECTs, not ASSERTs, so this line is reached even when one fails and
    // later tests do not run under Turkish rules.
    std::setlocale(LC_ALL, "C");
}

// These keys differ from BookCoverFinder::comparable: punctuation becomes a space, so "Catch-22"
// gives "catch 22" and not "catch22", and an article standing alone is kept, so "The" gives "the"
// and not an empty key.
TEST(BookTitleNormaliser, ComparableAndSameBook) {
    struct Case {
        std::string title, key;
    } cases[] = {
        {"The Hobbit", "hobbit"},
        {"The", "the"},
        {"Harry Potter & the Philosopher's Stone", "harry potter the philosopher s stone"},
        {"A", "a"},
        {"An Essay", "essay"},
        {"Théâtre", "théâtre"},
        {"The\u00A0Hobbit", "hobbit"},
        {"Tha\u0308t 👩‍💻 one", "thät one"},
        {"ΟΔΟΣ", "οδοσ"},
        {"  ", ""},
        {"Catch-22", "catch 22"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookTitleNormaliser::comparable(c.title), c.key) << c.title;

    // An empty key matches nothing, not even another empty key: "?!" and "..." both reduce to
    // nothing and are still different books. Accents count, but the way they are encoded does not.
    struct Pair {
        std::string a, b;
        bool same;
    } pairs[] = {
        {"The Hobbit!", "hobbit", true},
        {"", "", false},
        {"?!", "...", false},
        {"Café Society", "Cafe\u0301 society", true},
        {"Cafe Society", "Café Society", false},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(BookTitleNormaliser::isSameBook(p.a, p.b), p.same) << p.a << " / " << p.b;
}

TEST(BookTitleNormaliser, RandomTitlesCleanToNFCAndCompareCanonically) {
    // Chosen to collide: both encodings of "É" and "é", half-open brackets, a byte that is not
    // valid UTF-8, and letters whose case mapping changes their length.
    const std::string pieces[] = {
        "a", "É", "e\u0301", "(",  ")",           ".",    "_", " ", "epub", "kindle edition",
        "-", "–", "the",     "\t", "👩‍💻", "\xff", "İ", "ß", "Dr"};
    // A fixed seed makes each run draw the same titles, so a failure can be repeated.
    std::uint64_t state = 7;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the upper bits, because the lowest bits of such a generator repeat after a few
        // steps.
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 2000; ++round) {
        std::string title;
        for (std::size_t i = 0, n = next() % 10; i < n; ++i)
            title += pieces[next() % std::size(pieces)];
        auto cleaned = BookTitleNormaliser::clean(title);
        if (cleaned) {
            ASSERT_FALSE(cleaned->empty()) << title;
            ASSERT_EQ(*cleaned, quillmere::text::nfc(*cleaned)) << title;
            ASSERT_EQ(BookTitleNormaliser::clean(quillmere::text::nfd(title)), cleaned) << title;
        }
        std::string key = BookTitleNormaliser::comparable(title);
        ASSERT_EQ(key, BookTitleNormaliser::comparable(quillmere::text::nfd(title))) << title;
        // A title must equal its own decomposed form, except where the key is empty and isSameBook
        // has to say no.
        ASSERT_EQ(BookTitleNormaliser::isSameBook(title, quillmere::text::nfd(title)), !key.empty()) << title;
    }
}

// Crafted titles cost time in proportion to their length: each pass shortens one view of the title.
TEST(BookTitleNormaliser, LongCraftedTitlesCleanInLinearTime) {
    std::string notes = "Moby Dick";
    while (notes.size() < 200'000)
        notes += " (Kindle Edition)";
    std::string suffixes = "Moby Dick";
    while (suffixes.size() < 200'000)
        suffixes += " - Kindle Edition (Illustrated)";
    // Needs 39,999 extensions to reach 200,000 bytes. Copying the remaining title for each one
    // would move about 4 GB, which is the cost the time limit is there to catch.
    std::string extensions = "moby_dick";
    while (extensions.size() < 200'000)
        extensions += ".epub";
    const struct {
        std::string title, cleaned;
    } cases[] = {{notes, "Moby Dick"}, {suffixes, "Moby Dick"}, {extensions, "Moby Dick"}};
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(BookTitleNormaliser::clean(c.title), c.cleaned);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.title.substr(0, 40);
    }
}
