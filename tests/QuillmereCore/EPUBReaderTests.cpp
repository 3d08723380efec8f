/*
 * Drives EPUBReader at two levels: read() gets whole archives assembled in memory and is checked
 * for title, author, text or the kind of failure, while text() gets bare chapter markup and is
 * checked for the paragraphs it yields. Archives come from the ZIP fixtures, with package()
 * wrapping a metadata, manifest and spine body in a package document and failure() turning a
 * thrown Failure into a comparable value. Tables of cases cover refusals, markup and encodings.
 * Further tests bound the time and size of crafted input, and the last one sends a real book
 * through an archive and back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QuillmereCore/EPUBReader.hpp"
#include "QuillmereCore/Text.hpp"
#include "tests/QuillmereCore/ZIPFixtures.hpp"

namespace quillmere {
namespace {

using fixtures::containerXML;
using fixtures::epub;
using fixtures::EPUBChapter;
using fixtures::xhtml;
using fixtures::ZIPWriter;
using Kind = EPUBReader::Failure::Kind;

// Gives the kind of the Failure that read() throws, or nullopt when the book is read. An exception
// of another type isn't caught here and fails the calling test.
std::optional<Kind> failure(std::string_view data) {
    try {
        EPUBReader::read(data);
    } catch (const EPUBReader::Failure& failure) {
        return failure.kind;
    }
    return std::nullopt;
}

// The body goes in verbatim, so a test can pass markup that is malformed on purpose. The root
// binds both the default package namespace and the dc prefix, which the title and creator elements
// need.
std::string package(std::string_view body) {
    return "<?xml version=\"1.0\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
           std::string(body) + "</package>";
}

// Pins the exact wording, so rewording a message means changing this test too. The last two checks
// show that separately made failures are equal when they are of the same sort and differ
// otherwise.
TEST(EPUBReaderTests, FailuresCarryTheirSentences) {
    EXPECT_STREQ(EPUBReader::Failure::notAnEPUB().what(), "That file isn't an EPUB, or it's damaged.");
    EXPECT_STREQ(EPUBReader::Failure::protectedByDRM().what(),
                 "That book is locked by the shop that sold it, so its text can't be read.");
    EXPECT_STREQ(EPUBReader::Failure::noReadableText().what(), "No text could be read out of that book.");
    EXPECT_EQ(EPUBReader::Failure::notAnEPUB(), EPUBReader::Failure::notAnEPUB());
    EXPECT_FALSE(EPUBReader::Failure::notAnEPUB() == EPUBReader::Failure::noReadableText());
}

TEST(EPUBReaderTests, ReadsNestedFoldersAndPercentEncodedReferencesInSpineOrder) {
    ZIPWriter zip;
    zip.add("META-INF/container.xml", containerXML("OEBPS/my%20book.opf"));
    // References resolve against the package's own folder, OEBPS, after percent-decoding and
    // without the fragment: "./Text/ch%202.xhtml#top" becomes "OEBPS/Text/ch 2.xhtml" and
    // "../Shared/one.xhtml" becomes "Shared/one.xhtml". The href of "three" has more ".." steps
    // than folders, and the surplus ones stop at the archive's root, which gives
    // "Text/three.xhtml". The manifest lists "two" before "one", so only the spine can account for
    // the expected order.
    zip.add("OEBPS/my book.opf",
            package("<metadata><dc:title>  Pride &amp; Prejudice\n</dc:title><dc:creator>Jane Austen</dc:creator>"
                    "</metadata><manifest>"
                    "<item id=\"two\" href=\"./Text/ch%202.xhtml#top\"/>"
                    "<item id=\"one\" href=\"../Shared/one.xhtml\"/>"
                    "<item id=\"notes\" href=\"notes.xhtml\"/>"
                    "<item id=\"three\" href=\"/Text/../../../Text/three.xhtml\"/>"
                    "<item id=\"gone\" href=\"missing.xhtml\"/>"
                    "</manifest><spine><itemref idref=\"one\"/><itemref idref=\"nothing\"/><itemref idref=\"gone\"/>"
                    "<itemref idref=\"notes\" linear=\"NO\"/><itemref idref=\"two\" linear=\"yes\"/>"
                    "<itemref idref=\"three\"/></spine>"));
    zip.add("Shared/one.xhtml", xhtml({"It is a truth &#8220;universally&#8221; acknowledged&hellip;"}, "Chapter 1"));
    zip.add("OEBPS/Text/ch 2.xhtml", xhtml({"Two <em>a</em>&amp;b", "Three"}));
    zip.add("OEBPS/notes.xhtml", xhtml({"Notes are not linear."}));
    zip.add("Text/three.xhtml", xhtml({"Root level, reached through a climbing href."}));
    // Three of the six itemrefs add no text and raise no failure: "nothing" has no manifest item,
    // "gone" has an item but no archive entry, and "notes" is marked non-linear, where the
    // upper-case "NO" counts as well.
    auto book = EPUBReader::read(zip.build());
    EXPECT_EQ(book.title, "Pride & Prejudice");
    EXPECT_EQ(book.author, "Jane Austen");
    EXPECT_EQ(book.text, "Chapter 1\n\nIt is a truth \u201Cuniversally\u201D acknowledged\u2026\n\nTwo a&b\n\nThree\n\n"
                         "Root level, reached through a climbing href.");
}

TEST(EPUBReaderTests, TakesTheFirstNonBlankTitleAndLeavesCDATAOut) {
    // Builds a one-chapter book around the given metadata, so that only the title and creator
    // elements vary between the calls.
    auto read = [](std::string metadata) {
        ZIPWriter zip;
        zip.add("META-INF/container.xml", containerXML("content.opf"));
        zip.add("content.opf", package("<metadata>" + metadata +
                                       "</metadata><manifest><item id=\"a\" href=\"a.xhtml\"/></manifest>"
                                       "<spine><itemref idref=\"a\"/></spine>"));
        zip.add("a.xhtml", xhtml({"Words."}));
        return EPUBReader::read(zip.build());
    };
    // The blank first title is passed over and "Later" comes too late, which leaves "Emma". The
    // creator keeps the character data around its CDATA section but not the section itself.
    auto book = read("<dc:title> \n </dc:title><dc:title>Emma</dc:title><dc:title>Later</dc:title>"
                     "<dc:creator><![CDATA[Hidden]]>Jane Austen</dc:creator>");
    EXPECT_EQ(book.title, "Emma");
    EXPECT_EQ(book.author, "Jane Austen");
    // Without the dc prefix these elements fall into the package namespace and don't count.
    // Missing metadata leaves both fields empty but doesn't stop the book from being read.
    book = read("<title>Unprefixed</title><creator>Nobody</creator>");
    EXPECT_EQ(book.title, std::nullopt);
    EXPECT_EQ(book.author, std::nullopt);
    EXPECT_EQ(book.text, "Words.");
}

TEST(EPUBReaderTests, RefusesProtectedBooksAndWhatIsNoEPUB) {
    std::vector<EPUBChapter> chapters{{"ch1.xhtml", "OEBPS/ch1.xhtml", xhtml({"Text."})}};
    // Adds an entry to a book that reads well. One case adds OEBPS/content.opf, which the book
    // already has, and its expected failure holds only if the added content is the one that gets
    // read.
    auto with = [&](std::string name, std::string content) {
        auto zip = fixtures::epubWriter("OEBPS/content.opf", chapters);
        zip.add(std::move(name), std::move(content));
        return zip.build();
    };
    auto without = [&](std::string_view name) {
        auto zip = fixtures::epubWriter("OEBPS/content.opf", chapters);
        std::erase_if(zip.entries, [&](const auto& entry) { return entry.name == name; });
        return zip.build();
    };
    // Index 1 must be the container, so this depends on the order in which epubWriter adds its
    // entries.
    auto withContainer = [&](std::string container) {
        auto zip = fixtures::epubWriter("OEBPS/content.opf", chapters);
        zip.entries[1].content = std::move(container);
        return zip.build();
    };
    struct Case {
        const char* name;
        std::string data;
        std::optional<Kind> expected;
    };
    // The mere presence of the encryption or rights entry is enough to refuse a book, even when
    // the entry is empty. A broken archive, container or package path means notAnEPUB, while a
    // package that is found but leads to no text means noReadableText. The first rootfile decides
    // alone: when it lacks a full-path, the valid second one isn't tried.
    std::vector<Case> cases{
        {"a whole book", epub("OEBPS/content.opf", chapters), std::nullopt},
        {"no media type", without("mimetype"), std::nullopt},
        {"obfuscated fonts", with("META-INF/encryption.xml", "<encryption/>"), Kind::protectedByDRM},
        {"rights", with("META-INF/rights.xml", ""), Kind::protectedByDRM},
        {"bytes that are no archive", "PK\x03\x04 just some bytes", Kind::notAnEPUB},
        {"no container", without("META-INF/container.xml"), Kind::notAnEPUB},
        {"no package", without("OEBPS/content.opf"), Kind::notAnEPUB},
        {"first rootfile without full-path",
         withContainer("<container><rootfiles><rootfile media-type=\"x\"/>"
                       "<rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>"),
         Kind::notAnEPUB},
        {"container that is not XML", withContainer("{\"rootfile\": 1}"), Kind::notAnEPUB},
        {"package that is not XML", with("OEBPS/content.opf", "not xml"), Kind::noReadableText},
        {"empty spine", epub("OEBPS/content.opf", {}), Kind::noReadableText},
        {"empty chapters", epub("OEBPS/content.opf", {{"a.xhtml", "OEBPS/a.xhtml", xhtml({" ", "<br/>"})}}),
         Kind::noReadableText},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.data), c.expected) << c.name;
}

TEST(EPUBReaderTests, ReadsAChapterThatIsNotUTF8AsLatin1) {
    // A hex escape runs on for as long as hex digits follow, so the character after each one here
    // must not be 0-9 or a-f.
    std::string windows1252 = "<html><body><p>Caf\xE9 na\xEFve \x93quoted\x94</p></body></html>";
    auto book = EPUBReader::read(epub("content.opf", {{"a.xhtml", "a.xhtml", windows1252}}));
    // Latin-1 maps every byte to the code point of the same number, so 0x93 and 0x94 become the
    // control characters U+0093 and U+0094, not the curly quotes they stand for in windows-1252.
    EXPECT_EQ(book.text, "Caf\u00E9 na\u00EFve \u0093quoted\u0094");
    // A declaration of UTF-8 that the bytes belie changes nothing.
    book = EPUBReader::read(epub(
        "content.opf", {{"a.xhtml", "a.xhtml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + windows1252}}));
    EXPECT_EQ(book.text, "Caf\u00E9 na\u00EFve \u0093quoted\u0094");
}

TEST(EPUBReaderTests, TurnsXHTMLIntoParagraphs) {
    struct Case {
        const char* html;
        const char* text;
    };
    // A block tag ends the paragraph on either side, and so does <br/>, but <hr/> only disappears:
    // "break <hr/> rule" stays one paragraph with its spaces collapsed. Scripts and styles vanish
    // with their content and join what surrounds them, in any letter case, and an unclosed one
    // takes the rest of the chapter with it. References are decoded after the tags are gone, so
    // "&lt;Title&gt;" survives as text.
    std::vector<Case> cases{
        {"<p>One</p>\n<p>Two</p>", "One\n\nTwo"},
        {"<p>A paragraph\n   wrapped over\n\tseveral lines.</p>", "A paragraph wrapped over several lines."},
        {"<script>var x = '<p>no</p>';</script>Text", "Text"},
        {"Before<style>p { color: red }\n<p>All of this goes", "Before"},
        {"<SCRIPT>x()</Script>Upper<STYLE>b{}</style>Case", "UpperCase"},
        // A removal that joins its two sides into a new opener removes that one too.
        {"a<scr<script>x</script>ipt>y</script>z", "az"},
        {"a<scr<script>x</script>ipt>y", "a"},
        {"<style>a</style><script>b</SCRIPT >c<STYLE>d</Style>e", "ce"},
        {"<P>Upper</P><DIV>Case</DIV>", "Upper\n\nCase"},
        {"<Div>Mixed</Div><div>case</div>", "Mixed\n\ncase"},
        {"line<br/>break <hr/> rule", "line\n\nbreak rule"},
        {"<head><title>Dropped</title></head><body><p>Body</p></body>", "Body"},
        {"<pre>pre</pre>is cut like p", "pre\n\nis cut like p"},
        {"<h1>&lt;Title&gt;</h1><blockquote>&quot;Quote&quot; &amp; &#x263A;</blockquote>",
         "<Title>\n\n\"Quote\" & \u263A"},
        {"<ul><li>one</li><li> </li><li>two</li></ul><table><tr><td>cell</td></tr></table>",
         "one\n\ntwo\n\ncell"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EPUBReader::text(c.html), c.text) << c.html;
}

// A chapter's text is what its body shows: no head, no comments, every named reference of HTML decoded,
// no byte-order mark.
TEST(EPUBReaderTests, AChaptersTextIsItsBodysText) {
    struct Case {
        const char* html;
        const char* text;
    };
    // Tag names match whole, so <header> isn't taken for <head>, and an unclosed head doesn't
    // swallow the body. A comment ends at the first "-->", not at a lone ">" or a nested opener,
    // and an unclosed one hides everything after it. A byte-order mark is dropped at the very
    // start only. References are decoded once and need their semicolon: "&amp;eacute;" gives
    // "&eacute;", while "&rsquo " and "&unknown;" stay as written.
    std::vector<Case> cases{
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<meta charset=\"utf-8\"/>\n"
         "<title>The War of the Worlds</title>\n<link rel=\"stylesheet\" href=\"s.css\"/>\n</head>\n"
         "<body>\n<h2>Chapter I</h2>\n<p>No one would have believed</p>\n</body>\n</html>\n",
         "Chapter I\n\nNo one would have believed"},
        // A documentation generator's chapter: a blank line before the doctype, navigation in the body.
        {"\n<!DOCTYPE html>\n\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
         "  <head>\n    <meta charset=\"utf-8\" />\n"
         "    <title>1. Introduction to Ubuntu Development</title>\n"
         "    <link rel=\"next\" title=\"2. Getting Set Up\" href=\"getting-set-up.xhtml\" />\n"
         "  </head><body>\n"
         "    <div class=\"related\"><h3>Navigation</h3></div>\n  <section id=\"intro\">\n"
         "<h1><span class=\"section-number\">1. </span>Introduction</h1>\n<p>Ubuntu is made up of thousands\n"
         "of components &#8212; each &lt;free&gt;.</p>\n</section>\n  </body>\n</html>",
         "Navigation\n\n1. Introduction\n\nUbuntu is made up of thousands of components \u2014 each <free>."},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
         "  <head>\n    <title>Quick Start Guide</title>\n  </head>\n  <body class=\"calibre\">\n"
         "<h1 class=\"calibre1\">Welcome</h1>\n"
         "<p class=\"calibre2\">calibre&rsquo;s &ldquo;Add books&rdquo; button</p></body></html>",
         "Welcome\n\ncalibre\u2019s \u201CAdd books\u201D button"},
        {"\xEF\xBB\xBF<p>Marked</p>", "Marked"},
        {"<p>kept \xEF\xBB\xBF inside</p>", "kept \xEF\xBB\xBF inside"},
        {"<HEAD><TITLE>Upper</TITLE></HEAD><BODY><P>Body</P></BODY>", "Body"},
        {"<head profile=\"x\"><title>T</title></head>Text", "Text"},
        {"<header><h1>Kept</h1></header><p>Text</p>", "Kept\n\nText"},
        {"<body><header>Kept</header><p>Text</p></body>", "Kept\n\nText"},
        {"<head><title>Unclosed</title><body><p>Text</p></body>", "Text"},
        {"<p>a</p><!-- a > b <p>hidden</p> --><p>c</p>", "a\n\nc"},
        {"<p>a<!---->b<!-- <!-- -- -->c</p>", "abc"},
        {"<p>before</p><!-- never closed <p>hidden</p>", "before"},
        {"<p>&rsquo;Tis caf&eacute; &mdash; &Eacute;mile&hellip; &copy; &AMP; "
         "&CounterClockwiseContourIntegral;</p>",
         "\u2019Tis caf\u00E9 \u2014 \u00C9mile\u2026 \u00A9 & \u2233"},
        {"<p>&NotEqualTilde; &fjlig; &rsquo &unknown; &amp;eacute; &#8217;</p>",
         "\u2242\u0338 fj &rsquo &unknown; &eacute; \u2019"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EPUBReader::text(c.html), c.text) << c.html;
}

TEST(EPUBReaderTests, RemovesManyScriptsInLinearTime) {
    std::string html = "<p>";
    // Each round adds 37 bytes and two elements to remove, so the chapter holds 200,000 removals
    // in 3.7 MB. Since a removal can create a new opener, starting over from the beginning after
    // each one would take quadratic time.
    for (int i = 0; i < 100'000; ++i) html += "<script>s()</script>w<style>x</style>";
    auto start = std::chrono::steady_clock::now();
    auto text = EPUBReader::text(html);
    // Script and style are no block tags, so the letters run together into a single paragraph.
    EXPECT_EQ(text, std::string(100'000, 'w'));
    // The bound is loose on purpose: it should catch quadratic growth without failing on a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(EPUBReaderTests, StopsReadingWhenTheSpineRepeatsABombPastTheCap) {
    // Ten entries that each inflate to 16 MiB, all from one small compressed stream.
    const std::size_t size = EPUBReader::maximumChapterBytes / 8;
    const std::string stream = [&] {
        std::string chapter = "<p>w</p><script>";
        // Fills the script so that the chapter is exactly size bytes long: 16 for the opening
        // part, size - 25 of filler and 9 for "</script>". The declared size below must match that
        // length.
        chapter += std::string(size - chapter.size() - 9, 'x');
        chapter += "</script>";
        return fixtures::deflated(chapter);
    }();
    std::string manifest;
    std::string spine;
    ZIPWriter zip;
    zip.add("META-INF/container.xml", containerXML("content.opf"));
    // The entries need different names, because a file that the spine names again isn't read a
    // second time and would never add up to the cap.
    for (int i = 0; i < 10; ++i) {
        auto n = std::to_string(i);
        manifest += "<item id=\"a" + n + "\" href=\"a" + n + ".xhtml\"/>";
        spine += "<itemref idref=\"a" + n + "\"/>";
        fixtures::ZIPEntrySpec entry{"a" + n + ".xhtml"};
        entry.declaredSize = std::uint32_t(size);
        // Every entry carries the same deflated bytes, so the archive stays small while the
        // inflated total grows by size per chapter.
        entry.payload = stream;
        zip.entries.push_back(std::move(entry));
    }
    zip.add("content.opf", package("<manifest>" + manifest + "</manifest><spine>" + spine + "</spine>"));
    auto book = EPUBReader::read(zip.build());
    // Eight chapters of an eighth each fill the cap exactly and are all kept; the ninth would pass
    // it. Reading stops there without a failure, and the text gathered so far is returned.
    EXPECT_EQ(book.text, "w\n\nw\n\nw\n\nw\n\nw\n\nw\n\nw\n\nw");
}

// Manuals made by documentation tools list one spine entry for every section, pointing into the section's
// file (Debian's live-manual: 190 entries over 47 files): each file is read once, where the spine first
// names it.
TEST(EPUBReaderTests, ReadsEachFileOfTheSpineOnce) {
    std::string manifest;
    std::string spine;
    // Six manifest items with different ids name three files, because the fragment after "#" isn't
    // part of the path.
    for (std::string href : {"about-manual.xhtml", "about-manual.xhtml#o8", "about-manual.xhtml#o12",
                             "about-project.xhtml", "about-project.xhtml#o40", "user_basics.xhtml"}) {
        manifest += "<item id=\"" + href + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + href + "\" linear=\"yes\"/>";
    }
    // The same file through other hrefs, and entries named twice.
    manifest += "<item id=\"dot\" href=\"./about-manual.xhtml#o9\"/>"
                "<item id=\"up\" href=\"../OEBPS/about-project.xhtml\"/>";
    // "dot" and "up" resolve to files that were already read, so a file has to be recognised by
    // its resolved path and not by its href or id.
    spine += "<itemref idref=\"dot\"/><itemref idref=\"up\"/><itemref idref=\"user_basics.xhtml\"/>"
             "<itemref idref=\"about-manual.xhtml#o8\"/>";
    ZIPWriter zip;
    zip.add("META-INF/container.xml", containerXML("OEBPS/content.opf"));
    zip.add("OEBPS/content.opf",
            package("<manifest>" + manifest + "</manifest><spine>" + spine + "</spine>"));
    zip.add("OEBPS/about-manual.xhtml",
            xhtml({"<a id=\"o8\"/>Manual.", "<a id=\"o9\"/>Conventions."}, "About"));
    zip.add("OEBPS/about-project.xhtml", xhtml({"<a id=\"o40\"/>Motivation."}));
    zip.add("OEBPS/user_basics.xhtml", xhtml({"Basics."}));
    // Ten itemrefs yield three files. Each is read whole at its first mention, so "Conventions."
    // appears although the reference to its anchor comes late, and the empty anchors leave no
    // trace in the text.
    EXPECT_EQ(EPUBReader::read(zip.build()).text,
              "About\n\nManual.\n\nConventions.\n\nMotivation.\n\nBasics.");
}

// At every "<" the scan looks at a few bytes once: a chapter of nothing but tag openings costs about what an
// ordinary chapter of the same size costs (trying every block tag's pattern at every "<" cost thirty times
// as much).
TEST(EPUBReaderTests, ScansCraftedChaptersInLinearTime) {
    constexpr std::size_t size = std::size_t(8) << 20;
    // Appends whole units until the size is reached, so the result may be longer than 8 MiB by
    // less than one unit.
    auto repeated = [](std::string html, std::string_view unit) {
        while (html.size() < size)
            html += unit;
        return html;
    };
    // Checks the text as well as the time, so a scan that is fast because it gives up early still
    // fails. Only the first 40 characters are compared, which is just the length of the ordinary
    // sentence without its full stop. The message shows a short prefix to keep megabytes of markup
    // out of the log.
    auto timed = [](const std::string& html, std::string_view expected) {
        auto start = std::chrono::steady_clock::now();
        auto text = EPUBReader::text(html);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(text.substr(0, 40), expected) << html.substr(0, 20);
        return elapsed;
    };
    // Measured on the same machine in the same run, this baseline lets the limit below scale with
    // the speed of the hardware and the build.
    const auto ordinary = timed(repeated("", "<p>Words of an ordinary paragraph, and more.</p>\n"),
                                "Words of an ordinary paragraph, and more");
    // None of these units ever completes a tag. The expected "Words." shows that the unfinished
    // openings add no text either, and the extra 100 milliseconds absorb timer noise when the
    // baseline is short.
    for (std::string_view unit : {"<", "</", "<h", "<p", "<s"})
        EXPECT_LT(timed(repeated("<p>Words.</p>", unit), "Words."),
                  3 * ordinary + std::chrono::milliseconds(100))
            << unit;
}

// A package in a legacy encoding (Japanese and Chinese books above all) is decoded, chapters declared the
// same way too; an encoding nobody knows leaves the book unreadable.
TEST(EPUBReaderTests, ReadsPackagesDeclaredInOtherEncodings) {
    struct Case {
        const char* encoding;
        std::string title;
        std::string expected;
    };
    // Here 0x93 does become a curly quote, because the declared windows-1252 is honoured; the
    // Latin-1 reading applies to chapters without a usable declaration. The Shift_JIS and EUC-JP
    // rows spell the same title in different bytes and so must give the same result.
    std::vector<Case> cases{
        {"windows-1252", "\x93Zo\xEB\x94", "\u201CZo\u00EB\u201D"},
        {"ISO-8859-15", "\xA4uvre \xBD", "\u20ACuvre \u0153"},
        {"Shift_JIS", "\x8C\xE1\x94y\x82\xCD\x94L\x82\xC5\x82\xA0\x82\xE9",
         "\u543E\u8F29\u306F\u732B\u3067\u3042\u308B"},
        {"EUC-JP", "\xB8\xE3\xC7\xDA\xA4\xCF\xC7\xAD\xA4\xC7\xA4\xA2\xA4\xEB",
         "\u543E\u8F29\u306F\u732B\u3067\u3042\u308B"},
        {"GBK", "\xBA\xEC\xC2\xA5\xC3\xCE", "\u7EA2\u697C\u68A6"},
    };
    for (const auto& c : cases) {
        auto declared = [&](std::string body) {
            return std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>\n" + body;
        };
        ZIPWriter zip;
        zip.add("META-INF/container.xml", containerXML("content.opf"));
        const std::string metadata = "<metadata><dc:title>" + c.title + "</dc:title></metadata>";
        // This root declares no default namespace, so the manifest and spine have to be found
        // without one.
        zip.add("content.opf", declared("<package xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + metadata +
                                        "<manifest><item id=\"a\" href=\"a.xhtml\"/></manifest>"
                                        "<spine><itemref idref=\"a\"/></spine></package>"));
        // The title stands in the head and in the body, and the expected text holds it once
        // because the head is dropped.
        zip.add("a.xhtml", declared("<html><head><title>" + c.title + "</title></head><body><p>" + c.title +
                                    "</p></body></html>"));
        auto book = EPUBReader::read(zip.build());
        EXPECT_EQ(book.title, c.expected) << c.encoding;
        EXPECT_EQ(book.text, c.expected) << c.encoding;
    }

    ZIPWriter unknown;
    unknown.add("META-INF/container.xml", containerXML("content.opf"));
    // The package is plain ASCII and otherwise complete, so the encoding's name alone makes it
    // unreadable. The archive and container are still valid, hence noReadableText and not
    // notAnEPUB.
    unknown.add("content.opf",
                "<?xml version=\"1.0\" encoding=\"x-no-such-thing\"?>\n<package><manifest>"
                "<item id=\"a\" href=\"a.xhtml\"/></manifest><spine><itemref idref=\"a\"/></spine>"
                "</package>");
    unknown.add("a.xhtml", xhtml({"Text."}));
    EXPECT_EQ(failure(unknown.build()), Kind::noReadableText);
}

// A package nested past the parser's depth limit is malformed from there on: what came before still counts.
TEST(EPUBReaderTests, APackageNestedTooDeeplyIsReadUpToTheDepthLimit) {
    std::string deep;
    for (int i = 0; i < 100'000; ++i)
        deep += "<x>";
    ZIPWriter zip;
    zip.add("META-INF/container.xml", containerXML("content.opf"));
    // The order matters: manifest and spine come before the deep nesting, so they are already
    // known when the parser stops, while the title lies beyond that point and is lost. With the
    // metadata first, the chapter could not be found.
    zip.add("content.opf", package("<manifest><item id=\"a\" href=\"a.xhtml\"/></manifest>"
                                   "<spine><itemref idref=\"a\"/></spine><metadata>" +
                                   deep + "<dc:title>Too deep</dc:title>"));
    zip.add("a.xhtml", xhtml({"Text."}));
    auto book = EPUBReader::read(zip.build());
    EXPECT_EQ(book.title, std::nullopt);
    EXPECT_EQ(book.text, "Text.");
}

// Paragraphs of a plain text: runs of lines between blank lines, white space collapsed.
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    std::string current;
    // Drops a paragraph that collapses to nothing, so several blank lines in a row don't produce
    // empty entries.
    auto flush = [&] {
        auto collapsed = text::collapsingWhitespace(current);
        if (!collapsed.empty()) out.push_back(collapsed);
        current.clear();
    };
    while (std::getline(lines, line)) {
        if (text::trimmingWhitespaceAndNewlines(line).empty()) {
            flush();
        } else {
            // getline strips the line break; putting one back keeps the last word of a line apart
            // from the first word of the next.
            current += line + "\n";
        }
    }
    // The last paragraph may have no blank line after it.
    flush();
    return out;
}

// Works character by character on the input, so the "&" of an entity just written isn't escaped
// again. Quotes stay as they are, which is fine for element content but not for attribute values.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A public-domain book that Debian ships (golang-github-pierrec-lz4-dev's test data): The Adventures of
// Sherlock Holmes, Project Gutenberg's text, made into an EPUB of many chapters and read back whole.
TEST(EPUBReaderTests, ReadsARealBookBackWhole) {
    const std::filesystem::path source = "/usr/share/gocode/src/github.com/pierrec/lz4/testdata/pg1661.txt";
    std::ifstream file(source, std::ios::binary);
    ASSERT_TRUE(file) << source << " is missing: install golang-github-pierrec-lz4-dev";
    std::string book((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A chapter that isn't valid UTF-8 would be read as Latin-1, and the comparison at the end
    // could not hold.
    ASSERT_TRUE(text::isValidUTF8(book));
    auto all = paragraphs(book);
    // Guards against a truncated file or a failed split that would let the test pass on next to
    // nothing.
    ASSERT_GT(all.size(), 2000u);

    std::vector<EPUBChapter> chapters;
    // Puts 60 paragraphs into each chapter, with the rest in the last: 2,001 paragraphs would make
    // 33 full chapters and one of 21.
    for (std::size_t first = 0; first < all.size(); first += 60) {
        std::vector<std::string> some;
        for (auto i = first; i < std::min(all.size(), first + 60); ++i) some.push_back(escaped(all[i]));
        auto n = std::to_string(chapters.size() + 1);
        // The manifest's href has the space percent-encoded, while the archive path has it plain,
        // so the reader must decode one to find the other.
        chapters.push_back({"../Text/chapter%20" + n + ".xhtml", "OEBPS/Text/chapter " + n + ".xhtml", xhtml(some)});
    }
    auto data = epub("OEBPS/Package/content.opf", chapters, "The Adventures of Sherlock Holmes",
                     "Arthur Conan Doyle");
    // The hrefs climb from OEBPS/Package to OEBPS/Text.
    auto read = EPUBReader::read(data);
    EXPECT_EQ(read.title, "The Adventures of Sherlock Holmes");
    EXPECT_EQ(read.author, "Arthur Conan Doyle");
    std::string expected;
    // Chapters are joined by the same blank line as paragraphs, so the chapter boundaries leave no
    // mark in the text.
    for (const auto& p : all) expected += (expected.empty() ? "" : "\n\n") + p;
    EXPECT_EQ(read.text.size(), expected.size());
    // A plain boolean check keeps a mismatch from printing the whole book twice; the size check
    // before it gives a first hint.
    EXPECT_TRUE(read.text == expected);
}

} // namespace
} // namespace quillmere
