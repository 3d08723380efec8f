#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "StoreFixtures.hpp"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void sql(const fs::path& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A small file system the test owns: tmpfs when this process may mount, else nothing.
struct Mount {
    fs::path path;
    bool mounted = false;
    std::string why;
    Mount(const fs::path& at, const char* options) : path(at) {
        fs::create_directories(path);
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0) {
            mounted = true;
        } else {
            why = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
        }
    }
    void remountReadOnly() { ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr); }
    ~Mount() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
};

class Store : public ::testing::Test {
  protected:
    TemporaryFolder folder;
    QuillmereStore::Locations locations{folder.path / "group" / "Quillmere.store", folder.path / "group" / "default.store"};
    fs::path shared() { return *locations.sharedStoreURL; }
    fs::path old() { return *locations.privateStoreURL; }

    // An older private store with one word, and its companions as asked.
    void makePrivateStore(bool companions) {
        fs::create_directories(old().parent_path());
        {
            auto container = diskContainer(old());
            addWord(container.mainContext(), "adopted");
            container.mainContext().save();
        }
        if (companions) {
            write(old().string() + "-wal", "");
            write(old().string() + "-shm", "");
        } else {
            fs::remove(old().string() + "-wal");
            fs::remove(old().string() + "-shm");
        }
    }
};

} // namespace

TEST_F(Store, SchemaLocationsAndScheduler) {
    const auto& schema = QuillmereStore::schema();
    EXPECT_EQ(&schema, &QuillmereStore::schema());
    EXPECT_EQ(schema.version(), 1);
    std::vector<std::string> names;
    for (const auto* e : schema.entities()) names.push_back(e->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Word", "Sense", "ReadingContext", "Card", "ReviewLog", "Book", "Folder",
                                               "Lookup", "PendingDeletion", "FamilyLink", "PendingSend"}));
    EXPECT_EQ(QuillmereStore::appGroupIdentifier, "group.com.tarrowind.Quillmere");
    EXPECT_EQ(QuillmereStore::appGroupIdentifier.size(), 29u);

    struct Restore {
        std::optional<std::string> home, data;
        Restore() {
            if (const char* h = std::getenv("HOME")) home = h;
            if (const char* d = std::getenv("XDG_DATA_HOME")) data = d;
        }
        ~Restore() {
            home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
            data ? ::setenv("XDG_DATA_HOME", data->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        }
    } restore;
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(QuillmereStore::sharedStoreURL(), fs::path("/data/home/quillmere/Quillmere.store"));
    EXPECT_EQ(QuillmereStore::Locations::standard().privateStoreURL, fs::path("/data/home/quillmere/default.store"));
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(QuillmereStore::sharedStoreURL(), fs::path("/home/someone/.local/share/quillmere/Quillmere.store"));

    auto container = memoryContainer();
    QuillmereStore store(container.mainContext());
    EXPECT_EQ(&store.context(), &container.mainContext());
}

TEST_F(Store, InMemoryTouchesNoFile) {
    makePrivateStore(true);
    auto before = contents(old());
    auto container = QuillmereStore::makeContainer(true, locations);
    EXPECT_FALSE(fs::exists(shared()));
    EXPECT_EQ(contents(old()), before);
}

