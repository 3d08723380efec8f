/*
 * Checks how the resource bundle is found, how text is read from it, and that the word tables
 * built on it load. The lookup and reading tests work on scratch folders from FixtureBundle and
 * pass the paths in, so the result doesn't depend on the environment or on where the test program
 * sits. The last two go through the shared tables and need the real bundle to lie where
 * CoreResources::bundle() finds it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FixtureBundle.hpp"
#include "QuillmereCore/LiteraryCommon.hpp"
#include "QuillmereCore/LiteraryFrequency.hpp"
#include "QuillmereCore/ModernFrequency.hpp"
#include "QuillmereCore/WordRarity.hpp"

namespace fs = std::filesystem;
using quillmere::CoreResources;

namespace {

// Creates an empty folder with the bundle's name. That is enough for locate, which accepts it
// without any file inside.
fs::path makeBundleIn(const fs::path& folder) {
    fs::path bundle = folder / std::string(CoreResources::bundleName);
    fs::create_directories(bundle);
    return bundle;
}

} // namespace

// Bundles are created from the lowest priority to the highest: the share folder, the program's own
// folder, then the folder named by the variable. Each new one must win while the earlier ones
// still exist, so creating them in another order would prove less.
TEST(CoreResources, LocatesTheBundleInOrder) {
    FixtureBundle scratch;
    const fs::path root = scratch.root();
    const fs::path executable = root / "prefix" / "bin" / "program";
    fs::create_directories(executable.parent_path());
    const fs::path variableFolder = root / "resources";
    fs::create_directories(variableFolder);

    // Nothing anywhere.
    EXPECT_EQ(CoreResources::locate(variableFolder.string(), executable), std::nullopt);

    const fs::path shared = makeBundleIn(root / "prefix" / "share" / "quillmere");
    EXPECT_EQ(CoreResources::locate(std::nullopt, executable), shared);

    const fs::path beside = makeBundleIn(executable.parent_path());
    EXPECT_EQ(CoreResources::locate(std::nullopt, executable), beside);
    // A variable naming a folder without the bundle is passed over.
    EXPECT_EQ(CoreResources::locate(variableFolder.string(), executable), beside);
    EXPECT_EQ(CoreResources::locate(std::string(), executable), beside);

    const fs::path fromVariable = makeBundleIn(variableFolder);
    EXPECT_EQ(CoreResources::locate(variableFolder.string(), executable), fromVariable);
    // The variable may also name the bundle itself.
    EXPECT_EQ(CoreResources::locate(fromVariable.string(), executable), fromVariable);
    EXPECT_EQ(CoreResources::locate(fromVariable.string() + "/", executable), fromVariable);
    // With neither a variable nor an executable path there is nowhere to search, although three
    // bundles now exist on disk.
    EXPECT_EQ(CoreResources::locate(std::nullopt, std::nullopt), std::nullopt);
}

TEST(CoreResources, ReadsOnlyPresentValidText) {
    // The byte C3 opens a two-byte UTF-8 sequence whose second byte is absent, so the whole file
    // is refused instead of being returned in part.
    FixtureBundle bundle({{"good.txt", "one\ntwo\n"}, {"bad.txt", std::string("caf\xC3", 4)}});
    // A directory whose name matches the requested file must read as absent.
    fs::create_directories(bundle.folder() / "folder.txt");

    EXPECT_EQ(CoreResources::text("good", "txt", bundle.bundle()), "one\ntwo\n");
    EXPECT_EQ(CoreResources::text("missing", "txt", bundle.bundle()), std::nullopt);
    EXPECT_EQ(CoreResources::text("bad", "txt", bundle.bundle()), std::nullopt);
    EXPECT_EQ(CoreResources::text("folder", "txt", bundle.bundle()), std::nullopt);
    EXPECT_EQ(CoreResources::text("good", "txt", std::nullopt), std::nullopt);
    EXPECT_EQ(CoreResources::path("good", "txt", bundle.bundle()), bundle.folder() / "good.txt");
}

// The bundle that the build puts beside this test program.
TEST(CoreResources, RealBundleLoads) {
    ASSERT_TRUE(CoreResources::bundle().has_value()) << "no resource bundle beside the test program";
    EXPECT_TRUE(CoreResources::path("wordnet", "txt").has_value());

    EXPECT_TRUE(quillmere::ModernFrequency::isLoaded());
    EXPECT_GT(quillmere::ModernFrequency::ranks().size(), 125000u);
    EXPECT_GE(quillmere::WordRarity::shared().ranks.size(), 10000u);
    EXPECT_GE(quillmere::LiteraryFrequency::corpusSize(), 1);
    EXPECT_TRUE(quillmere::LiteraryCommon::isLoaded());
    EXPECT_GT(quillmere::LiteraryCommon::count(), 0);

    EXPECT_LE(quillmere::ModernFrequency::rank("The").value_or(0), 10);
    EXPECT_EQ(quillmere::WordRarity::band("house"), quillmere::WordRarity::Band::everyday);
    EXPECT_EQ(quillmere::WordRarity::band("zyzzyva"), quillmere::WordRarity::Band::uncommon);
    EXPECT_TRUE(quillmere::LiteraryCommon::contains("the"));
}

TEST(CoreResources, TablesLoadOnceAcrossThreads) {
    // Sized before any thread starts, so each thread writes its own element and the vector doesn't
    // reallocate under them.
    std::vector<const quillmere::ModernFrequency::Table*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            quillmere::ModernFrequency::rank("word");
            seen[i] = &quillmere::ModernFrequency::shared();
        });
    for (auto& thread : threads)
        thread.join();
    for (auto* table : seen)
        EXPECT_EQ(table, seen.front());
}
