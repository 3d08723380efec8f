/*
 * Checks the copying rules of KindleCopy by running them on fake devices and comparing exit
 * status, output folder and log. Fixture tests build FakeDeviceSetup trees and pass them to copy
 * or copyInto, which run copyAll on a fresh FakeBus and leave the results in log_ and on disk. The
 * statuses expected here are 0 for a clean run, including one that finds no Kindle, 2 for a wrong
 * argument count and 3 for a problem. Tests that loop over cases recreate the output folder each
 * time, because a file left at the output path blocks the next copy.
 */
#include "FakeDevice.hpp"
#include "KindleCopy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::mtp {
namespace {

using testing::FakeBus;
using testing::FakeDeviceSetup;
using testing::FakeLog;
using testing::filesIn;
using testing::TemporaryFolder;
using Files = std::map<std::string, std::string>;

// Must differ from KindleCopy::kindleVendorID, the default in FakeDeviceSetup, for the phone cases
// to mean anything.
constexpr std::uint16_t otherVendor = 0x04E8;
// The decimal form matters: it is the last part of the output name, as in kindle-0-65537.db.
constexpr std::uint32_t storageA = 0x00010001; // 65537
constexpr std::uint32_t storageB = 0x00020001; // 131073

class KindleCopyTest : public ::testing::Test {
  protected:
    // The copy folder sits inside a private base, so a stray write beside it shows too.
    void SetUp() override { std::filesystem::create_directory(folder()); }

    std::filesystem::path folder() const { return base_.path() / "out"; }

    int copy(std::vector<FakeDeviceSetup> devices, Bus::Detection detection = Bus::Detection::found) {
        return copyInto(folder().string(), std::move(devices), detection);
    }
    // Takes the target as a string so that tests can pass spellings or missing folders that
    // folder() would not give.
    int copyInto(const std::string& target, std::vector<FakeDeviceSetup> devices,
                 Bus::Detection detection = Bus::Detection::found) {
        // Starts the counts afresh, so assertions after a call concern that run alone. The bus is
        // destroyed on return, but log_ is a fixture member and can still be read.
        log_ = FakeLog{};
        FakeBus bus(detection, std::move(devices), log_);
        return KindleCopy::copyAll(target.c_str(), bus);
    }
    Files files() const { return filesIn(folder()); }
    void expectNothingBesideFolder() const {
        // The single expected entry is the "out" folder itself. A test that puts its own file in
        // base_ cannot use this check.
        EXPECT_EQ(filesIn(base_.path()).size(), 1u) << "something was written outside the copy folder";
    }

