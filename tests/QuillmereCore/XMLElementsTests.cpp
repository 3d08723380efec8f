/*
 * Checks the two ways of reading XML: parse, which collects the elements with wanted names
 * together with their attributes and, on request, their text, and walk, which hands each event to
 * an Events object and returns whether the document was well formed. An error does not throw away
 * what was read before it, so many cases check both what was kept and where reading stopped.
 * Limits on nesting and entity expansion and the decoding of declared encodings are covered as
 * well.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/XMLElements.hpp"

#include <map>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using Element = XMLElements::Element;

TEST(XMLElementsTests, CollectsWantedElementsInDocumentOrderWithPrefixedNamesAndAttributes) {
    std::string document = R"(<?xml version="1.0"?>
<package xmlns:dc="http://purl.org/dc/elements/1.1/">
  <metadata><dc:title>Emma &amp; <i>friends</i></dc:title><title>plain</title></metadata>
  <manifest><item id="a" href="one.xhtml"/><item id="b" href="two.xhtml" media-type="x"/></manifest>
</package>)";
    // Names match as written, prefix included, so "dc:title" does not bring in the plain title.
    // The <i> inside is not wanted, yet its text still belongs to the title around it.
    auto found = XMLElements::parse(document, {"dc:title", "item"}, true);
    std::vector<Element> expected{
        {"dc:title", {}, "Emma & friends"},
        {"item", {{"id", "a"}, {"href", "one.xhtml"}}, ""},
        {"item", {{"id", "b"}, {"href", "two.xhtml"}, {"media-type", "x"}}, ""},
    };
    EXPECT_EQ(found, expected);

    // Without text capture the element is still found, only with an empty text.
    auto withoutText = XMLElements::parse(document, {"dc:title"}, false);
    ASSERT_EQ(withoutText.size(), 1u);
    EXPECT_EQ(withoutText[0].text, "");
}

TEST(XMLElementsTests, LeavesOutCDATAAndStopsCapturingAtTheEndOfAWantedElement) {
    auto found = XMLElements::parse("<r><t>Kept<![CDATA[dropped <b>]]> too</t> outside <t>x<t>inner</t>after</t></r>",
                                    {"t"}, true);
    // Elements are listed by their start tags, so the outer <t> comes before the one nested in it.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "Kept too");
    // Text goes to the element found last, and the inner end clears the flag, so the outer element's
    // tail is not captured at all.
    EXPECT_EQ(found[1].text, "x");
    EXPECT_EQ(found[2].text, "inner");
}

TEST(XMLElementsTests, AMalformedDocumentGivesWhatWasReadBeforeTheError) {
    // </b> does not match the open <a>. Both earlier elements were recorded at their start tags,
    // so the second is kept although it never closed; the third lies past the error.
    auto found = XMLElements::parse("<r><a n=\"1\"/><a n=\"2\"></b><a n=\"3\"/></r>", {"a"}, false);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].attributes.at("n"), "2");
    EXPECT_TRUE(XMLElements::parse("", {"a"}, true).empty());
    EXPECT_TRUE(XMLElements::parse("not xml at all", {"a"}, true).empty());
}

TEST(XMLElementsTests, ExpandsNoExternalEntitiesAndSurvivesEntityExpansionAttacks) {
    // Each entity repeats the one before it ten times: "a" is 10 characters, "b" 100, and so on up
    // to "j" with 10,000,000,000.
    std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
<!ENTITY i "&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;"><!ENTITY j "&i;&i;&i;&i;&i;&i;&i;&i;&i;&i;">]>
<r><t>&j;</t></r>)";
    auto found = XMLElements::parse(laughs, {"t"}, true);
    // Finding no element at all passes too; what matters is that the full expansion never happens.
    for (const auto& element : found) EXPECT_LT(element.text.size(), 100'000'000u);

    // The entity names a local file. Whether <t> is missing or empty is left open, as long as none
    // of that file's text turns up.
    std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY secret SYSTEM "file:///etc/passwd">]><r><t>&secret;</t></r>)";
    for (const auto& element : XMLElements::parse(external, {"t"}, true))
        EXPECT_EQ(element.text.find("root"), std::string::npos);
}

// Puts exactly depth levels around inner: a depth of 2 and "x" give <n><n>x</n></n>.
std::string nested(std::size_t depth, std::string_view inner) {
    std::string document;
    for (std::size_t i = 0; i < depth; ++i)
        document += "<n>";
    document += inner;
    for (std::size_t i = 0; i < depth; ++i)
        document += "</n>";
    return document;
}

// Keeps only the start tags in order, which is enough to see how far a walk got.
struct Recorder final : XMLElements::Events {
    std::vector<std::string> started_;
    void started(const std::string& name, const std::map<std::string, std::string>&) override {
        started_.push_back(name);
    }
    void characters(std::string_view) override {}
    void ended(const std::string&) override {}
};

// Every open element costs the parser and its caller memory: a small gzip answer or EPUB entry can nest
// millions deep. Past the limit a document is malformed: what came before is kept, nothing after.
TEST(XMLElementsTests, NestingPastTheDepthLimitIsMalformed) {
    const std::size_t limit = XMLElements::maximumDepth;
    // A floor for the limit, so that lowering it cannot quietly cut ordinary documents.
    EXPECT_GE(limit, 256u);
    // <r> is level 1 and the <n> elements fill levels 2 to limit - 1, so "deepest" sits exactly on
    // the limit and everything is read.
    auto atLimit = XMLElements::parse(
        "<r><t>before</t>" + nested(limit - 2, "<t>deepest</t>") + "<t>after</t></r>", {"t"}, true);
    EXPECT_EQ(atLimit.size(), 3u);
    // One more <n> pushes the inner <t> to limit + 1. Reading ends there, so "after" is lost too,
    // although it is not deep itself.
    auto past = XMLElements::parse(
        "<r><t>before</t>" + nested(limit - 1, "<t>too deep</t>") + "<t>after</t></r>", {"t"}, true);
    ASSERT_EQ(past.size(), 1u);
    EXPECT_EQ(past[0].text, "before");

    Recorder whole;
    // There is no <r> around this one, so the full limit of <n> elements fits.
    EXPECT_TRUE(XMLElements::walk(nested(limit, ""), whole));
    EXPECT_EQ(whole.started_.size(), limit);
    Recorder cut;
    EXPECT_FALSE(XMLElements::walk(nested(100'000, ""), cut));
    // The element that would break the limit is not reported: the count stops at the limit itself.
    EXPECT_EQ(cut.started_.size(), limit);
    // Depth is nesting, not length: siblings never add up.
    std::string wide = "<r>";
    for (int i = 0; i < 10'000; ++i)
        wide += "<t>x</t>";
    EXPECT_EQ(XMLElements::parse(wide + "</r>", {"t"}, false).size(), 10'000u);
}

// expat itself reads UTF-8, UTF-16, ISO-8859-1 and US-ASCII; the rest is decoded through ICU.
TEST(XMLElementsTests, ReadsDocumentsDeclaredInOtherEncodings) {
    // Holds the same text twice, as raw bytes in the named encoding and as the UTF-8 the reader
    // must give back.
    struct Case {
        const char* encoding;
        std::string bytes;
        std::string text;
    };
    // In the Shift_JIS row "y" and "L" are second bytes of two-byte characters. A decoder that
    // took each byte by itself would read them as letters.
    std::vector<Case> cases{
        {"windows-1252", "\x93Zo\xEB\x94 \x97 \x80 5", "\u201CZo\u00EB\u201D \u2014 \u20AC 5"},
        {"ISO-8859-15", "\xA4 \xBDuvre \xBE", "\u20AC \u0153uvre \u0178"},
        {"Shift_JIS", "\x8C\xE1\x94y\x82\xCD\x94L\x82\xC5\x82\xA0\x82\xE9",
         "\u543E\u8F29\u306F\u732B\u3067\u3042\u308B"},
        {"euc-jp", "\xB8\xE3\xC7\xDA\xA4\xCF\xC7\xAD\xA4\xC7\xA4\xA2\xA4\xEB",
         "\u543E\u8F29\u306F\u732B\u3067\u3042\u308B"},
        {"GBK", "\xBA\xEC\xC2\xA5\xC3\xCE", "\u7EA2\u697C\u68A6"},
        {"ISO-8859-1", "Caf\xE9", "Caf\u00E9"},
    };
    for (const auto& c : cases) {
        // The bytes go into both the attribute and the text, since both have to come out decoded.
        std::string document = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                               "\"?>\n<r><t a=\"" + c.bytes + "\">" + c.bytes + "</t></r>";
        auto found = XMLElements::parse(document, {"t"}, true);
        ASSERT_EQ(found.size(), 1u) << c.encoding;
        EXPECT_EQ(found[0].text, c.text) << c.encoding;
        EXPECT_EQ(found[0].attributes.at("a"), c.text) << c.encoding;
        Recorder events;
        EXPECT_TRUE(XMLElements::walk(document, events)) << c.encoding;
        EXPECT_EQ(events.started_, (std::vector<std::string>{"r", "t"})) << c.encoding;
    }

    // An encoding nobody knows stays a failure; bytes the declared encoding cannot hold end the document.
    Recorder unknown;
    EXPECT_FALSE(XMLElements::walk("<?xml version=\"1.0\" encoding=\"x-no-such-thing\"?><r/>", unknown));
    // The failure comes before any element, so not even <r> is reported.
    EXPECT_TRUE(unknown.started_.empty());
    EXPECT_TRUE(
        XMLElements::parse("<?xml version=\"1.0\" encoding=\"x-no-such-thing\"?><r><t/></r>", {"t"}, false)
            .empty());
    // 0x01 cannot follow the lead byte 0x82 in Shift_JIS, so decoding fails inside the second <t>.
    std::string broken =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r><t>one</t><t>\x82\x01</t><t>three</t></r>";
    auto kept = XMLElements::parse(broken, {"t"}, true);
    ASSERT_GE(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "one");
    // Whether the second <t> is kept is left open, but the third must not be reached.
    EXPECT_LT(kept.size(), 3u);
    Recorder brokenEvents;
    EXPECT_FALSE(XMLElements::walk(broken, brokenEvents));
}

} // namespace
} // namespace quillmere
