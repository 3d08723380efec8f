#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <system_error>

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
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(qfs::temporaryDirectory(), dir);
}

TEST(FileSystem, UUIDsAreUpperCaseAndFresh) {
    auto a = qfs::makeUUID();
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], '-') << a;
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
    EXPECT_EQ(a[14], '4') << a;
    EXPECT_NE(a, qfs::makeUUID());
}

TEST(FileSystem, PrivateCopyIsExclusiveAndOwnerOnly) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);
    fs::path source = folder / "source.bin";
    std::ofstream(source) << "hello";
    auto name = "copy-" + qfs::makeUUID();
    fs::path copy = qfs::copyToPrivateFile(source, name);
    qfs::RemoveOnExit copyCleanup(copy);
    EXPECT_EQ(qfs::readRegularFile(copy, 100), "hello");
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
        qfs::openRegularFile(fifo);
        FAIL() << "a FIFO was opened";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EINVAL);
    }
    EXPECT_THROW(qfs::openRegularFile(folder), std::system_error);
    EXPECT_THROW(qfs::openRegularFile(folder / "missing"), std::system_error);
    EXPECT_THROW(qfs::copyToPrivateFile("/dev/zero", "zero-" + qfs::makeUUID()), std::system_error);
}

TEST(FileSystem, AtomicWriteReplacesWithMode) {
    fs::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup(folder);
    fs::path target = folder / "out.txt";
    qfs::writeAtomically(target, "one", 0600);
    qfs::writeAtomically(target, "two", 0640);
    EXPECT_EQ(qfs::readRegularFile(target, 10), "two");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}
