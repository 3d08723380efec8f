/*
 * Builds small directory trees that stand for mounted volumes and checks which reader databases
 * EReaderDiscovery finds in them. The fixture's volume() creates the files under a private
 * temporary directory, and each test passes some of the resulting paths to sources() and compares
 * locations, device names and order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "QuillmereCore/EReaderDiscovery.hpp"
#include "QuillmereCore/FileSystem.hpp"

namespace fs = std::filesystem;
using quillmere::EReaderDiscovery;
namespace qfs = quillmere::filesystem;

namespace {

class EReaderDiscoveryTest : public ::testing::Test {
  protected:
    // root must stay declared before cleanup, which is initialised from it.
    fs::path root = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup{root};

    fs::path volume(const std::string& name, const std::vector<std::string>& files) {
        fs::path base = root / name;
        fs::create_directories(base);
        for (const auto& file : files) {
            fs::create_directories((base / file).parent_path());
            // The content is no real database, so discovery can only go by path and readability.
            std::ofstream(base / file) << "db";
        }
        return base;
    }
};

} // namespace

TEST_F(EReaderDiscoveryTest, FindsKnownDatabasesVolumeByVolumeInTableOrder) {
    fs::path both = volume("Both", {"system/config/books.db", "system/vocabulary/vocab.db"});
    fs::path kobo = volume("KOBOeReader", {".kobo/KoboReader.sqlite"});
    // The file name is right but the folder isn't, so this volume yields nothing.
    fs::path none = volume("USB", {"documents/vocab.db"});
    auto sources = EReaderDiscovery::sources({none, kobo, both});
    std::vector<EReaderDiscovery::Source> expected{
        {kobo / ".kobo/KoboReader.sqlite", "Kobo"},
        {both / "system/vocabulary/vocab.db", "Kindle"},
        {both / "system/config/books.db", "PocketBook"},
    };
    EXPECT_EQ(sources, expected);
    EXPECT_EQ(sources[0].id(), (kobo / ".kobo/KoboReader.sqlite").string());
    EXPECT_TRUE(EReaderDiscovery::sources({}).empty());
    EXPECT_TRUE(EReaderDiscovery::sources({none, root / "absent"}).empty());
}

TEST_F(EReaderDiscoveryTest, OneFileReachedTwoWaysIsFoundOnceWhereFirstSeen) {
    fs::path kindle = volume("Kindle", {"system/vocabulary/vocab.db"});
    fs::path dotted = kindle / ".";
    fs::path detour = root / "Kindle" / ".." / "Kindle";
    auto sources = EReaderDiscovery::sources({dotted, kindle, detour, kindle});
    // Stops the test here, since the next lines index the first element.
    ASSERT_EQ(sources.size(), 1u);
    // The location is kept as built, not standardised.
    EXPECT_EQ(sources[0].url, dotted / "system/vocabulary/vocab.db");
    EXPECT_EQ(sources[0].deviceName, "Kindle");
}

TEST_F(EReaderDiscoveryTest, UnreadableDatabaseIsLeftOut) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
    fs::path kindle = volume("Kindle", {"system/vocabulary/vocab.db"});
    // Removing the file afterwards still works, because deletion depends on the directory's
    // permissions.
    fs::permissions(kindle / "system/vocabulary/vocab.db", fs::perms::none);
    EXPECT_TRUE(EReaderDiscovery::sources({kindle}).empty());
}
