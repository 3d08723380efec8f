#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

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

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// Whether the main file is shorter than the page count its header gives.
bool isShorterThanItsHeader(const fs::path& path) {
    std::string bytes(100, '\0');
    std::ifstream in(path, std::ios::binary);
    if (!in.read(bytes.data(), 100)) return false;
    std::uint64_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    if (pageSize == 1) pageSize = 65536;
    return fs::file_size(path) < bigEndian32(bytes, 28) * pageSize;
}

// The stored keys, sorted.
std::vector<std::string> storedKeys(ModelContext& context) {
    std::vector<std::string> keys;
    for (auto* word : context.fetch<Word>()) keys.push_back(word->normalized());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// What a crash early in a checkpoint leaves: a large change committed to the log, the log's newest page 1
// copied into the main file, nothing else. Returns the keys of every committed word.
std::vector<std::string> makeStoreCutShortInACheckpoint(const fs::path& store, const fs::path& source) {
    {
        auto container = diskContainer(source);
        for (int i = 0; i < 400; ++i) addWord(container.mainContext(), "word" + std::to_string(i), 2, 1);
        container.mainContext().save();
    }
    { auto container = diskContainer(store); }
    auto keys = storedKeys(diskContainer(source).mainContext());

    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::string copy = "PRAGMA wal_autocheckpoint = 0; ATTACH '" + source.string() + "' AS source; BEGIN;";
    for (const auto* entity : QuillmereStore::schema().entities()) {
        copy += "INSERT INTO main.\"" + entity->name + "\" SELECT * FROM source.\"" + entity->name + "\";";
    }
    copy += "COMMIT; DETACH source;";
    EXPECT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    // The log: a 32-byte header, then frames of a 24-byte header (page number first) and one page.
    auto log = contents(store.string() + "-wal");
    std::size_t pageSize = bigEndian32(log, 8), newestPageOne = 0;
    for (std::size_t at = 32; at + 24 + pageSize <= log.size(); at += 24 + pageSize) {
        if (bigEndian32(log, at) == 1) newestPageOne = at + 24;
    }
    EXPECT_NE(newestPageOne, 0u);
    {
        std::fstream main(store, std::ios::binary | std::ios::in | std::ios::out);
        main.write(log.data() + newestPageOne, static_cast<std::streamsize>(pageSize));
    }
    EXPECT_TRUE(isShorterThanItsHeader(store));
    return keys;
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

TEST_F(Store, AStoreCutShortByACrashInACheckpointOpensWholeFromItsLog) {
    fs::create_directories(shared().parent_path());
    auto keys = makeStoreCutShortInACheckpoint(shared(), folder.path / "source.store");
    {
        auto container = diskContainer(shared());
        auto& context = container.mainContext();
        EXPECT_EQ(storedKeys(context), keys);
        EXPECT_EQ(context.fetchCount<Sense>(), 800);
        EXPECT_EQ(context.fetchCount<Card>(), 800);
        EXPECT_EQ(context.fetchCount<ReadingContext>(), 400);
        addWord(context, "after");
        context.save();
    }
    // Closing folded the log into the main file: it opens alone.
    EXPECT_FALSE(fs::exists(shared().string() + "-wal"));
    EXPECT_FALSE(isShorterThanItsHeader(shared()));
    EXPECT_EQ(diskContainer(shared()).mainContext().fetchCount<Word>(), 401);
}

TEST_F(Store, FilesWithALogThatSQLiteCannotReadAsAStoreAreRefusedUntouched) {
    fs::create_directories(shared().parent_path());
    auto expectRefused = [&](const std::string& name, ModelContainer::Failure::Kind kind) {
        auto main = contents(shared()), log = contents(shared().string() + "-wal");
        ASSERT_GT(log.size(), 32u) << name;
        try {
            diskContainer(shared());
            ADD_FAILURE() << name << " was opened";
        } catch (const ModelContainer::Failure& failure) {
            EXPECT_EQ(failure.kind, kind) << name << ": " << failure.what();
        }
        EXPECT_TRUE(contents(shared()) == main) << name << ": the main file changed";
        EXPECT_TRUE(contents(shared().string() + "-wal") == log) << name << ": the log changed";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(shared().string() + suffix);
    };

    // Cut short, and the log's frames end before the large change's commit: nothing holds the missing pages.
    makeStoreCutShortInACheckpoint(shared(), folder.path / "source.store");
    fs::resize_file(shared().string() + "-wal", 32 + 2 * (24 + 4096));
    expectRefused("cut short", ModelContainer::Failure::Kind::notAStore);

    // Another program's database, its last change still in its log.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(shared().c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE notes(text); INSERT INTO notes VALUES ('mine');",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    expectRefused("foreign", ModelContainer::Failure::Kind::notAStore);
}

// Every entry of a folder, by name, with its bytes.
std::map<std::string, std::string> entries(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out[entry.path().filename().string()] = contents(entry.path());
    return out;
}

std::vector<std::string> names(const std::map<std::string, std::string>& entries) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : entries) out.push_back(name);
    return out;
}

