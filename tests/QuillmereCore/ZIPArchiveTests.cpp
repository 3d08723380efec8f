/*
 * Checks ZIPArchive, which opens an archive from bytes in memory and hands out entries by name.
 * ZIPWriter builds the inputs, and set16 and set32 then overwrite single header fields at the
 * offsets the writer noted during its last build. Two kinds of failure are kept apart: fromData
 * refuses an archive whose end record or directory cannot be used, while data gives nullopt for a
 * single bad entry and leaves the rest readable. The last tests cover the size caps.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/ZIPArchive.hpp"
#include "tests/QuillmereCore/ZIPFixtures.hpp"

namespace quillmere {
namespace {

using fixtures::deflated;
using fixtures::ZIPEntrySpec;
using fixtures::ZIPWriter;

// Overwrites two bytes in place, low byte first as ZIP stores them: 0x1234 becomes 34 12. The
// caller must keep at + 1 inside the string.
void set16(std::string& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8 & 0xFF);
}

// The low half goes first, so 0x12345678 is written as 78 56 34 12.
void set32(std::string& bytes, std::size_t at, std::uint32_t value) {
    set16(bytes, at, value & 0xFFFF);
    set16(bytes, at + 2, value >> 16);
}

// Gives the same text for the same size, so a test can compare against a second call. The running
// length in each round keeps the text compressible without making it one exact repeat.
std::string text(std::size_t size) {
    std::string out;
    while (out.size() < size) out += "It was the best of times, it was the worst of times; " + std::to_string(out.size());
    out.resize(size);
    return out;
}

TEST(ZIPArchiveTests, ReadsStoredDeflatedAndDescribedEntriesInDirectoryOrder) {
    ZIPWriter zip;
    zip.add("mimetype", "application/epub+zip", 0);
    zip.add("OEBPS/Text/chapter one.xhtml", text(10'000));
    zip.add("empty", "", 0);
    zip.add("folder/", "", 0);
    // With a data descriptor the local header holds zeros for the sizes and the checksum, so the
    // reader has to take the sizes from the central directory.
    zip.entries.push_back({.name = "described", .content = text(3000), .dataDescriptor = true});
    auto archive = ZIPArchive::fromData(zip.build());
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->paths,
              (std::vector<std::string>{"mimetype", "OEBPS/Text/chapter one.xhtml", "empty", "described"}));
    EXPECT_EQ(archive->data("mimetype"), "application/epub+zip");
    EXPECT_EQ(archive->data("OEBPS/Text/chapter one.xhtml"), text(10'000));
    // An empty file is an empty string, distinct from the nullopt of a folder or an unknown name.
    EXPECT_EQ(archive->data("empty"), "");
    EXPECT_EQ(archive->data("described"), text(3000));
    EXPECT_EQ(archive->data("folder/"), std::nullopt);
    EXPECT_EQ(archive->data("unknown"), std::nullopt);
    auto entry = archive->entries.at("OEBPS/Text/chapter one.xhtml");
    EXPECT_EQ(entry.compressionMethod, 8);
    EXPECT_EQ(entry.uncompressedSize, 10'000);
    // The entry follows "mimetype", which takes a 30-byte local header, 8 bytes of name and 20
    // bytes of data, so it starts at 58.
    EXPECT_EQ(entry.localHeaderOffset, 20 + 30 + 8);
}

TEST(ZIPArchiveTests, RefusesWhatIsNotAReadableArchive) {
    ZIPWriter one;
    one.add("a.txt", "alpha");
    std::string good = one.build();
    // The untouched archive opens, so the refusals below that start from it come from the change
    // made to it.
    ASSERT_TRUE(ZIPArchive::fromData(good));

    auto withCount = [&](std::uint16_t count) {
        ZIPWriter zip = one;
        zip.entryCount = count;
        return zip.build();
    };
    auto withDirectoryOffset = [&](std::uint32_t offset) {
        // endOffset was filled in by the build above; the directory's offset is stored 16 bytes
        // into the end record.
        std::string bytes = good;
        set32(bytes, one.endOffset + 16, offset);
        return bytes;
    };
    auto truncatedName = [&] {
        ZIPWriter zip = one;
        zip.add("b.txt", "beta");
        std::string bytes = zip.build();
        // The name length is 28 bytes into a central header. Although the first entry is intact,
        // the whole archive is refused.
        set16(bytes, zip.centralOffsets[1] + 28, 0xFFFF); // the second name runs past the end
        return bytes;
    };
    auto farComment = [&] {
        ZIPWriter zip = one;
        // 65535 is the most the 16-bit comment length can state, so one more byte behind it puts
        // the record out of reach.
        zip.comment = std::string(65535, 'c');
        return zip.build() + "x"; // the end record now lies one byte too far from the end
    };
    auto only = [](std::vector<ZIPEntrySpec> entries) {
        ZIPWriter zip;
        zip.entries = std::move(entries);
        return zip.build();
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // With no comment the end record is the last 22 bytes, so 21 bytes cannot hold one and cutting
    // 22 removes it. Offset 0 leads to a local header, whose signature is not that of a directory
    // entry. The archives with only folders or only unreadable names are well built, but nothing
    // in them can be listed.
    std::vector<Case> cases{
        {"empty", ""},
        {"21 bytes", good.substr(good.size() - 21)},
        {"no end record", good.substr(0, good.size() - 22)},
        {"an entry count of 0", withCount(0)},
        {"the directory offset at the end", withDirectoryOffset(std::uint32_t(good.size()))},
        {"the directory offset past the end", withDirectoryOffset(0xFFFFFFFF)},
        {"the directory offset at a local header", withDirectoryOffset(0)},
        {"a name running past the end", truncatedName()},
        {"an end record too far from the end", farComment()},
        {"folders only", only({{.name = "a/", .method = 0}, {.name = "a/b/", .method = 0}})},
        {"names that are not UTF-8", only({{.name = "caf\xE9.txt", .content = "x"}})},
        {"text", std::string(5000, 'z')},
    };
    for (const auto& c : cases) EXPECT_FALSE(ZIPArchive::fromData(c.bytes)) << c.name;
}

TEST(ZIPArchiveTests, FindsTheEndRecordNearestTheEndBehindTheLongestComment) {
    // This is the farthest from the end that the record can lie and still be found.
    ZIPWriter zip;
    zip.add("a.txt", "alpha");
    zip.comment = std::string(65535, 'c');
    auto archive = ZIPArchive::fromData(zip.build());
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->data("a.txt"), "alpha");

    // A signature inside the comment is taken, even when its record is nonsense.
    zip.comment = std::string("PK\x05\x06", 4) + std::string(18, '\0') + "trailing words";
    EXPECT_FALSE(ZIPArchive::fromData(zip.build()));
}

TEST(ZIPArchiveTests, WalksTheDirectoryUntilAnotherSignature) {
    ZIPWriter zip;
    zip.add("a.txt", "alpha").add("b.txt", "beta").add("c.txt", "gamma");
    zip.entryCount = 1; // the count does not bound the walk
    std::string bytes = zip.build();
    EXPECT_EQ(ZIPArchive::fromData(bytes)->paths.size(), 3u);

    // Replaces the second header's signature. The walk ends there and keeps what it has, so
    // "c.txt" is not reached either.
    set32(bytes, zip.centralOffsets[1], 0x12345678);
    auto archive = ZIPArchive::fromData(bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->paths, std::vector<std::string>{"a.txt"});
}

TEST(ZIPArchiveTests, SkipsNamesThatAreNotUTF8AndKeepsTheLaterOfEqualNames) {
    ZIPWriter zip;
    zip.add("caf\xE9.txt", "latin-1 name").add("same", "first").add("other", "o").add("same", "second", 0);
    // Canonically equal names are one entry: the NFD name is found by its NFC form.
    zip.add("Cafe\xCC\x81.xhtml", "decomposed").add("Caf\xC3\xA9.xhtml", "composed");
    auto archive = ZIPArchive::fromData(zip.build());
    ASSERT_TRUE(archive);
    // paths lists each readable directory entry, repeats and both spellings included, while the
    // map below has one entry for each distinct name: "same", "other" and the accented one.
    EXPECT_EQ(archive->paths, (std::vector<std::string>{"same", "other", "same", "Cafe\xCC\x81.xhtml",
                                                        "Caf\xC3\xA9.xhtml"}));
    EXPECT_EQ(archive->entries.size(), 3u);
    EXPECT_EQ(archive->data("same"), "second");
    EXPECT_EQ(archive->data("Caf\xC3\xA9.xhtml"), "composed");
    EXPECT_EQ(archive->data("Cafe\xCC\x81.xhtml"), "composed");

    ZIPWriter mac;
    mac.add("Chapitre e\xCC\x81te\xCC\x81.xhtml", "summer");
    archive = ZIPArchive::fromData(mac.build());
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->data("Chapitre \xC3\xA9t\xC3\xA9.xhtml"), "summer");
    // Only the key is normalised; the entry keeps its name as the archive spells it.
    EXPECT_EQ(archive->entries.begin()->second.path, "Chapitre e\xCC\x81te\xCC\x81.xhtml");
}

TEST(ZIPArchiveTests, NamesThatClimbOrAreAbsoluteAreOnlyKeys) {
    ZIPWriter zip;
    zip.add("../../etc/passwd", "one").add("/etc/shadow", "two").add("..\\..\\boot.ini", "three");
    auto archive = ZIPArchive::fromData(zip.build());
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->data("../../etc/passwd"), "one");
    EXPECT_EQ(archive->data("/etc/shadow"), "two");
    EXPECT_EQ(archive->data("..\\..\\boot.ini"), "three");
    // Names are compared as they stand and never resolved as paths, so leaving out the leading
    // parts finds nothing.
    EXPECT_EQ(archive->data("etc/passwd"), std::nullopt);
}

TEST(ZIPArchiveTests, ReadsDataAfterTheLocalHeadersOwnNameAndExtraField) {
    ZIPWriter zip;
    // The two extra fields differ in length on purpose. Using the central header's 4 instead of
    // the local header's 9 would start the data 5 bytes too early.
    zip.entries.push_back({.name = "a.txt", .content = "stored bytes", .method = 0, .localExtra = std::string(9, 'L'),
                           .centralExtra = std::string(4, 'C')});
    zip.entries.push_back({.name = "b.txt", .content = text(500), .localExtra = std::string(3, 'L')});
    auto archive = ZIPArchive::fromData(zip.build());
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->data("a.txt"), "stored bytes");
    EXPECT_EQ(archive->data("b.txt"), text(500));
}

TEST(ZIPArchiveTests, YieldsNothingForADamagedOrLyingEntry) {
    std::string content = text(20'000);
    // The intact stream, from which the truncated and the damaged payloads are cut.
    std::string stream = deflated(content);
    struct Case {
        const char* name;
        ZIPEntrySpec entry;
        std::optional<std::string> expected;
    };
    // The declared size limits the output: 100 gives the first 100 bytes, and 30,000 still gives
    // all 20,000. DEFLATE cannot expand beyond about 1032 to 1, so a size above that is refused. A
    // stream that breaks midway gives nothing, not its first half. 0x07 marks a last block of the
    // reserved type 3, and 03 00 is a valid stream that ends without output although one byte was
    // declared.
    std::vector<Case> cases{
        {"method 12", {.name = "e", .content = "bzip2?", .method = 12}, std::nullopt},
        {"declared size 0", {.name = "e", .content = content, .declaredSize = 0}, ""},
        {"declared size too small", {.name = "e", .content = content, .declaredSize = 100}, content.substr(0, 100)},
        {"declared size larger but possible", {.name = "e", .content = content, .declaredSize = 30'000}, content},
        {"declared size larger than DEFLATE allows",
         {.name = "e", .content = content, .declaredSize = std::uint32_t(stream.size() * 1032 + 2000)},
         std::nullopt},
        {"ZIP64 marker sizes", {.name = "e", .content = content, .declaredSize = 0xFFFFFFFF,
                                .declaredCompressedSize = 0xFFFFFFFF}, std::nullopt},
        {"compressed size past the end", {.name = "e", .content = "abc", .method = 0,
                                          .declaredCompressedSize = 1000}, std::nullopt},
        {"stream truncated after some output",
         {.name = "e", .content = content, .payload = stream.substr(0, stream.size() / 2)}, std::nullopt},
        {"stream damaged after some output",
         {.name = "e", .content = content, .payload = stream.substr(0, stream.size() / 2) + std::string(64, '\xFF')},
         std::nullopt},
        {"invalid block type", {.name = "e", .content = "x", .payload = std::string("\x07\x00\x00", 3)}, std::nullopt},
        {"empty stream", {.name = "e", .content = "x", .payload = std::string("\x03\x00", 2)}, std::nullopt},
    };
    for (auto& c : cases) {
        ZIPWriter zip;
        zip.entries.push_back(c.entry);
        auto archive = ZIPArchive::fromData(zip.build());
        // The archive has to open even so, because a bad entry shows only when its data is asked
        // for.
        ASSERT_TRUE(archive) << c.name;
        EXPECT_EQ(archive->data("e"), c.expected) << c.name;
    }

    ZIPWriter misplaced;
    misplaced.add("a", "alpha", 0).add("b", "beta", 0);
    std::string bytes = misplaced.build();
    // The local header's offset is 42 bytes into a central header. No local signature starts at
    // byte 1.
    set32(bytes, misplaced.centralOffsets[1] + 42, 1); // points inside the first local header
    // Only 10 bytes are left there, too few for a 30-byte local header.
    set32(bytes, misplaced.centralOffsets[0] + 42, std::uint32_t(bytes.size() - 10));
    auto archive = ZIPArchive::fromData(bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->data("a"), std::nullopt);
    EXPECT_EQ(archive->data("b"), std::nullopt);
}

TEST(ZIPArchiveTests, ReadsAnEntryOfExactlyTheCapAndRefusesAnyLarger) {
    // One compressed run of zeros, exactly as long as the cap once inflated, serves three of the
    // entries.
    static const std::string zeros = deflated(std::string(std::size_t(ZIPArchive::maximumEntrySize), '\0'), 1);
    ZIPWriter zip;
    // The payload replaces the content, so the size has to be declared by hand; it would otherwise
    // be written as 0.
    zip.entries.push_back({.name = "cap", .content = "", .declaredSize = std::uint32_t(ZIPArchive::maximumEntrySize),
                           .payload = zeros});
    // The same stream declared one byte larger is refused, so the declared size counts here and
    // not only the real output.
    zip.entries.push_back({.name = "bomb", .content = "", .declaredSize = std::uint32_t(ZIPArchive::maximumEntrySize + 1),
                           .payload = zeros});
    // The declared size of this one is 0, as its content is empty, so the refusal has to come from
    // the stored length.
    zip.entries.push_back({.name = "stored", .content = "", .method = 0,
                           .payload = std::string(std::size_t(ZIPArchive::maximumEntrySize) + 1, 's')});
    // A small declared size cuts a bomb short instead of inflating it.
    zip.entries.push_back({.name = "liar", .content = "", .declaredSize = 10, .payload = zeros});
    auto archive = ZIPArchive::fromData(zip.build());
    ASSERT_TRUE(archive);
    auto cap = archive->data("cap");
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->size(), std::size_t(ZIPArchive::maximumEntrySize));
    static const std::string zeroMegabyte(1 << 20, '\0');
    // Comparing by the mebibyte names the failing offset without printing the whole entry. It
    // needs a cap that is a whole number of mebibytes, since a shorter last piece would not
    // compare equal.
    for (std::size_t at = 0; at < cap->size(); at += zeroMegabyte.size())
        ASSERT_EQ(cap->compare(at, zeroMegabyte.size(), zeroMegabyte), 0) << at;
    EXPECT_EQ(archive->data("bomb"), std::nullopt);
    EXPECT_EQ(archive->data("stored"), std::nullopt);
    EXPECT_EQ(archive->data("liar"), std::string(10, '\0'));
}

TEST(ZIPArchiveTests, RefusesAnArchiveLargerThanTheCap) {
    ZIPWriter zip;
    zip.add("a.txt", "alpha");
    std::string bytes = zip.build();
    // The same archive behind a run of padding, its offsets moved along.
    auto padded = [&](std::size_t padding) {
        std::string moved = bytes;
        // The only entry started at 0, so its new offset is the padding itself.
        set32(moved, zip.centralOffsets[0] + 42, std::uint32_t(padding));
        // The directory moves by the same amount, and the end record has to say so or the archive
        // would be refused for a wrong offset.
        set32(moved, zip.endOffset + 16, std::uint32_t(zip.centralOffsets[0] + padding));
        std::string out;
        out.reserve(padding + moved.size());
        out.append(padding, '\0');
        out += moved;
        return out;
    };
    // Shows that padding alone does no harm, so the refusal below is due to size.
    auto small = ZIPArchive::fromData(padded(1000));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->data("a.txt"), "alpha");
    // Padding and archive together come to exactly one byte more than the cap.
    EXPECT_FALSE(ZIPArchive::fromData(padded(ZIPArchive::maximumArchiveSize + 1 - bytes.size())));
}

} // namespace
} // namespace quillmere