TEST_F(Store, AdoptsTheMainFileAloneAndRemovesIt) {
    makePrivateStore(false);
    locations.sharedStoreURL = folder.path / "data" / "quillmere" / "Quillmere.store";
    {
        auto container = QuillmereStore::makeContainer(false, locations);
        EXPECT_EQ(container.url(), shared());
        EXPECT_EQ(container.mainContext().fetch<Word>()[0]->normalized(), "adopted");
    }
    EXPECT_FALSE(fs::exists(old()));
    struct stat info {};
    ASSERT_EQ(::stat(shared().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Store, AdoptsAllThreeFilesAndLeavesNothingBehind) {
    makePrivateStore(true);
    auto main = contents(old());
    { auto container = QuillmereStore::makeContainer(false, locations); }
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(old().string() + suffix)) << suffix;
    for (const auto& entry : fs::directory_iterator(shared().parent_path())) {
        EXPECT_EQ(entry.path().string().find(".adopting-"), std::string::npos) << entry.path();
    }
}

TEST_F(Store, AnExistingSharedStoreEndsAdoption) {
    fs::create_directories(shared().parent_path());
    { auto container = diskContainer(shared()); }
    makePrivateStore(true);
    auto container = QuillmereStore::makeContainer(false, locations);
    EXPECT_TRUE(fs::exists(old()));
    EXPECT_TRUE(fs::exists(old().string() + "-wal"));
    EXPECT_EQ(container.mainContext().fetchCount<Word>(), 0);
}

TEST_F(Store, AFailedCopyLeavesNoMainFileAndEveryPrivateFile) {
    makePrivateStore(true);
    // The -shm copy fails: it cannot be read.
    fs::remove(old().string() + "-shm");
    fs::create_directory(old().string() + "-shm");
    EXPECT_THROW(QuillmereStore::makeContainer(false, locations), QuillmereStore::Failure);
    EXPECT_FALSE(fs::exists(shared()));
    EXPECT_FALSE(fs::exists(shared().string() + "-wal"));
    EXPECT_TRUE(fs::exists(old()));
    EXPECT_TRUE(fs::exists(old().string() + "-wal"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(shared().parent_path())) ++entries;
    EXPECT_EQ(entries, 3u); // the private three only
}

TEST_F(Store, ACompanionInTheWayFailsTheAdoption) {
    makePrivateStore(true);
    write(shared().string() + "-wal", "stale");
    try {
        QuillmereStore::makeContainer(false, locations);
        FAIL();
    } catch (const QuillmereStore::Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("Quillmere.store-wal"), std::string::npos) << failure.what();
    }
    EXPECT_FALSE(fs::exists(shared()));
    EXPECT_TRUE(fs::exists(old()));
}

TEST_F(Store, WithoutASharedContainerTheStoreOpensAtThePrivateLocation) {
    makePrivateStore(false);
    QuillmereStore::Locations noShared{std::nullopt, old()};
    auto container = QuillmereStore::makeContainer(false, noShared);
    EXPECT_EQ(container.url(), old());
    EXPECT_EQ(container.mainContext().fetchCount<Word>(), 1);
}

TEST_F(Store, BadFilesAreRefusedAndLeftAsTheyWere) {
    fs::create_directories(shared().parent_path());
    auto expectRefused = [&](const std::string& name, ModelContainer::Failure::Kind kind) {
        auto before = contents(shared());
        try {
            diskContainer(shared());
            ADD_FAILURE() << name << " was opened";
        } catch (const ModelContainer::Failure& failure) {
            EXPECT_EQ(failure.kind, kind) << name << ": " << failure.what();
            EXPECT_NE(std::string(failure.what()).find("Quillmere.store"), std::string::npos) << failure.what();
        }
        EXPECT_EQ(contents(shared()), before) << name;
        EXPECT_FALSE(fs::exists(shared().string() + "-wal")) << name;
        fs::remove(shared());
    };
    write(shared(), "This is a plain text file, not a database at all. It is long enough to have a header of 100 bytes.");
    expectRefused("text", ModelContainer::Failure::Kind::notAStore);
    write(shared(), "tiny");
    expectRefused("tiny", ModelContainer::Failure::Kind::notAStore);

    sql(shared(), "CREATE TABLE notes(text); INSERT INTO notes VALUES ('mine');");
    expectRefused("foreign", ModelContainer::Failure::Kind::notAStore);

    sql(shared(), "CREATE TABLE \"Word\"(pk INTEGER PRIMARY KEY); PRAGMA user_version = 2;");
    expectRefused("newer", ModelContainer::Failure::Kind::newerVersion);

    sql(shared(), "CREATE TABLE \"Word\"(pk INTEGER PRIMARY KEY); PRAGMA user_version = 1;");
    expectRefused("incomplete", ModelContainer::Failure::Kind::notAStore);

    {
        auto container = diskContainer(shared());
        for (int i = 0; i < 100; ++i) addWord(container.mainContext(), "w" + std::to_string(i), 1, 1);
        container.mainContext().save();
    }
    sql(shared(), "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;");
    fs::resize_file(shared(), fs::file_size(shared()) / 2);
    expectRefused("truncated", ModelContainer::Failure::Kind::notAStore);
}

TEST_F(Store, ASecondOpenerOfTheFileIsRefused) {
    fs::create_directories(shared().parent_path());
    auto first = diskContainer(shared());
    try {
        diskContainer(shared());
        FAIL();
    } catch (const ModelContainer::Failure& failure) {
        EXPECT_EQ(failure.kind, ModelContainer::Failure::Kind::locked);
    }
    EXPECT_EQ(first.mainContext().fetchCount<Word>(), 0);
}

TEST_F(Store, AReadOnlyFolderIsAClearError) {
    Mount mount(folder.path / "mnt", "size=1m,mode=0700");
    if (!mount.mounted) GTEST_SKIP() << mount.why;
    fs::path file = mount.path / "Quillmere.store";
    {
        auto container = diskContainer(file);
        addWord(container.mainContext(), "kept");
        container.mainContext().save();
    }
    auto before = contents(file);
    mount.remountReadOnly();
    EXPECT_THROW(diskContainer(file), ModelContainer::Failure);
    EXPECT_THROW(diskContainer(mount.path / "New.store"), ModelContainer::Failure);
    EXPECT_EQ(contents(file), before);
    EXPECT_FALSE(fs::exists(mount.path / "New.store"));
}

TEST_F(Store, AFullDiskFailsTheSaveAndKeepsWhatWasSaved) {
    Mount mount(folder.path / "mnt", "size=256k,mode=0700");
    if (!mount.mounted) GTEST_SKIP() << mount.why;
    fs::path file = mount.path / "Quillmere.store";
    auto container = diskContainer(file);
    auto& context = container.mainContext();
    addWord(context, "first");
    context.save();
    std::string big(8000, 'x');
    for (int i = 0; i < 60; ++i) addWord(context, "big" + std::to_string(i), 0)->setNote(big);
    try {
        context.save();
        FAIL() << "the save fit";
    } catch (const ModelContext::Failure& failure) {
        EXPECT_EQ(failure.kind, ModelContext::Failure::Kind::full) << failure.what();
    }
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(container.newContext()->fetchCount<Word>(), 1);
}

TEST_F(Store, AKilledSaveLosesNothingCommittedBefore) {
    fs::create_directories(shared().parent_path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            auto container = diskContainer(shared());
            auto& context = container.mainContext();
            for (int batch = 0; batch < 5; ++batch) {
                for (int i = 0; i < 20; ++i) addWord(context, "b" + std::to_string(batch) + "-" + std::to_string(i), 1, 1);
                context.save();
            }
            // One large save, killed while it writes.
            for (int i = 0; i < 2000; ++i) addWord(context, "big" + std::to_string(i), 2, 1);
            char saving = 'x';
            if (::write(ready[1], &saving, 1) != 1) ::_exit(3);
            context.save();
            ::_exit(4);
        } catch (...) {
            ::_exit(2);
        }
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    ::usleep(10 * 1000); // well inside the large save
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto container = diskContainer(shared());
    auto& context = container.mainContext();
    auto earlier = context.fetchCount(FetchDescriptor<Word>(Word::Key::normalized < std::string("big")));
    EXPECT_EQ(earlier, 100);
    EXPECT_EQ(context.fetchCount<Word>(), 100); // nothing of the killed save
    EXPECT_EQ(context.fetchCount<Sense>(), 100);
    EXPECT_EQ(context.fetchCount<ReadingContext>(), 100);
    addWord(context, "after");
    context.save();
}