    TemporaryFolder base_;
    FakeLog log_;
};

TEST(KindleCopyRun, NeedsExactlyOneArgumentBeforeTouchingTheLibrary) {
    // The folders need not exist: with argc 2 the run finds no device and still ends with 0.
    const char* const argv[] = {"quillmere-mtp", "/nonexistent-a", "/nonexistent-b", nullptr};
    for (int argc : {1, 2, 3}) {
        FakeLog log;
        // The factory counts its calls, so connects staying 0 for argc 1 and 3 shows that the
        // arguments are checked before a bus is made.
        int status = KindleCopy::run(argc, argv, [&] {
            ++log.connects;
            return std::make_unique<FakeBus>(Bus::Detection::noDeviceAttached, std::vector<FakeDeviceSetup>{},
                                             log);
        });
        EXPECT_EQ(status, argc == 2 ? 0 : 2) << "argc " << argc;
        EXPECT_EQ(log.connects, argc == 2 ? 1 : 0) << "argc " << argc;
    }
}

TEST_F(KindleCopyTest, DetectionOutcomesWithoutAKindle) {
    FakeDeviceSetup phone;
    phone.vendorID = otherVendor;
    // The phone carries a full system/vocabulary/vocab.db, so only its vendor id can be the reason
    // it is left alone.
    phone.database(storageA, "not a kindle");
    struct Case {
        const char* name;
        Bus::Detection detection;
        std::vector<FakeDeviceSetup> devices;
        int status;
    };
    const std::vector<Case> cases = {
        {"no device attached", Bus::Detection::noDeviceAttached, {}, 0},
        {"detection failed", Bus::Detection::failed, {}, 3},
        {"empty list", Bus::Detection::found, {}, 0},
        {"only other devices", Bus::Detection::found, {phone, phone}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copy(c.devices, c.detection), c.status) << c.name;
        // Devices of another vendor must not even be opened, which copied files alone would not
        // reveal.
        EXPECT_TRUE(log_.opened.empty()) << c.name;
        EXPECT_TRUE(files().empty()) << c.name;
    }
}

TEST_F(KindleCopyTest, CopiesEveryStorageNamedByDeviceIndexAndStorageID) {
    FakeDeviceSetup phone;
    phone.vendorID = otherVendor;
    phone.database(storageA, "phone");
    FakeDeviceSetup kindle;
    kindle.database(storageA, "first storage");
    // Capitals throughout this path show that names are matched without regard to case.
    kindle.file(storageB, kindle.vocabularyFolder(storageB, "SYSTEM", "VOCABULARY"), "VOCAB.DB",
                "second storage");

    EXPECT_EQ(copy({phone, kindle}), 0);
    // The phone takes index 0, so the Kindle is number 1: the index counts detected devices, not
    // Kindles.
    EXPECT_EQ(files(),
              (Files{{"kindle-1-65537.db", "first storage"}, {"kindle-1-131073.db", "second storage"}}));
    for (const auto& [name, bytes] : files()) {
        struct stat info {};
        // lstat does not follow links, so a link in place of the copy would fail the regular-file
        // check.
        ASSERT_EQ(::lstat((folder() / name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        // The mask keeps the set-id and sticky bits as well, so these must be clear too.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
    EXPECT_EQ(log_.opened, std::vector<std::size_t>{1});
    EXPECT_EQ(log_.released, 1);
    expectNothingBesideFolder();
}

// Only folders match folder names and only files match the file name; the last match in a listing wins;
// device names never shape the output path.
TEST_F(KindleCopyTest, WalkMatchesByKindAndLastMatchWins) {
    const std::uint32_t root = KindleCopy::rootFolder;
    struct Case {
        const char* name;
        std::function<void(FakeDeviceSetup&)> build;
        std::optional<std::string> copied;
    };
    const std::vector<Case> cases = {
        {"a file named system is not followed",
         [&](FakeDeviceSetup& d) {
             std::uint32_t system = d.file(storageA, root, "system", "");
             d.file(storageA, d.folder(storageA, system, "vocabulary"), "vocab.db", "under a file");
         },
         std::nullopt},
        {"the last system folder wins",
         [&](FakeDeviceSetup& d) {
             // Ids 100 to 102 form the earlier chain and 103 to 105 the later one. The walk has to
             // go on from folder 103, the last match under the root.
             d.database(storageA, "earlier");
             d.file(storageA, d.folder(storageA, d.folder(storageA, root, "System"), "Vocabulary"),
                    "Vocab.db", "later");
         },
         "later"},
        {"an empty later system folder hides an earlier one",
         [&](FakeDeviceSetup& d) {
             // The empty SYSTEM folder is listed last and gets chosen, and the walk does not fall
             // back to the earlier chain, so nothing is copied.
             d.database(storageA, "earlier");
             d.folder(storageA, root, "SYSTEM");
         },
         std::nullopt},
        {"a folder named vocab.db is not the database",
         [&](FakeDeviceSetup& d) { d.folder(storageA, d.vocabularyFolder(storageA), "vocab.db"); },
         std::nullopt},
        {"the last vocab.db file wins and nameless entries are passed over",
         [&](FakeDeviceSetup& d) {
             // The nameless file stands between the two matches and the nameless folder comes
             // after system, so neither may end the search or replace a match already found.
             std::uint32_t vocabulary = d.vocabularyFolder(storageA);
             d.file(storageA, vocabulary, "vocab.db", "first");
             d.add(storageA, vocabulary, std::nullopt, false, "nameless");
             d.file(storageA, vocabulary, "VOCAB.DB", "second");
             d.add(storageA, root, std::nullopt, true);
         },
         "second"},
        {"names with separators or dot-dot match nothing",
         [&](FakeDeviceSetup& d) {
             // file and folder add items without listing their storage, so it is listed by hand
             // here; otherwise there would be no storage to walk.
             d.storageIDs.push_back(storageA);
             d.file(storageA, root, "system/vocabulary/vocab.db", "path as name");
             d.file(storageA, d.folder(storageA, d.folder(storageA, root, "../system"), "vocabulary"),
                    "vocab.db", "dot-dot");
             d.file(storageA, d.folder(storageA, d.folder(storageA, root, "system/.."), "vocabulary"),
                    "../vocab.db", "dot-dot");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this reset, the output of an earlier successful case would make the next one
        // fail with 3.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        FakeDeviceSetup kindle;
        c.build(kindle);
        const int status = copy({kindle});
        if (c.copied) {
            EXPECT_EQ(status, 0) << c.name;
            EXPECT_EQ(files(), (Files{{"kindle-0-65537.db", *c.copied}})) << c.name;
        } else {
            EXPECT_EQ(status, 3) << c.name; // nothing copied from a Kindle
            EXPECT_TRUE(files().empty()) << c.name;
        }
        expectNothingBesideFolder();
    }
}

TEST_F(KindleCopyTest, NonEmptyWriteAheadLogBlocksTheCopy) {
    struct Case {
        const char* name;
        // The size is what the listing claims; the content added below is capped at 16 bytes.
        std::vector<std::pair<std::string, std::uint64_t>> logs; // name and size, in listing order
        bool logIsFolder;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"no log", {}, false, true},
        {"empty log", {{"vocab.db-wal", 0}}, false, true},
        {"non-empty log", {{"vocab.db-wal", 4096}}, false, false},
        {"non-empty log in capitals", {{"VOCAB.DB-WAL", 1}}, false, false},
        {"a later empty log wins", {{"vocab.db-wal", 4096}, {"vocab.db-wal", 0}}, false, true},
        {"a folder is not a log", {{"vocab.db-wal", 4096}}, true, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        FakeDeviceSetup kindle;
        std::uint32_t vocabulary = kindle.vocabularyFolder(storageA);
        // The database is listed before its logs, so the whole listing must be considered before a
        // copy starts.
        kindle.file(storageA, vocabulary, "vocab.db", "database");
        // A claim of 4096 comes with 16 bytes of content and a claim of 0 with none. For the pair
        // 4096 then 0, the last match is the empty log, so the copy goes ahead.
        for (const auto& [name, size] : c.logs)
            kindle.add(storageA, vocabulary, name, c.logIsFolder,
                       std::string(std::min<std::uint64_t>(size, 16), 'w'), size);
        EXPECT_EQ(copy({kindle}), c.copied ? 0 : 3) << c.name;
        EXPECT_EQ(files().size(), c.copied ? 1u : 0u) << c.name;
    }
}

TEST_F(KindleCopyTest, DatabaseLargerThan512MiBIsNotCopied) {
    // 512 * 1024 * 1024. The bound is inclusive: 536870912 is copied and 536870913 is refused.
    const std::uint64_t bound = 536870912;
    for (std::uint64_t size : {bound, bound + 1}) {
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        FakeDeviceSetup kindle;
        // The test claims the size instead of writing it. The few bytes delivered at the bound
        // still give status 0, so a copy shorter than its listed size is accepted.
        kindle.file(storageA, kindle.vocabularyFolder(storageA), "vocab.db", "small bytes, large claim",
                    size);
        EXPECT_EQ(copy({kindle}), size == bound ? 0 : 3) << size;
        EXPECT_EQ(files().size(), size == bound ? 1u : 0u) << size;
    }

    // Too large on one storage is no problem while another storage gave a copy.
    std::filesystem::remove_all(folder());
    std::filesystem::create_directory(folder());
    FakeDeviceSetup kindle;
    // On its own this oversized file gives 3, as the loop above shows; the copy from storageB
    // turns the result into 0.
    kindle.file(storageA, kindle.vocabularyFolder(storageA), "vocab.db", "x", bound + 1);
    kindle.database(storageB, "fits");
    EXPECT_EQ(copy({kindle}), 0);
    EXPECT_EQ(files(), (Files{{"kindle-0-131073.db", "fits"}}));
}

TEST_F(KindleCopyTest, DeviceProblemsFailTheRunButOtherKindlesAreStillCopied) {
    FakeDeviceSetup good;
    good.database(storageA, "good");
    struct Case {
        const char* name;
        std::function<void(FakeDeviceSetup&)> spoil;
        // Opening fails without creating a FakeDevice, so that case counts 1; the other cases open
        // both devices and count 2.
        int released; // of the spoiled device and the good one
    };
    const std::vector<Case> cases = {
        {"cannot be opened", [](FakeDeviceSetup& d) { d.opens = false; }, 1},
        {"storage cannot be read", [](FakeDeviceSetup& d) { d.storageFails = true; }, 2},
        {"no storage", [](FakeDeviceSetup& d) { d.storageIDs.clear(); }, 2},
        {"no database on any storage",
         [](FakeDeviceSetup& d) {
             d.items.clear();
             // Covers two ways of finding nothing: storageA has no items, and storageB has a
             // vocabulary folder with no file in it.
             d.storageIDs = {storageA, storageB};
             d.vocabularyFolder(storageB);
         },
         2},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        FakeDeviceSetup bad;
        // The device starts out copyable and is then spoiled, so the single change made by the
        // case accounts for the failure.
        bad.database(storageB, "bad");
        c.spoil(bad);
        EXPECT_EQ(copy({bad, good}), 3) << c.name;
        // The good device comes second, which shows that the run goes on after a problem and keeps
        // the detected index 1 in the name.
        EXPECT_EQ(files(), (Files{{"kindle-1-65537.db", "good"}})) << c.name;
        EXPECT_EQ(log_.released, c.released) << c.name;
    }
}

TEST_F(KindleCopyTest, CopyFailingHalfWayLeavesNoFile) {
    FakeDeviceSetup kindle;
    // The fake writes 2048 of the 4096 bytes before failing, so a partial file exists and has to
    // be removed.
    kindle.add(storageA, kindle.vocabularyFolder(storageA), "vocab.db", false, std::string(4096, 'd'),
               std::nullopt, /*failHalfway=*/true);
    kindle.database(storageB, "whole");
    // Unlike an oversized database, a failed copy keeps the status at 3 even though the other
    // storage succeeded.
    EXPECT_EQ(copy({kindle}), 3);
    // Both storages were tried, so the first failure did not end the walk.
    EXPECT_EQ(log_.copiedTo.size(), 2u);
    EXPECT_EQ(files(), (Files{{"kindle-0-131073.db", "whole"}}));
}

// The output path is built in a 1024-byte buffer: 1023 characters fit, one more is a problem.
TEST_F(KindleCopyTest, OutputPathMustFitTheBuffer) {
    // These 18 characters leave 1005 for the target at length 1023 and 1006 at length 1024; the
    // terminating null takes the last byte of the buffer.
    const std::string name = "/kindle-0-65537.db";
    for (std::size_t length : {std::size_t{1023}, std::size_t{1024}}) {
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        // The same folder, spelled longer with "/." steps and a doubled slash.
        std::string target = folder().string();
        // Adds two characters at a time, so at most one is missing afterwards and a single slash
        // fills it. A 40-character folder needs 482 steps and a slash to reach 1005, or 483 steps
        // to reach 1006.
        while (target.size() + 2 + name.size() <= length)
            target += "/.";
        if (target.size() + name.size() < length) target += "/";
        ASSERT_EQ(target.size() + name.size(), length);

        FakeDeviceSetup kindle;
        kindle.database(storageA, "db");
        EXPECT_EQ(copyInto(target, {kindle}), length == 1023 ? 0 : 3) << length;
        EXPECT_EQ(files().size(), length == 1023 ? 1u : 0u) << length;
        // No attempt at 1024 shows that the length is checked before the device is asked to copy,
        // so no shortened path is used.
        EXPECT_EQ(log_.copiedTo.size(), length == 1023 ? 1u : 0u) << length;
    }
}

// Whatever already stands at the output path, a link above all, is neither written through nor removed.
TEST_F(KindleCopyTest, NeverWritesThroughWhatIsAlreadyThere) {
    const std::filesystem::path victim = base_.path() / "victim";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // link is made.
    std::ofstream(victim) << "keep me";
    const std::filesystem::path output = folder() / "kindle-0-65537.db";
    for (bool link : {true, false}) {
        // Removes the link but not its target, so victim outlives the reset.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        if (link)
            std::filesystem::create_symlink(victim, output);
        else
            std::ofstream(output) << "earlier copy";
        FakeDeviceSetup kindle;
        kindle.database(storageA, "device bytes");
        EXPECT_EQ(copy({kindle}), 3);
        // The refusal must come before Device::copy, since the fake would truncate whatever the
        // path leads to.
        EXPECT_TRUE(log_.copiedTo.empty());
        EXPECT_EQ(std::filesystem::is_symlink(output), link);
        // filesIn reads through the link, so "keep me" shows that victim is unchanged.
        EXPECT_EQ(filesIn(folder()), (Files{{"kindle-0-65537.db", link ? "keep me" : "earlier copy"}}));
    }
}

TEST_F(KindleCopyTest, MissingFolderIsAProblemNotACrash) {
    FakeDeviceSetup kindle;
    kindle.database(storageA, "db");
    // The target folder is not created on demand, and the device opened for the attempt is still
    // released.
    EXPECT_EQ(copyInto((folder() / "missing").string(), {kindle}), 3);
    EXPECT_EQ(log_.released, 1);
}

} // namespace
} // namespace quillmere::mtp
