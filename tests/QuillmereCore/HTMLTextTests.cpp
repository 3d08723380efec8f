#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuillmereCore/HTMLText.hpp"

using quillmere::HTMLText;

namespace {

struct Case {
    std::string html;
    std::string text;
};

void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(HTMLText::plain(c.html), c.text) << c.html;
}

} // namespace

TEST(HTMLText, DropsMarkupAndSkipsRawText) {
    expectAll({
        {"<p>Hello <b>world</b></p>", "Hello world"},
        {"<p>one</p><p>two</p>", "onetwo"},
        {"a<style>p{color:red}</style>b", "ab"},
        {"x<SCRIPT>alert(1)</Script >y", "xy"},
        {"before<script>var x = 1; never closed", "before"},
        {"<script>a</scriptx>b", "b"}, // nothing checks what follows the closing name
        {"<scripty>a</scripty>b", "ab"},
        {"<!-- note -->text<?xml version='1.0'?>", "text"},
        {"<H1 class=x>Title</H1><br/>line", "Titleline"},
        {"a < b", "a"}, // a stray "<" runs to the next ">" or the end
        {"unclosed <b", "unclosed"},
        {"x</SCRIPT>y", "xy"},
        {"<p>caf\u00e9 \u65e5\u672c</p>", "caf\u00e9 \u65e5\u672c"},
    });
}

TEST(HTMLText, DecodesTheKnownReferences) {
    expectAll({
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&lt;tag&gt;", "<tag>"},
        {"&quot;q&quot; &apos;a&#39;", "\"q\" 'a'"},
        {"a&nbsp;&nbsp;b", "a b"},
        {"&mdash;&ndash;&hellip;", "\u2014\u2013\u2026"},
        {"&#65;&#x42;&#X43;&#x1F600;", "ABC\U0001F600"},
        {"&#160;x&#160;", "x"}, // U+00A0 is white space
    });
}

TEST(HTMLText, LeavesOtherReferencesAsTheyStand) {
    expectAll({
        {"&unknown;", "&unknown;"},
        {"&AMP;", "&AMP;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&#xG1;", "&#xG1;"},
        {"&#x110000;", "&#x110000;"},
        {"&#xD800;", "&#xD800;"},
        {"&#1114112;", "&#1114112;"},
        {"&;", "&;"},
        {"AT&T rocks", "AT&T rocks"},
        {"a & b;", "a & b;"},
        {"&abcdefgh;", "&abcdefgh;"},
        {"&abcdefghi;x", "&abcdefghi;x"}, // nine characters are no reference
        {"&#x10FFFF;", "\U0010FFFF"},
    });
}

// Books' chapters use any name HTML defines; the dictionaries' short table stays as it is.
TEST(HTMLText, DecodesEveryHTMLNameWhenAsked) {
    const std::vector<Case> cases{
        {"&rsquo;Tis caf&eacute; &Eacute;mile &copy; &AMP; &euro;",
         "\u2019Tis caf\u00E9 \u00C9mile \u00A9 & \u20AC"},
        {"&mdash;&nbsp;&amp;&#39;&#x263A;", "\u2014 &'\u263A"},
        {"&CounterClockwiseContourIntegral;&fjlig;&NotEqualTilde;&Afr;", "\u2233fj\u2242\u0338\U0001D504"},
        {"&Rsquo; &rsquo &unknown; &amp;eacute; &CounterClockwiseContourIntegralX;",
         "&Rsquo; &rsquo &unknown; &eacute; &CounterClockwiseContourIntegralX;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLText::plain(c.html, HTMLText::Names::html), c.text) << c.html;
    EXPECT_EQ(HTMLText::plain("&rsquo;&eacute;"), "&rsquo;&eacute;");
}

// A NUL from a reference would cut the text short wherever it goes next.
TEST(HTMLText, NulReferenceBecomesReplacementCharacter) {
    expectAll({
        {"a&#0;b", "a\uFFFDb"},
        {"&#x0;", "\uFFFD"},
        {"&#0000000;", "\uFFFD"},
    });
    EXPECT_EQ(HTMLText::plain("x&#0;y").find('\0'), std::string::npos);
    // A literal NUL of the input goes the same way.
    EXPECT_EQ(HTMLText::plain(std::string_view("a\0b <i>\0</i>", 12)), "a\uFFFDb \uFFFD");
}

TEST(HTMLText, CollapsesWhiteSpaceIntoOneLine) {
    expectAll({
        {"  one \n\t two  ", "one two"},
        {"\r\nline one\r\n\r\nline two\r\n", "line one line two"},
        {"a\u00A0\u00A0b\u2028c", "a b c"},
        {"<p> spaced </p> <p> out </p>", "spaced out"},
        {"", ""},
        {"   ", ""},
        {"<b></b>", ""},
    });
}

TEST(HTMLText, ForgivesBrokenInput) {
    EXPECT_EQ(HTMLText::plain("<"), "");
    EXPECT_EQ(HTMLText::plain("&"), "&");
    EXPECT_EQ(HTMLText::plain("x&#"), "x&#");
    EXPECT_EQ(HTMLText::plain("<style"), "");
    const std::string broken = HTMLText::plain(std::string("a\xFF<b>c&amp;\xC3", 13));
    EXPECT_EQ(broken.front(), 'a');
    EXPECT_NE(broken.find("c&"), std::string::npos);
}

// Markup and references count only as characters of their own: a mark that joins "<", ">", "&" or ";", or a
// prepended sign that joins what follows it, leaves the bytes as text; malformed bytes beside them do not.
TEST(HTMLText, MarkupBytesInsideLargerCharactersAreText) {
    expectAll({
        {"a<\u0301b>c", "a<\u0301b>c"},
        {"<b>\u0301x</b>y", "y"},              // the first ">" joins the mark; the tag runs to the next
        {"&amp;\u0301 x", "&amp;\u0301 x"},    // ";" with a mark ends no reference
        {"&\u0301amp;", "&\u0301amp;"},
        {"&e\u0301;", "&e\u0301;"},            // the letter with its mark is one body character
        {"\u0600<b>x", "\u0600<b>x"},          // "<" joins the prepended sign before it
        {"\u0600&amp;", "\u0600&amp;"},
        {"<script>a</script\u0301>b</script>c", "c"},
        {"<script>a</s\u0301cript>b</SCRIPT>c", "c"},
        {"<scr\u0130pt>a</scr\u0130pt>b", "ab"}, // lowercases to more than "script"
        {"<\u00E9t\u00E9>caf\u00E9</\u00E9t\u00E9>", "caf\u00E9"},
        {"\U0001F469\u200D<i>x</i>\U0001F1EC\U0001F1E7&amp;", "\U0001F469\u200Dx\U0001F1EC\U0001F1E7&"},
        {"\xC3<b>x\xE2\x80&amp;", "\xC3x\xE2\x80&"},
    });
}

// White space is judged by character: a mark on a space goes with it, a prepended sign keeps its space.
TEST(HTMLText, CollapsesWhiteSpaceByCharacter) {
    expectAll({
        {"a \u0301b", "a b"},
        {"a\u00A0\u0301\u00A0b", "a b"},
        {"a\u0600 b", "a\u0600 b"},
        {"x\u0600 ", "x\u0600"},
        {"e\u0301 <b>\r\n</b> \u65E5\t\u201C", "e\u0301 \u65E5 \u201C"},
        {" \u0301 x\u00A0\u0301", "x"},
    });
}
