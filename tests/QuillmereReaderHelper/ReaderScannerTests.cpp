/*
 * Qt Test runs the private slots of one class, each between init and cleanup, which make and
 * remove the folder work_ that holds all its fixtures. The tests build reader databases, a small
 * sysfs tree, mount tables and shell scripts posing as the USB tool, then check the readers and
 * notices that a scan returns. The volumes and the watchdog limits are handed in through
 * ScanEnvironment, so results do not hang on what is plugged into the machine. Several tests also
 * compare the private temporary directory before and after, and bound the time taken, to show that
 * no folder, process or wait outlives the scan.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereReaderHelper/ChildProcess.hpp"
#include "QuillmereReaderHelper/MountedVolumes.hpp"
#include "QuillmereReaderHelper/ReaderScanner.hpp"
#include "QuillmereReaderHelper/VolumeMountWatcher.hpp"
#include "tests/QuillmereReaderHelper/ReaderDatabases.hpp"
#include "tests/QuillmereReaderHelper/TestSupport.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

// Both are relative to the root of a volume or chosen folder; fixtures are placed there for a scan
// to find.
constexpr auto kindlePath = "system/vocabulary/vocab.db";
constexpr auto koboPath = ".kobo/KoboReader.sqlite";

// Order and repeats are kept, so two readers of one kind give the name twice.
std::vector<std::string> readerNames(const ScanResult& result) {
    std::vector<std::string> names;
    for (const auto& reader : result.readers)
        names.push_back(reader.name);
    return names;
}

// Taken before and after a scan and compared, this shows leftovers without requiring the directory
// to be empty to begin with.
std::set<fs::path> privateFolders() {
    std::set<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(filesystem::temporaryDirectory()))
        folders.insert(entry.path());
    return folders;
}

// Returns no list at all, which differs from an empty one; MountedVolumes::list does the same for
// a table it cannot read. It keeps the machine's real volumes out of a test.
ScanEnvironment noVolumes() {
    ScanEnvironment environment;
    environment.mountedVolumes = [] { return std::optional<std::vector<MountedVolumes::Volume>>(); };
    return environment;
}

} // namespace

// Each private slot is a test except init, cleanup and the _data function, which feeds the test of
// the same name. Because Q_OBJECT stands in a .cpp file, the generated .moc must be included at
// the end.
class ReaderScannerTests : public QObject {
    Q_OBJECT

    fs::path work_;

  private slots:
    // Runs again for each data row, so rows cannot see each other's files.
    void init() { work_ = filesystem::createPrivateDirectory(); }
    void cleanup() { fs::remove_all(work_); }

    // The kernel writes a space in a mount point as octal \040. Between the options and the lone
    // dash stands a varying number of optional fields, none in the first line and two in the
    // second, so type and source must be located from the dash. A malformed line is dropped
    // without losing the others.
    void mountInfoIsParsedAndUnescaped() {
        auto mounts = MountedVolumes::parse(
            "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
            "45 27 0:40 / /media/me/MY\\040KINDLE rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw\n"
            "bad line\n");
        QCOMPARE(mounts.size(), std::size_t(2));
        QCOMPARE(mounts[1].id, std::string("45"));
        QCOMPARE(mounts[1].device, std::string("0:40"));
        QCOMPARE(mounts[1].mountPoint, fs::path("/media/me/MY KINDLE"));
        QCOMPARE(mounts[1].type, std::string("vfat"));
        QCOMPARE(mounts[1].source, std::string("/dev/sdb1"));
    }

    void volumesAreJudgedExternalAndLocal() {
        // A small sysfs: a USB stick, a removable card reader partition and a fixed disk.
        fs::path sys = work_ / "sys";
        // Registers a device the way sysfs does: dev/block/<major:minor> links to the device's
        // folder. A partition carries a "partition" file and no "removable" of its own, so for one
        // of those the flag just written is taken away again.
        auto device = [&](const std::string& number, const fs::path& folder, bool removable, bool partition) {
            fs::create_directories(sys / folder);
            testing::writeFile(sys / folder / "removable", removable ? "1\n" : "0\n");
            if (partition) {
                fs::remove(sys / folder / "removable");
                testing::writeFile(sys / folder / "partition", "1\n");
            }
            fs::create_directories(sys / "dev/block");
            fs::create_symlink(sys / folder, sys / "dev/block" / number);
        };
        // No "removable" file exists for this stick or its disk, so only the usb1 part of the
        // resolved path marks it as external.
        device("8:17", "devices/pci0000:00/usb1/1-1/host6/block/sdb/sdb1", false, true);
        device("8:32", "devices/pci0000:00/ata2/block/sdc", true, false);
        // The card's partition sits inside its disk's folder, and only the disk says "removable".
        // Judging 8:33 therefore means looking at the parent folder.
        testing::writeFile(sys / "devices/pci0000:00/ata2/block/sdc/sdc1/partition", "1\n");
        fs::create_symlink(sys / "devices/pci0000:00/ata2/block/sdc/sdc1", sys / "dev/block/8:33");
        device("254:0", "devices/virtual/block/vda", false, false);

        struct Case {
            std::string device, mountPoint, type;
            bool internal, local;
        };
        // The devices numbered 0:x have no sysfs entry, so their mount point decides: below /media
        // or /run/media is external. "/mediafiles/x" only shares the first letters and stays
        // internal. Being local depends on the type instead, so nfs4 and cifs are refused that
        // wherever they are mounted.
        const std::vector<Case> cases = {
            {"254:0", "/", "ext4", true, true},
            {"8:17", "/mnt/stick", "vfat", false, true},
            {"8:33", "/srv/card", "exfat", false, true},
            {"0:40", "/media/me/KOBOeReader", "fuse.fusefat", false, true},
            {"0:41", "/run/media/me/PB", "vfat", false, true},
            {"0:42", "/media/nas", "nfs4", false, false},
            {"0:43", "/mediafiles/x", "ext4", true, true},
            {"0:44", "/home/me/share", "cifs", true, false},
            {"0:20", "/proc", "proc", true, true},
        };
        for (const auto& c : cases) {
            auto volume = MountedVolumes::judge({"1", c.device, c.mountPoint, c.type, "src"}, sys);
            QVERIFY2(volume.isInternal == c.internal, c.mountPoint.c_str());
            QVERIFY2(volume.isLocal == c.local, c.mountPoint.c_str());
            QCOMPARE(volume.url, fs::path(c.mountPoint));
        }
        // The real table of this process must be readable, while a missing one gives no value
        // instead of an empty list.
        QVERIFY(MountedVolumes::list("/proc/self/mountinfo").has_value());
        QVERIFY(!MountedVolumes::list(work_ / "missing").has_value());
    }

    void onlyExternalLocalVolumesAreSearched() {
        // All four folders hold the same database, so the single reader found below can only come
        // from the one volume that was meant to be searched.
        for (const char* name : {"stick", "internal", "network", "unknown"})
            testing::makeKindleDatabase(work_ / name / kindlePath, {{"ember", "ember", {}, {}, {}, 0}});
        ScanEnvironment environment;
        environment.mountedVolumes = [this] {
            // The two flags are internal and local. An unknown internal flag counts against the
            // volume: only a definite "not internal" together with "local" gets it searched.
            return std::optional<std::vector<MountedVolumes::Volume>>({
                {work_ / "internal", true, true},
                {work_ / "network", false, false},
                {work_ / "unknown", std::nullopt, true},
                {work_ / "stick", false, true},
            });
        };
        auto result = ReaderScanner::scan(std::nullopt, std::nullopt, environment);
        QCOMPARE(readerNames(result), std::vector<std::string>{"Kindle"});
        QCOMPARE(result.readers[0].result.lookups.size(), std::size_t(1));
        QCOMPARE(result.readers[0].result.lookups[0].word, std::string("ember"));
        // The notice about the missing tool appears even though a volume gave a reader.
        QCOMPARE(result.notices, std::vector<std::string>{std::string(ReaderScanner::noToolNotice)});
        QCOMPARE(result.readers[0].id.size(), std::size_t(36));
    }

    // A volume list that cannot be had adds no notice of its own.
    void noVolumesAndNoToolGiveOnlyTheNoToolNotice() {
        auto result = ReaderScanner::scan(std::nullopt, std::nullopt, noVolumes());
        QVERIFY(result.readers.empty());
        QCOMPARE(result.notices, std::vector<std::string>{std::string(ReaderScanner::noToolNotice)});
        // A tool path that is missing, or not executable, is the same as none.
        testing::writeFile(work_ / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
        for (const auto& tool : {work_ / "missing-tool", work_ / "not-executable"})
            QCOMPARE(ReaderScanner::scan(std::nullopt, tool, noVolumes()).notices,
                     std::vector<std::string>{std::string(ReaderScanner::noToolNotice)});
    }

    void aChosenFolderIsSearchedAloneWithoutTheTool() {
        testing::makeKindleDatabase(work_ / "reader" / kindlePath, {{"quill", "quill", {}, {}, {}, 0}});
        // The tool would leave this marker and the callback below would set listed, so either step
        // being taken shows up after the scan.
        fs::path marker = work_ / "tool-ran";
        testing::writeScript(work_ / "tool", "touch '" + marker.string() + "'\n");
        ScanEnvironment environment;
        bool listed = false;
        environment.mountedVolumes = [&listed] {
            listed = true;
            return std::optional<std::vector<MountedVolumes::Volume>>();
        };
        auto result = ReaderScanner::scan(work_ / "reader", work_ / "tool", environment);
        QCOMPARE(readerNames(result), std::vector<std::string>{"Kindle"});
        // With a chosen folder the USB side is left out entirely, so it gives no notice either.
        QVERIFY(result.notices.empty());
        QVERIFY(!listed);
        QVERIFY(!fs::exists(marker));
        // The reader's own subfolder holds nothing at the fixed paths.
        QVERIFY(
            ReaderScanner::scan(work_ / "reader" / "system", work_ / "tool", environment).readers.empty());
    }

    void guardsRefuseWhatMustNotBeRead() {
        testing::makeKindleDatabase(work_ / "db", {{"ember", "ember", {}, {}, {}, 0}});
        // read must leave exactly one of two things in the result: a reader, or the notice named
        // here.
        struct Case {
            const char* name;
            // Called only when the case's turn comes, just before the read.
            std::function<fs::path()> make;
            std::string notice; // empty: read
        };
        const std::vector<Case> cases = {
            {"empty log beside it",
             [&] {
                 fs::create_directories(work_ / "a");
                 fs::copy_file(work_ / "db", work_ / "a/vocab.db");
                 // SQLite keeps changes not yet merged into the database in the -wal file. An
                 // empty one holds nothing, so the database is still read; the next case shows
                 // that a single byte is enough to refuse it.
                 testing::writeFile(work_ / "a/vocab.db-wal", "");
                 return work_ / "a/vocab.db";
             },
             ""},
            {"one-byte log beside it",
             [&] {
                 fs::create_directories(work_ / "b");
                 fs::copy_file(work_ / "db", work_ / "b/vocab.db");
                 testing::writeFile(work_ / "b/vocab.db-wal", "x");
                 return work_ / "b/vocab.db";
             },
             ReaderScanner::unfinishedChangesNotice("Kindle")},
            {"one byte over the limit",
             [&] {
                 testing::writeFile(work_ / "big.db", "");
                 // Extending the file by its size alone writes no data, so the limit can be
                 // exceeded without filling the disk on file systems with sparse files.
                 fs::resize_file(work_ / "big.db", ReaderScanner::maximumDatabaseBytes + 1);
                 return work_ / "big.db";
             },
             ReaderScanner::tooLargeNotice("Kindle")},
            {"a FIFO",
             [&] {
                 ::mkfifo((work_ / "fifo.db").c_str(), 0600);
                 // An ordinary open of a FIFO for reading waits until a writer comes, and none
                 // ever does here, so the file's kind has to be noticed without such a wait.
                 return work_ / "fifo.db";
             },
             ReaderScanner::unreadableNotice("Kindle")},
            {"a link to a device node",
             [&] {
                 // /dev/zero never ends, and the link hides it behind an ordinary name, so the
                 // target is what has to be judged.
                 fs::create_symlink("/dev/zero", work_ / "zero.db");
                 return work_ / "zero.db";
             },
             ReaderScanner::unreadableNotice("Kindle")},
            {"missing", [&] { return work_ / "nothing.db"; }, ReaderScanner::unreadableNotice("Kindle")},
            {"not a database",
             [&] {
                 testing::writeFile(work_ / "text.db", "plain text, not SQLite");
                 return work_ / "text.db";
             },
             ReaderScanner::unreadableNotice("Kindle")},
        };
        for (const auto& c : cases) {
            ScanResult result;
            QElapsedTimer timer;
            timer.start();
            ReaderScanner::read(c.make(), "Kindle", result);
            // Guards against a refusal that comes only after a long read or wait.
            QVERIFY2(timer.elapsed() < 5000, c.name);
            if (c.notice.empty()) {
                QVERIFY2(result.readers.size() == 1 && result.notices.empty(), c.name);
            } else {
                QVERIFY2(result.readers.empty(), c.name);
                QVERIFY2(result.notices == std::vector<std::string>{c.notice}, c.name);
            }
        }
    }

    void theNameComesFromTheFormatButNoticesFromThePlace() {
        // A Kindle database at the Kobo place is reported as "Kindle", since its tables decide the
        // name. A file that cannot be read has no tables to go by, so its notice below names the
        // place, "Kobo".
        testing::makeKindleDatabase(work_ / "v" / koboPath, {{"ember", "ember", {}, {}, {}, 0}});
        testing::makeKoboDatabase(work_ / "w" / koboPath, 3);
        testing::writeFile(work_ / "x" / koboPath, "not a database");
        auto result = ReaderScanner::scan(work_ / "v", std::nullopt);
        QCOMPARE(readerNames(result), std::vector<std::string>{"Kindle"});
        result = ReaderScanner::scan(work_ / "w", std::nullopt);
        QCOMPARE(readerNames(result), std::vector<std::string>{"Kobo"});
        result = ReaderScanner::scan(work_ / "x", std::nullopt);
        QCOMPARE(result.notices, std::vector<std::string>{ReaderScanner::unreadableNotice("Kobo")});
    }

    // Each row is the tail of a script that gets its target folder as $1 and finds a ready
    // database in $SOURCE. Copies count whatever the ending: they are read after a failing exit or
    // a kill as well, and the notice only tells that the tool did not finish properly. In the
    // first row the .DB copy and notes.txt yield neither reader nor notice.
    void theToolsCopiesAreRead_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("limitMilliseconds");
        QTest::addColumn<QStringList>("expectedReaders");
        QTest::addColumn<bool>("usbReadNotice");
        QTest::newRow("two storages, exit 0")
            << "cp \"$SOURCE\" \"$1/kindle-0-65537.db\"\ncp \"$SOURCE\" \"$1/kindle-0-131073.db\"\n"
               "cp \"$SOURCE\" \"$1/kindle-1-1.DB\"\necho note > \"$1/notes.txt\"\nexit 0\n"
            << 45000 << QStringList{"Kindle", "Kindle"} << false;
        QTest::newRow("one copy, then exit 3") << "cp \"$SOURCE\" \"$1/kindle-0-65537.db\"\nexit 3\n"
                                               << 45000 << QStringList{"Kindle"} << true;
        QTest::newRow("nothing attached") << "exit 0\n" << 45000 << QStringList{} << false;
        // Ignoring SIGTERM forces the second step: after the 300 ms limit and the 200 ms grace
        // only SIGKILL ends the loop.
        QTest::newRow("outlives the watchdog, ignoring SIGTERM")
            << "cp \"$SOURCE\" \"$1/kindle-0-65537.db\"\ntrap '' TERM\nwhile :; do sleep 0.1; done\n"
            << 300 << QStringList{"Kindle"} << true;
        // exec puts sleep in the shell's place, so the signal reaches it directly instead of
        // leaving a child running.
        QTest::newRow("stopped by the watchdog's SIGTERM") << "exec sleep 30\n"
                                                           << 300 << QStringList{} << true;
    }

    void theToolsCopiesAreRead() {
        QFETCH(QString, script);
        QFETCH(int, limitMilliseconds);
        QFETCH(QStringList, expectedReaders);
        QFETCH(bool, usbReadNotice);
        testing::makeKindleDatabase(work_ / "source.db", {{"ember", "ember", {}, {}, {}, 0}});
        fs::path record = work_ / "record";
        // The wrapper records the folder, its mode, the argument count and where output and errors
        // go, before the row's own script can exit or be killed. It reads /proc/$$ because $$
        // stays the main shell's id inside $(...), where /proc/self would show the pipe of the
        // substitution.
        testing::writeScript(work_ / "tool",
                             "SOURCE='" + (work_ / "source.db").string() + "'\n" +
                                 "printf '%s\\n%s %s %s %s\\n' \"$1\" \"$(stat -c %a \"$1\")\" \"$#\" "
                                 "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > '" +
                                 record.string() + "'\n" + script.toStdString());
        ScanEnvironment environment = noVolumes();
        // The first value is the time the tool may run, the second the grace between SIGTERM and
        // SIGKILL.
        environment.watchdog = {std::chrono::milliseconds(limitMilliseconds), std::chrono::milliseconds(200)};
        auto before = privateFolders();
        QElapsedTimer timer;
        timer.start();
        auto result = ReaderScanner::scan(std::nullopt, work_ / "tool", environment);
        // Well below both the 45 s limit and the 30 s sleep, so a watchdog that fails to act is
        // caught.
        QVERIFY(timer.elapsed() < 10000);

        QStringList names;
        for (const auto& reader : result.readers)
            names.append(QString::fromStdString(reader.name));
        QCOMPARE(names, expectedReaders);
        // Both copies have the same bytes, so the id cannot be derived from the content alone.
        if (result.readers.size() == 2) QVERIFY(result.readers[0].id != result.readers[1].id);
        std::vector<std::string> notices;
        if (usbReadNotice) notices.emplace_back(ReaderScanner::usbReadNotice);
        QCOMPARE(result.notices, notices);

        // The tool got one fresh owner-only folder inside the private temporary directory; it is gone now.
        std::string recorded = testing::readFile(record);
        // The first line of the record is the folder and the rest is "700 1 /dev/null /dev/null",
        // so the record is split at the first newline.
        fs::path folder = recorded.substr(0, recorded.find('\n'));
        // Owner-only, the one argument, and the tool's output and errors thrown away.
        QCOMPARE(recorded.substr(recorded.find('\n') + 1), std::string("700 1 /dev/null /dev/null\n"));
        QCOMPARE(folder.parent_path(), filesystem::temporaryDirectory());
        QVERIFY(!fs::exists(folder));
        QCOMPARE(privateFolders(), before);
    }

    // A tool that fails to start is told apart from one that is missing or not executable, which
    // counts as no tool, and from one that starts and then fails. The literal is split after \x7f
    // because the E that follows is a hex digit and would be read as part of the escape.
    void aToolThatCannotStartGivesTheUSBCheckNotice() {
        // Executable, but neither a program nor a script.
        testing::writeFile(work_ / "tool",
                           std::string("\x7f"
                                       "ELF garbage",
                                       11),
                           0755);
        auto before = privateFolders();
        auto result = ReaderScanner::scan(std::nullopt, work_ / "tool", noVolumes());
        QCOMPARE(result.notices, std::vector<std::string>{std::string(ReaderScanner::usbCheckNotice)});
        QCOMPARE(privateFolders(), before);
    }

    // A stop ends a slow tool at once, as the watchdog would, and the scan with it.
    void aStopEndsTheToolAndTheScan() {
        // exec keeps the process id, so the id written here is that of the sleep which must be
        // gone afterwards.
        fs::path pidFile = work_ / "pid";
        testing::writeScript(work_ / "slow-tool", "echo $$ > '" + pidFile.string() + "'\nexec sleep 30\n");
        ScanEnvironment environment = noVolumes();
        // The limit is far longer than the test allows, so only the stop can end the tool in time.
        // The grace, too, exceeds the 1500 ms bound: the scan has to return as soon as SIGTERM
        // works, without sitting the grace out.
        environment.watchdog = {std::chrono::milliseconds(45'000), std::chrono::milliseconds(2'000)};
        std::stop_source stop;
        // Waits up to 500 x 10 ms = 5 s for the tool to be running. Being declared after stop, the
        // thread is joined before stop is destroyed.
        std::jthread stopper([&stop, pidFile] {
            for (int i = 0; i < 500 && !fs::exists(pidFile); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The shell creates the file before echo writes to it, so its existence alone does not
            // mean that the id is there yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
        auto before = privateFolders();
        QElapsedTimer timer;
        timer.start();
        ReaderScanner::scan(std::nullopt, work_ / "slow-tool", environment, stop.get_token());
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        pid_t pid = std::stoi(testing::readFile(pidFile));
        // Signal 0 only asks whether the process exists. A dead child that nobody has waited for
        // still does, so this also shows that it was reaped.
        QVERIFY(::kill(pid, 0) != 0);
        QCOMPARE(privateFolders(), before);

        // The process on its own: a stop request is SIGTERM, and SIGKILL after the grace.
        std::stop_source again;
        // The script makes this file after setting its trap, so a stop sent once it exists cannot
        // arrive while SIGTERM would still be fatal.
        fs::path ready = work_ / "ready";
        testing::writeScript(work_ / "stubborn",
                             "trap '' TERM\ntouch '" + ready.string() + "'\nwhile :; do sleep 0.05; done\n");
        std::jthread stopAgain([&again, ready] {
            for (int i = 0; i < 500 && !fs::exists(ready); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            again.request_stop();
        });
        timer.restart();
        int status = ChildProcess::run(work_ / "stubborn", {}, {std::chrono::milliseconds(45'000),
                                                                std::chrono::milliseconds(200)},
                                       again.get_token());
        // Death by a signal is reported as a shell does it, 128 plus the number: 128 + 9 = 137 for
        // SIGKILL.
        QCOMPARE(status, 128 + SIGKILL);
        QVERIFY(timer.elapsed() < 3000);
    }

    // Only a new mount that a search would look at starts one.
    void onlySearchableMountsAreTold() {
        // An ordinary file stands in for the kernel's table. The sys folder handed to the watcher
        // is never made, so mount point and type alone decide what is external and local.
        fs::path table = work_ / "mountinfo";
        std::string lines = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
        testing::writeFile(table, lines);
        VolumeMountWatcher watcher(nullptr, QFile::decodeName(table.c_str()),
                                   QFile::decodeName((work_ / "sys").c_str()));
        QVERIFY(watcher.isWatching());
        QSignalSpy mounted(&watcher, &VolumeMountWatcher::volumeMounted);
        struct Case {
            const char* line;
            bool tells;
        } cases[] = {
            {"40 27 0:50 / /tmp/scratch rw - tmpfs tmpfs rw\n", false},
            {"41 27 0:51 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n", false},
            {"42 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n", false},
            {"43 27 0:52 / /media/nas rw - nfs4 server:/share rw\n", false},
            {"44 27 0:53 / /media/me/KINDLE rw - vfat /dev/sdb1 rw\n", true},
            {"45 27 0:54 / /run/media/me/KOBOeReader rw - fuse.fusefat /dev/sdc rw\n", true},
        };
        // The lines pile up, so each reread sees the earlier mounts again; a count of exactly 1
        // shows that only the added one is told. Calling reread directly takes the place of
        // waiting for a change to be noticed.
        for (const auto& c : cases) {
            lines += c.line;
            testing::writeFile(table, lines);
            mounted.clear();
            watcher.reread();
            QVERIFY2(mounted.count() == (c.tells ? 1 : 0), c.line);
        }
        // An id the kernel gave again, between two reads, to a reader mounted where a tmpfs was.
        mounted.clear();
        // The 45 characters are the old entry without its newline. Id 40 stays while the device
        // and mount point change, so a watcher that remembered ids alone would miss this reader.
        lines.replace(lines.find("40 27 0:50 / /tmp/scratch rw - tmpfs tmpfs rw"), 45,
                      "40 27 0:55 / /media/me/PB rw - vfat /dev/sdd1 rw");
        testing::writeFile(table, lines);
        watcher.reread();
        QCOMPARE(mounted.count(), 1);
        // Unchanged, and after an unmount: nothing new.
        mounted.clear();
        watcher.reread();
        // Only the root mount, present from the start, is left. The count checked below covers
        // this reread and the one before.
        testing::writeFile(table, "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
        watcher.reread();
        QCOMPARE(mounted.count(), 0);
    }

    void childProcessesGetTheirArgumentsVerbatim() {
        fs::path out = work_ / "arguments";
        // The brackets mark where each argument begins and ends: "a b" must stay one, and neither
        // the $(...) nor the * may be expanded, as would happen if the arguments went through a
        // shell.
        testing::writeScript(work_ / "echo-args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                                                      out.string() +
                                                      "'\necho noise\necho more >&2\nexit 7\n");
        int status = ChildProcess::run(work_ / "echo-args", {"a b", "$(touch x); rm -rf /nowhere", "*"}, {});
        QCOMPARE(status, 7);
        QCOMPARE(testing::readFile(out), std::string("[a b][$(touch x); rm -rf /nowhere][*]"));
        // A program that cannot be started throws, so it cannot be mistaken for one that ran and
        // returned a status.
        QVERIFY_THROWS_EXCEPTION(std::system_error, ChildProcess::run(work_ / "missing", {}, {}));
    }
};

// The isolated folder comes first because it sets the environment variables that decide where
// private files go, and being declared first it is removed last, after the tests. qExec returns
// the number of failed tests, so the exit status is zero only when none failed.
int main(int argc, char** argv) {
    testing::IsolatedTemporaryDirectory temporary;
    QCoreApplication application(argc, argv);
    ReaderScannerTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ReaderScannerTests.moc"
