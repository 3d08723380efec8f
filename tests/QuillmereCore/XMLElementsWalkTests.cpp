/*
 * Checks the event stream of XMLElements::walk by writing each event into one string and comparing
 * it with the expected log. The return value tells a well-formed document from one that broke off.
 */
#include "QuillmereCore/XMLElements.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Attributes come in a map, so they are logged sorted by name and not in document order.
struct Recorder final : XMLElements::Events {
    std::string log;
    void started(const std::string& name, const std::map<std::string, std::string>& attributes) override {
        log += "<" + name;
        for (const auto& [key, value] : attributes)
            log += " " + key + "=" + value;
        log += ">";
    }
    void characters(std::string_view text) override { log += text; }
    void ended(const std::string& name) override { log += "</" + name + ">"; }
};

TEST(XMLElementsWalkTests, ReportsEveryEventAndWhetherTheDocumentWasWellFormed) {
    Recorder whole;
    EXPECT_TRUE(XMLElements::walk(
        R"(<a:feed xmlns:a="urn:x"><e k="v &amp; w">t<![CDATA[<c>]]>&#233;</e></a:feed>)", whole));
    // The namespace declaration arrives as an ordinary attribute, and CDATA text is reported here,
    // unlike in parse.
    EXPECT_EQ(whole.log, "<a:feed xmlns:a=urn:x><e k=v & w>t<c>\u00e9</e></a:feed>");

    Recorder broken;
    EXPECT_FALSE(XMLElements::walk("<feed><entry>one</entry><entry>two</feed>", broken));
    // No end events are made up for the elements still open at the error.
    EXPECT_EQ(broken.log, "<feed><entry>one</entry><entry>two");
    Recorder empty;
    EXPECT_FALSE(XMLElements::walk("", empty));
}

} // namespace
} // namespace quillmere
