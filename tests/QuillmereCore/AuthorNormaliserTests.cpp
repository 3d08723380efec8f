/*
 * Checks how a raw author credit from book metadata is reduced to one display name, or to nullopt
 * when no usable name is left. One table pairs credits with expected names: inverted names,
 * several authors, roles, brackets, markup, entities and placeholders. A second test feeds very
 * long nested credits through the same function and bounds the time taken.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "QuillmereCore/AuthorNormaliser.hpp"

using quillmere::AuthorNormaliser;

// The comma rows depend on each other. "Austen, Jane" has one comma and is turned round, while
// "Tolstoy, Leo, graf" has two and stays as written. "Garnett, Constance, translator" also has
// two, but its role goes first, which leaves one comma and gives "Constance Garnett". The length
// limit is met exactly: 120 letters are kept and 121 give nullopt.
TEST(AuthorNormaliser, Clean) {
    using Name = std::optional<std::string>;
    struct Case {
        Name credit, name;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Austen, Jane", "Jane Austen"},
        {"Tolstoy, Leo, graf", "Tolstoy, Leo, graf"},
        {"García Márquez, Gabriel", "Gabriel García Márquez"},
        {"Garci\u0301a Ma\u0301rquez, Gabriel", "Gabriel García Márquez"},
        {"Jane Austen & Charlotte Brontë", "Jane Austen"},
        {"Jane Austen; Charlotte Brontë", "Jane Austen"},
        {"Smith AND Jones", "Smith"},
        {"Jane Austen · Emily Brontë", "Jane Austen"},
        {"Jane Austen|Emily Brontë", "Jane Austen"},
        {"Constance Garnett (Translator)", "Constance Garnett"},
        {"Constance Garnett [trans.]", "Constance Garnett"},
        {"Garnett, Constance, translator", "Constance Garnett"},
        {"Jane Doe (Volume 2)", "Jane Doe (Volume 2)"},
        {"[\"Jane Austen\"]", "Jane Austen"},
        {"['Jane Austen']", "Jane Austen"},
        {"{\"name\": \"Jane\"}", std::nullopt},
        {"https://example.org/jane", std::nullopt},
        {"pride_and_prejudice.epub", std::nullopt},
        {"C:\\Books\\Jane", std::nullopt},
        {"&lt;b&gt;Jane Austen&lt;/b&gt;", std::nullopt},
        {"<b>Jane Austen</b>", "Jane Austen"},
        {"<<>>", std::nullopt},
        {"Jane Austen &amp;amp; Cassandra", "Jane Austen"},
        {"Jane&nbsp;Austen", "Jane Austen"},
        {"Jane&#160;Austen", "Jane Austen"},
        {"O&#39;Brien, Flann", "Flann O'Brien"},
        {"Unknown", std::nullopt},
        {"N/A", std::nullopt},
        {"calibre", std::nullopt},
        {"Various Authors", std::nullopt},
        {"1", std::nullopt},
        {"J. R. R. Tolkien", "J. R. R. Tolkien"},
        {"X7-42", std::nullopt},
        {std::string(121, 'a'), std::nullopt},
        {std::string(120, 'a'), std::string(120, 'a')},
        {"– Jane Austen –", "Jane Austen"},
        {"Jane\u00A0\u00A0Austen\n", "Jane Austen"},
        {"👩‍💻👩‍💻 Ada", std::nullopt},
        {"Ada 👩‍💻", "Ada 👩‍💻"},
    };
    // A null credit has no text to print, so a failure message shows "(none)" for it.
    for (const auto& c : cases)
        EXPECT_EQ(AuthorNormaliser::clean(c.credit), c.name) << c.credit.value_or("(none)");
}

// Deep nesting costs time in proportion to the credit's length: each pass narrows one view of it.
TEST(AuthorNormaliser, DeeplyNestedCreditsCleanInLinearTime) {
    // Each role adds 13 characters to the 17 of the name, so this credit is 104,017 long. It still
    // yields a name, so the 120 limit must apply to what is left after the roles are removed.
    std::string roles = "Constance Garnett";
    for (int i = 0; i < 8'000; ++i)
        roles += " (Translator)";
    const struct {
        std::string credit;
        std::optional<std::string> name;
    } cases[] = {
        {std::string(40'000, '[') + "Austen, Jane" + std::string(40'000, ']'), "Jane Austen"},
        {std::string(40'000, '(') + "\"Jane Austen\"" + std::string(40'000, ')'), "Jane Austen"},
        {roles, "Constance Garnett"},
    };
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(AuthorNormaliser::clean(c.credit), c.name);
        // The bound is generous for linear work, but repeated copying of the whole credit could
        // exceed it. Only 40 characters go into the message because the credits run to tens of
        // thousands.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.credit.substr(0, 40);
    }
}