TEST_F(Store, RefusedFilesInWALModeAndTheirFolderAreLeftAsTheyWereFound) {
    fs::create_directories(shared().parent_path());
    const std::string wal = shared().string() + "-wal", shm = shared().string() + "-shm";
    using Kind = ModelContainer::Failure::Kind;
    const std::string newer = "The library “Quillmere.store” was made by a newer version of Quillmere and cannot be opened.";
    const std::string foreign = "The file “Quillmere.store” holds another program's database.";
    const std::string incomplete = "The library “Quillmere.store” is incomplete: it has no Sense table.";
    struct Case {
        std::string name;
        std::string statements; // run in WAL mode
        Kind kind;
        std::string message; // empty: only the kind is compared
        bool keepsLog = false; // closed without folding its log in, so the log and its index stay beside it
        bool dropsIndex = false; // and the index is removed, as when a log is copied without it
        bool damagesSchema = false;
    };
    const std::string word = "CREATE TABLE \"Word\"(pk INTEGER PRIMARY KEY, normalized TEXT); "
                             "INSERT INTO \"Word\" VALUES (1, 'theirs');";
    const std::vector<Case> cases = {
        {"newer", word + "PRAGMA user_version = 2;", Kind::newerVersion, newer},
        {"another program's", word, Kind::notAStore, foreign},
        {"incomplete", word + "PRAGMA user_version = 1;", Kind::notAStore, incomplete},
        {"newer, its last change in its log", word + "PRAGMA user_version = 2;", Kind::newerVersion, newer, true},
        {"another program's, its last change in its log", word, Kind::notAStore, foreign, true},
        {"another program's, its log without its index", word, Kind::notAStore, foreign, true, true},
        {"newer, its log without its index", word + "PRAGMA user_version = 2;", Kind::newerVersion, newer, true, true},
        {"with a damaged schema", word, Kind::notAStore, "", false, false, true},
    };
    for (const auto& c : cases) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(shared().c_str(), &db), SQLITE_OK);
        if (c.keepsLog) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        const std::string statements = "PRAGMA journal_mode = WAL; " + c.statements;
        ASSERT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        ASSERT_EQ(fs::exists(wal), c.keepsLog) << c.name;
        if (c.dropsIndex) fs::remove(shm);
        if (c.damagesSchema) {
            // The first page's tree header, after the 100-byte file header, no longer names a kind of page.
            std::fstream file(shared(), std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(100);
            file.put('\x7f');
        }

        const auto before = entries(shared().parent_path());
        try {
            diskContainer(shared());
            ADD_FAILURE() << c.name << " was opened";
        } catch (const ModelContainer::Failure& failure) {
            EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.what();
            if (!c.message.empty()) {
                EXPECT_EQ(failure.what(), c.message) << c.name;
            }
        }
        const auto after = entries(shared().parent_path());
        EXPECT_EQ(names(after), names(before)) << c.name;
        // The log's index is SQLite's to rewrite: a reader may note where it read up to.
        for (const auto& [name, bytes] : before) {
            if (!name.ends_with("-shm")) {
                EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << c.name << ": " << name;
            }
        }
        for (const auto& file : {shared().string(), wal, shm}) fs::remove(file);
    }
}

