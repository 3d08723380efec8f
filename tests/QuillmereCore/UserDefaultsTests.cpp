/*
 * Tests a string store kept in a JSON file, working on real files in a directory made for each
 * test. Most tests write through one UserDefaults object, then look at the file itself or read the
 * value back. They cover private permissions, damaged content, paths that aren't regular files,
 * writes from several threads, and the choice of the standard location from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/UserDefaults.hpp"

using quillmere::UserDefaults;
namespace fs = std::filesystem;
namespace qfs = quillmere::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so no test sees another's file. Members
// initialize in order of declaration, so folder must come before the two that use it. The config
// directories don't exist until something creates them.
struct UserDefaultsFixture : ::testing::Test {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup{folder};
    fs::path file = folder / "config" / "quillmere" / "defaults.json";

    void writeFile(const std::string& bytes) {
        fs::create_directories(file.parent_path());
        // The unnamed stream closes at the end of this statement, so the bytes are written out
        // before a test opens the file.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits, leaving a value that compares with 0600.
        return st.st_mode & 0777;
    }
};

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnvironment {
    std::string name;
    std::optional<std::string> old;
    // A null value removes the variable, which is a different case from setting it to "".
    ScopedEnvironment(std::string n, const char* value)
        : name(std::move(n)) {
        // Copied at once, because a later setenv may invalidate the pointer from getenv.
        if (const char* current = std::getenv(name.c_str())) old = current;
        value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
    }
    ~ScopedEnvironment() { old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str()); }
};

} // namespace

TEST_F(UserDefaultsFixture, TextsPersistInAPrivateFile) {
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.string("install.identifier"), std::nullopt);
    defaults.set("first", "install.identifier");
    defaults.set("other", "another.key");
    defaults.set("second \"quoted\"\n", "install.identifier");

    // A second object on the same path shows that the values reached the disk.
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.string("install.identifier"), "second \"quoted\"\n");
    EXPECT_EQ(reopened.string("another.key"), "other");
    EXPECT_EQ(reopened.string("missing"), std::nullopt);

    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "a temporary file was left beside the defaults";
}

TEST_F(UserDefaultsFixture, ADamagedFileReadsAsEmptyAndIsMendedByTheNextWrite) {
    // Each round overwrites the file mended by the one before. The last input is valid JSON, but
    // its value is a number, which reads as absent.
    for (std::string bytes : {"{not json", "[\"a\"]", "", "\xFF\xFE", "{\"install.identifier\":42}"}) {
        SCOPED_TRACE(bytes);
        writeFile(bytes);
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.string("install.identifier"), std::nullopt);
        defaults.set("mended", "install.identifier");
        EXPECT_EQ(defaults.string("install.identifier"), "mended");
    }
}

TEST_F(UserDefaultsFixture, KeepsValuesItDoesNotKnow) {
    writeFile(R"({"count":3,"install.identifier":"old"})");
    UserDefaults defaults(file);
    defaults.set("new", "install.identifier");
    std::string stored = qfs::readRegularFile(file, 1000);
    // The search text has no space after the colon, so it also relies on compact output.
    EXPECT_NE(stored.find("\"count\":3"), std::string::npos) << stored;
    EXPECT_EQ(defaults.string("install.identifier"), "new");
}

TEST_F(UserDefaultsFixture, AnUnreadableFileIsNeitherReadNorOverwritten) {
    // A folder and a FIFO where the file should be: neither is read (nor waited on), neither is replaced.
    fs::create_directories(file);
    UserDefaults inFolder(file);
    EXPECT_EQ(inFolder.string("install.identifier"), std::nullopt);
    inFolder.set("value", "install.identifier");
    EXPECT_TRUE(fs::is_directory(file));

    fs::path fifo = folder / "fifo.json";
    // Opening a FIFO for reading normally waits for a writer, so a store that tried it would hang
    // this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UserDefaults inFifo(fifo);
    EXPECT_EQ(inFifo.string("install.identifier"), std::nullopt);
    inFifo.set("value", "install.identifier");
    EXPECT_TRUE(fs::is_fifo(fifo));

    UserDefaults nowhere{fs::path()};
    nowhere.set("value", "install.identifier");
    EXPECT_EQ(nowhere.string("install.identifier"), std::nullopt);
}

TEST_F(UserDefaultsFixture, ConcurrentWritesAreAllKept) {
    UserDefaults defaults(file);
    auto named = [](char prefix, int i) { return std::string(1, prefix).append(std::to_string(i)); };
    std::vector<std::thread> threads;
    // Each thread takes its own copy of i, since the loop changes the variable while threads run.
    // Every thread writes a different key, so a write based on stale content would lose another
    // thread's key.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { defaults.set(named('v', i), named('k', i)); });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(defaults.string(named('k', i)), named('v', i));
}

TEST(UserDefaults, StandardFileFollowsTheBaseDirectoryRules) {
    ScopedEnvironment home("HOME", "/home/reader");
    {
        ScopedEnvironment config("XDG_CONFIG_HOME", "/custom/config");
        EXPECT_EQ(UserDefaults::standardFile(), "/custom/config/quillmere/defaults.json");
    }
    // Unset, empty and relative values all fall back to .config under HOME. The cast gives the
    // list one element type, which a bare nullptr would prevent.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnvironment config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(UserDefaults::standardFile(), "/home/reader/.config/quillmere/defaults.json");
    }
}
