#include <gtest/gtest.h>

#include "QuillmereCore/XMLElements.hpp"

namespace quillmere {
namespace {

using Element = XMLElements::Element;

TEST(XMLElementsTests, CollectsWantedElementsInDocumentOrderWithPrefixedNamesAndAttributes) {
    std::string document = R"(<?xml version="1.0"?>
<package xmlns:dc="http://purl.org/dc/elements/1.1/">
  <metadata><dc:title>Emma &amp; <i>friends</i></dc:title><title>plain</title></metadata>
  <manifest><item id="a" href="one.xhtml"/><item id="b" href="two.xhtml" media-type="x"/></manifest>
</package>)";
    auto found = XMLElements::parse(document, {"dc:title", "item"}, true);
    std::vector<Element> expected{
        {"dc:title", {}, "Emma & friends"},
        {"item", {{"id", "a"}, {"href", "one.xhtml"}}, ""},
        {"item", {{"id", "b"}, {"href", "two.xhtml"}, {"media-type", "x"}}, ""},
    };
    EXPECT_EQ(found, expected);

    auto withoutText = XMLElements::parse(document, {"dc:title"}, false);
    ASSERT_EQ(withoutText.size(), 1u);
    EXPECT_EQ(withoutText[0].text, "");
}

TEST(XMLElementsTests, LeavesOutCDATAAndStopsCapturingAtTheEndOfAWantedElement) {
    auto found = XMLElements::parse("<r><t>Kept<![CDATA[dropped <b>]]> too</t> outside <t>x<t>inner</t>after</t></r>",
                                    {"t"}, true);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "Kept too");
    // Text goes to the element found last, and the inner end clears the flag, so the outer element's
    // tail is not captured at all.
    EXPECT_EQ(found[1].text, "x");
    EXPECT_EQ(found[2].text, "inner");
}

TEST(XMLElementsTests, AMalformedDocumentGivesWhatWasReadBeforeTheError) {
    auto found = XMLElements::parse("<r><a n=\"1\"/><a n=\"2\"></b><a n=\"3\"/></r>", {"a"}, false);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].attributes.at("n"), "2");
    EXPECT_TRUE(XMLElements::parse("", {"a"}, true).empty());
    EXPECT_TRUE(XMLElements::parse("not xml at all", {"a"}, true).empty());
}

TEST(XMLElementsTests, ExpandsNoExternalEntitiesAndSurvivesEntityExpansionAttacks) {
    std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
<!ENTITY i "&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;"><!ENTITY j "&i;&i;&i;&i;&i;&i;&i;&i;&i;&i;">]>
<r><t>&j;</t></r>)";
    auto found = XMLElements::parse(laughs, {"t"}, true);
    for (const auto& element : found) EXPECT_LT(element.text.size(), 100'000'000u);

    std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY secret SYSTEM "file:///etc/passwd">]><r><t>&secret;</t></r>)";
    for (const auto& element : XMLElements::parse(external, {"t"}, true))
        EXPECT_EQ(element.text.find("root"), std::string::npos);
}

} // namespace
} // namespace quillmere