TEST_F(Store, KilledDuringLargeSavesAndCheckpointsItOpensWithEverySaveThatReturned) {
    fs::create_directories(shared().parent_path());
    fs::path empty = folder.path / "empty.store";
    { auto container = diskContainer(empty); }
    // Each save writes over a thousand pages, so each commit also checkpoints the log into a growing file.
    constexpr int rounds = 8, saves = 4, wordsPerSave = 10;
    auto prefix = [](int save) { return "s" + std::to_string(save) + "-"; };
    struct Report {
        int save; // -1: the store is open
        std::int64_t microseconds;
    };
    int leftCutShort = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(shared().string() + suffix);
        fs::copy_file(empty, shared(), fs::copy_options::overwrite_existing);
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        // Killed and reaped on every path, so a failed assertion never leaves it writing.
        struct Child {
            pid_t pid = -1;
            bool reaped = false;
            bool exited() { return reaped || (reaped = ::waitpid(pid, nullptr, WNOHANG) == pid); }
            void kill() {
                if (reaped) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                reaped = true;
            }
            ~Child() {
                if (pid > 0) kill();
            }
        } child;
        child.pid = ::fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            ::close(reports[0]);
            try {
                auto container = diskContainer(shared());
                auto& context = container.mainContext();
                Report report{-1, 0};
                if (::write(reports[1], &report, sizeof report) != sizeof report) ::_exit(3);
                for (int save = 0; save < saves; ++save) {
                    auto start = std::chrono::steady_clock::now();
                    for (int i = 0; i < wordsPerSave; ++i) {
                        addWord(context, prefix(save) + std::to_string(i), 1)->setNote(std::string(400 * 1024, 'n'));
                    }
                    context.save();
                    auto took = std::chrono::steady_clock::now() - start;
                    report = {save, std::chrono::duration_cast<std::chrono::microseconds>(took).count()};
                    if (::write(reports[1], &report, sizeof report) != sizeof report) ::_exit(3);
                }
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(reports[1]);
        std::vector<bool> returned(saves, false);
        Report report{};
        ASSERT_EQ(::read(reports[0], &report, sizeof report), static_cast<ssize_t>(sizeof report)); // open
        ASSERT_EQ(::read(reports[0], &report, sizeof report), static_cast<ssize_t>(sizeof report)); // saved
        returned[static_cast<std::size_t>(report.save)] = true;
        if (round % 2 == 0) {
            // At a moment spread over the saves after the first (quicker than it: their memory is warm), from
            // round to round: inserts, commits, checkpoints.
            ::usleep(static_cast<useconds_t>(report.microseconds * (round + 1) / rounds));
        } else {
            // Inside the next checkpoint: page 1 is written first, the pages that follow it come later. The
            // window is short, so watch the file for it.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!isShorterThanItsHeader(shared()) && !child.exited() && std::chrono::steady_clock::now() < deadline) {
            }
            ::usleep(static_cast<useconds_t>(500 * (round / 2)));
        }
        child.kill();
        while (::read(reports[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
            returned[static_cast<std::size_t>(report.save)] = true;
        }
        ::close(reports[0]);
        leftCutShort += isShorterThanItsHeader(shared());

        try {
            auto container = diskContainer(shared());
            auto& context = container.mainContext();
            std::int64_t words = 0;
            for (int save = 0; save < saves; ++save) {
                auto count = context.fetchCount(FetchDescriptor<Word>(Word::Key::normalized >= prefix(save) &&
                                                                      Word::Key::normalized < prefix(save) + "~"));
                if (returned[static_cast<std::size_t>(save)]) {
                    EXPECT_EQ(count, wordsPerSave) << "save " << save;
                } else {
                    EXPECT_TRUE(count == 0 || count == wordsPerSave) << "save " << save << " is in part: " << count;
                }
                words += count;
            }
            EXPECT_EQ(context.fetchCount<Sense>(), words);
            EXPECT_EQ(context.fetchCount<Card>(), words);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the store did not open: " << error.what();
        }
    }
    // How many kills left the main file shorter than its header says, the case a checkpoint leaves.
    RecordProperty("killsLeavingTheFileCutShort", leftCutShort);
}
