/*
 * Checks the private-file helpers against the real file system: temporary and cache directories,
 * fresh names, exclusive copies, regular-file reads and atomic writes. Most tests make a new
 * private directory and hand it to a RemoveOnExit before putting anything in it, so the tree goes
 * away even when a failed ASSERT leaves the test early. Modes and stray files are read back with
 * stat, fs::status and directory listings rather than taken from the helpers' word. One test
 * changes the umask, which belongs to the whole process, so it must not run beside threads that
 * create files.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <system_error>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include "QuillmereCore/FileSystem.hpp"

namespace fs = std::filesystem;
namespace qfs = quillmere::filesystem;

TEST(FileSystem, TemporaryDirectoryIsPrivate) {
    fs::path dir = qfs::temporaryDirectory();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 077 covers the group and other bits: 0700 leaves 0, while 0750 would leave 050 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(qfs::temporaryDirectory(), dir);
}

TEST(FileSystem, UUIDsAreUpperCaseAndFresh) {
    auto a = qfs::makeUUID();
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Hyphens at these places give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], '-') << a;
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
    // Index 14 opens the third group, where a UUID carries its version; 4 means a random one.
    EXPECT_EQ(a[14], '4') << a;
    EXPECT_NE(a, qfs::makeUUID());
}

TEST(FileSystem, PrivateCopyIsExclusiveAndOwnerOnly) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);
    fs::path source = folder / "source.bin";
    // The unnamed stream dies at the semicolon, which flushes and closes the file before it is
    // copied.
    std::ofstream(source) << "hello";
    auto name = "copy-" + qfs::makeUUID();
    fs::path copy = qfs::copyToPrivateFile(source, name);
    // The copy is asked for by name alone, not by a path in folder, so it gets a cleanup of its
    // own.
    qfs::RemoveOnExit copyCleanup(copy);
    EXPECT_EQ(qfs::readRegularFile(copy, 100), "hello");
    // The limit cuts the contents instead of failing: 3 of the 5 bytes come back.
    EXPECT_EQ(qfs::readRegularFile(copy, 3), "hel");
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THROW(qfs::copyToPrivateFile(source, name), std::system_error); // never overwrites
}

TEST(FileSystem, RefusesWhatIsNotARegularFile) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);
    fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        // Nothing holds the writing end of the pipe, so a plain blocking open for reading would
        // hang here instead of failing.
        qfs::openRegularFile(fifo);
        FAIL() << "a FIFO was opened";
    } catch (const std::system_error& e) {
        // EINVAL tells a refusal by file type from an ordinary failure to open.
        EXPECT_EQ(e.code().value(), EINVAL);
    }
    EXPECT_THROW(qfs::openRegularFile(folder), std::system_error);
    EXPECT_THROW(qfs::openRegularFile(folder / "missing"), std::system_error);
    // /dev/zero has no end, so it must be refused by type before any copying starts.
    EXPECT_THROW(qfs::copyToPrivateFile("/dev/zero", "zero-" + qfs::makeUUID()), std::system_error);
}

TEST(FileSystem, AtomicWriteReplacesWithMode) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);
    fs::path target = folder / "out.txt";
    qfs::writeAtomically(target, "one", 0600);
    // The file already exists with 0600, so 0640 can come only from the argument.
    qfs::writeAtomically(target, "two", 0640);
    EXPECT_EQ(qfs::readRegularFile(target, 10), "two");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The one entry is the target itself: neither write left a temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A new file the user keeps gets what any program's would: 0666 less the umask.
TEST(FileSystem, AtomicWriteWithoutModeFollowsTheUmask) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);
    // Expected modes are 0666 with the mask's bits cleared: 022 gives 0644, 027 gives 0640 and 002
    // gives 0664.
    const struct {
        mode_t umask;
        fs::perms expected;
    } cases[] = {
        {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
        {027, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {002, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                  fs::perms::others_read},
    };
    for (const auto& c : cases) {
        mode_t previous = ::umask(c.umask);
        // The first pass creates kept.txt and the later ones replace it, so the mode has to be
        // worked out at each write, not copied from the file in place.
        qfs::writeAtomically(folder / "kept.txt", "words");
        ::umask(previous);
        EXPECT_EQ(fs::status(folder / "kept.txt").permissions() & fs::perms::all, c.expected) << c.umask;
    }
}

TEST(FileSystem, AtomicWriteTakesTheLongestLegalName) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);
    // 238 letters and the 17 characters of the ending make 255. A temporary name built by
    // lengthening this one would be too long to create.
    fs::path target = folder / (std::string(255 - 17, 'k') + ".quillmere-import");
    ASSERT_EQ(target.filename().string().size(), 255u);
    qfs::writeAtomically(target, "words");
    EXPECT_EQ(qfs::readRegularFile(target, 10), "words");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // One byte more is a name no file system takes.
    EXPECT_THROW(qfs::writeAtomically(folder / (std::string(256, 'k')), "words"), std::system_error);
    // Still one entry, so the refused write left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(FileSystem, CacheHomeFollowsTheXDGRules) {
    EXPECT_EQ(qfs::cacheHome("/x/cache", "/home/me"), fs::path("/x/cache"));
    // A relative cache path is ignored, just as an empty or missing one is, and the folder falls
    // back to .cache under home.
    EXPECT_EQ(qfs::cacheHome("relative/cache", "/home/me"), fs::path("/home/me/.cache"));
    EXPECT_EQ(qfs::cacheHome("", "/home/me"), fs::path("/home/me/.cache"));
    EXPECT_EQ(qfs::cacheHome(nullptr, "/home/me"), fs::path("/home/me/.cache"));
    // Without a usable HOME the user database says where home is.
    fs::path fromDatabase = qfs::cacheHome(nullptr, "relative");
    EXPECT_TRUE(fromDatabase.empty() || (fromDatabase.is_absolute() && fromDatabase.filename() == ".cache"));
}

TEST(FileSystem, PrivateCacheDirectoryIsOnDiskOwnerOnlyAndSweptOfOldLeftovers) {
    fs::path home = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(home);
    const auto now = std::chrono::system_clock::now();
    auto folder = qfs::preparePrivateCacheDirectory(home / "cache", now);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, home / "cache" / "quillmere" / "tmp");
    // All three levels are checked, since the parents made on the way must be as private as the
    // last folder.
    for (const fs::path& made : {home / "cache", home / "cache" / "quillmere", *folder})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;

    // What a crashed run left: a copy and a folder two days old, and a folder of a run going on now.
    auto age = [](const fs::path& path, std::chrono::hours hours) {
        auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - hours);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        // NOFOLLOW would date a link itself, not its target. A failed ASSERT here leaves the
        // lambda, not the test.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    std::ofstream(*folder / "ereader-old.sqlite") << "old";
    fs::create_directories(*folder / "OLD-FOLDER" / "inner");
    std::ofstream(*folder / "OLD-FOLDER" / "inner" / "kindle-0-1.db") << "old";
    fs::create_directories(*folder / "NEW-FOLDER");
    // Ages are set last because adding an entry to a folder renews that folder's modification
    // time. What lies inside OLD-FOLDER stays new, so the sweep must go by the age of the top
    // entry.
    age(*folder / "ereader-old.sqlite", std::chrono::hours(48));
    age(*folder / "OLD-FOLDER", std::chrono::hours(48));
    age(*folder / "NEW-FOLDER", std::chrono::hours(2));
    // The second call does the sweeping; its limit lies somewhere between 2 and 48 hours.
    ASSERT_EQ(qfs::preparePrivateCacheDirectory(home / "cache", now), folder);
    EXPECT_FALSE(fs::exists(*folder / "ereader-old.sqlite"));
    EXPECT_FALSE(fs::exists(*folder / "OLD-FOLDER"));
    EXPECT_TRUE(fs::exists(*folder / "NEW-FOLDER"));

    // A folder others may read, or a link in its place, is never used.
    fs::permissions(*folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(qfs::preparePrivateCacheDirectory(home / "cache", now).has_value());
    fs::remove_all(*folder);
    fs::create_directories(home / "elsewhere");
    // The link's target is owner-only, so its mode gives no ground for refusal and the link itself
    // must be the reason.
    fs::permissions(home / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(home / "elsewhere", *folder);
    EXPECT_FALSE(qfs::preparePrivateCacheDirectory(home / "cache", now).has_value());
}
