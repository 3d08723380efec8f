/*
 * Checks HelperModel without a window: how a search is timed, published and signalled, which
 * requests are refused while it is busy, and what sending and saving leave on disk and in the
 * message. Most tests build a Harness, queue a scan result, start a search and wait for
 * searchFinished before they look at the model's state. The two phone tests instead use the real
 * KDEConnectSharingService with a shell script in place of the kdeconnect-cli program, found
 * through a changed PATH. Results come back through the event loop, so tests wait on a signal or a
 * condition rather than read them straight after the call.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include <sys/stat.h>

#include "QuillmereCore/EReaderTransfer.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereReaderHelper/HelperModel.hpp"
#include "QuillmereReaderHelper/SharingService.hpp"
#include "tests/QuillmereReaderHelper/HelperFakes.hpp"
#include "tests/QuillmereReaderHelper/TestSupport.hpp"

using namespace quillmere;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A model wired to fakes that the test can still reach. The model's functions point back into this
// object, so it must not be moved; the model is declared last and so is destroyed first, while the
// fakes and the clock it uses still exist.
struct Harness {
    testing::FakeScanner scanner;
    std::shared_ptr<testing::FakePanels> panels = std::make_shared<testing::FakePanels>();
    testing::FakeSharing sharing;
    Date now = Date::fromSecondsSince1970(1'700'000'000);
    std::unique_ptr<HelperModel> model;

    explicit Harness(std::chrono::milliseconds minimum = 0ms, std::chrono::milliseconds delay = 0ms) {
        // Must come before function(), which copies the delay.
        scanner.delay = delay;
        HelperModel::Dependencies dependencies;
        dependencies.scanner = scanner.function();
        dependencies.usbTool = std::nullopt;
        dependencies.panels = panels;
        dependencies.sharingService = sharing.factory();
        // Reads the field at each call, so a test that changes now changes the time the next
        // search records.
        dependencies.now = [this] { return now; };
        dependencies.minimumSearchDisplay = minimum;
        dependencies.startFolder = "/media";
        model = std::make_unique<HelperModel>(std::move(dependencies));
    }

    // Runs one search with the given result and waits until it is published.
    void search(ScanResult result) {
        // The result is queued and the spy is connected before the search starts, so neither the
        // scanner nor the signal can come too early.
        scanner.results->push_back(std::move(result));
        QSignalSpy finished(model.get(), &HelperModel::searchFinished);
        model->scan();
        // On failure this leaves only search(), not the test that called it: the failure is
        // recorded, but the test goes on.
        QVERIFY(finished.wait(5000));
    }
};

// One reader with two different words from the same book. Each call gives the reader a new id, so
// keep the result if its id is to be compared later.
ScanResult oneKindle() {
    return ScanResult{
        {testing::reader("Kindle", EReaderFormat::kindle,
                         {testing::lookup("serendipity", "A Book"), testing::lookup("quill", "A Book")})},
        {}};
}

} // namespace

// Qt Test runs each private slot as a test of its own, except a slot ending in _data, which
// supplies the rows for the test of the same name. The tests share no model, but PATH and the
// umask belong to the whole process, so a test that changes them has to put them back.
class HelperModelTests : public QObject {
    Q_OBJECT

  private slots:
    // The scanner answers without delay here, so the 300 ms that pass come from the minimum
    // display time alone.
    void aQuickSearchShowsForTheMinimumThenPublishes() {
        Harness h(300ms);
        auto result = oneKindle();
        // A reader with no saved words; it has to be listed all the same, after the first.
        result.readers.push_back(testing::reader("Kobo", EReaderFormat::kobo, {}));
        result.notices.push_back("a notice");
        h.scanner.results->push_back(result);
        QElapsedTimer timer;
        timer.start();
        QSignalSpy finished(h.model.get(), &HelperModel::searchFinished);
        h.model->scan();
        QVERIFY(h.model->scanning());
        QVERIFY(finished.wait(5000));
        // Leaves 10 ms for a timer that fires a little early.
        QVERIFY(timer.elapsed() >= 290);
        QVERIFY(!h.model->scanning());
        QCOMPARE(h.model->readers(), result.readers);
        QCOMPARE(h.model->notices(), result.notices);
        // Nobody chose a reader: the model selects the first of those found.
        QCOMPARE(h.model->selected(), std::optional<std::string>(result.readers[0].id));
        QCOMPARE(h.model->reader()->id, result.readers[0].id);
        QCOMPARE(h.model->lastSearch(), std::optional<Date>(h.now));
    }

    void aSlowSearchPublishesAtOnce() {
        // Published when the search ends (about 600 ms), not 300 ms after it.
        Harness h(300ms, 600ms);
        QElapsedTimer timer;
        timer.start();
        h.search({});
        QVERIFY(timer.elapsed() >= 590);
        // The scan alone takes 600 ms. If the 300 ms minimum were added after it, the result would
        // come at about 900 ms, so the bound of 850 ms tells the two apart and still leaves room
        // for a slow machine.
        QVERIFY(timer.elapsed() < 850);
        QVERIFY(!h.model->reader());
        QCOMPARE(h.model->bookCount(), 0);
        // A search that finds nothing still counts as a search and records its time.
        QVERIFY(h.model->lastSearch().has_value());
    }

    // The first search fills the model before anything is connected, so only the second search's
    // signals are recorded. At its start come scanning, the emptied readers and the cleared
    // selection; at its end the readers once more, the new time and scanning again.
    void aSearchClearsInOrderAndNotifiesOnlyOnChange() {
        Harness h;
        h.search(oneKindle());
        QStringList order;
        // Gives a slot that appends the name to the shared list, so the list shows the order
        // across different signals, which a spy on each signal could not.
        auto record = [&](const char* name) { return [&order, name] { order.append(name); }; };
        connect(h.model.get(), &HelperModel::scanningChanged, this, record("scanning"));
        connect(h.model.get(), &HelperModel::messageChanged, this, record("message"));
        connect(h.model.get(), &HelperModel::readersChanged, this, record("readers"));
        connect(h.model.get(), &HelperModel::selectedChanged, this, record("selected"));
        connect(h.model.get(), &HelperModel::noticesChanged, this, record("notices"));
        connect(h.model.get(), &HelperModel::lastSearchChanged, this, record("lastSearch"));
        // Moves the clock on, so the second search has a time that differs from the first one's.
        h.now = h.now + 60;
        h.search(ScanResult{});
        // No message or notices to clear; readers always notify; the same empty lists again stay quiet.
        QCOMPARE(order,
                 (QStringList{"scanning", "readers", "selected", "readers", "lastSearch", "scanning"}));
        order.clear();
        // The selection is already empty, so setting it to empty again must not signal.
        h.model->setSelected(std::nullopt);
        QVERIFY(order.isEmpty());
    }

    void requestsAreDroppedWhileSearchingOrSharing() {
        Harness h(200ms);
        h.scanner.results->push_back(oneKindle());
        QSignalSpy finished(h.model.get(), &HelperModel::searchFinished);
        h.model->scan();
        // Comes while the first search still shows, and must be dropped rather than queued for
        // later.
        h.model->scan();
        QVERIFY(finished.wait(5000));
        // The scanner counts a call when it runs, so a second search that was wrongly started gets
        // time to show up.
        QTest::qWait(100);
        QCOMPARE(h.scanner.calls(), std::size_t(1));

        // The fake keeps the share open until report is called, which this test never does, so the
        // model stays busy for all the requests below.
        h.model->send();
        QVERIFY(h.model->sharing());
        QCOMPARE(h.model->message(), std::optional<QString>(HelperModel::chooseIPhoneMessage));
        // A search empties the readers as it starts. Finding them unchanged afterwards shows that
        // scan() was refused before it touched anything, even if the scanner's count had not
        // caught up yet.
        auto readers = h.model->readers();
        h.model->scan();
        h.model->send();
        h.model->save();
        QCOMPARE(h.scanner.calls(), std::size_t(1));
        QCOMPARE(h.sharing.performed.size(), std::size_t(1));
        QVERIFY(h.panels->saveRequests.empty());
        QCOMPARE(h.model->readers(), readers);
        QCOMPARE(h.model->message(), std::optional<QString>(HelperModel::chooseIPhoneMessage));
    }

    // Words are compared without regard to case, and only the first lookup of a word brings in its
    // book. In the third case "run" and "walk" come from A; "Run" repeats "run", so its book B
    // does not count and the result is 1. Titles are cleaned before they are compared, and one
    // that is blank after cleaning counts as no book.
    void bookCountCountsTheCleanedTitlesOfDistinctWords() {
        struct Case {
            const char* name;
            std::vector<ImportedLookup> lookups;
            int books;
        };
        const std::vector<Case> cases = {
            {"same title twice, one without",
             {testing::lookup("a1", "T"), testing::lookup("b1", "T"), testing::lookup("c1")},
             1},
            {"a word's first book only", {testing::lookup("run", "A"), testing::lookup("run", "B")}, 1},
            {"a book of repeated words",
             {testing::lookup("run", "A"), testing::lookup("walk", "A"), testing::lookup("Run", "B")},
             1},
            {"titles that clean alike", {testing::lookup("x", "  Title "), testing::lookup("y", "Title")}, 1},
            {"blank titles", {testing::lookup("x", " "), testing::lookup("y")}, 0},
            {"two books", {testing::lookup("x", "One"), testing::lookup("y", "Two")}, 2},
        };
        for (const auto& c : cases) {
            Harness h;
            h.search({{testing::reader("Kindle", EReaderFormat::kindle, c.lookups)}, {}});
            // QVERIFY2 rather than QCOMPARE, so that a failure names the case.
            QVERIFY2(h.model->bookCount() == c.books, c.name);
        }
    }

    // Goes through three sends on one model: refused by the service, sent, and not sent. Each
    // prepares its own file.
    void sendingPreparesAPrivateFileAndReportsTheOutcome() {
        Harness h;
        h.search(oneKindle());
        // Takes effect although the model already holds the factory, since the fake reads this
        // flag when it is asked.
        h.sharing.available = false;
        h.model->send();
        QCOMPARE(h.model->message(), std::optional<QString>(HelperModel::serviceMissingMessage));
        QVERIFY(!h.model->sharing());
        // The file was prepared all the same, owner-only, in the private temporary directory.
        QVERIFY(h.model->transferFolder().has_value());
        // Remembered so that the next send can be shown to remove this folder.
        fs::path first = *h.model->transferFolder();
        QCOMPARE(first.parent_path(), filesystem::temporaryDirectory());
        // On disk in the cache folder, never in the small RAM-backed runtime folder.
        QCOMPARE(filesystem::temporaryDirectory(), testing::IsolatedTemporaryDirectory::expected());
        QVERIFY(first.filename().string().rfind("Quillmere-", 0) == 0);
        struct stat st {};
        QCOMPARE(::stat(first.c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file type, which st_mode also holds.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        // The file is named after the reader, here "Kindle".
        fs::path file = first / "Kindle words.quillmere-import";
        QCOMPARE(EReaderTransfer::read(file, 5000), h.model->reader()->result);
        QCOMPARE(::stat(file.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        h.sharing.available = true;
        h.model->send();
        // The next send clears away the folder of the one before, so prepared files do not pile
        // up.
        QVERIFY(!fs::exists(first));
        QVERIFY(h.model->sharing());
        QCOMPARE(h.sharing.performed.back(), *h.model->transferFolder() / "Kindle words.quillmere-import");
        // Made after send(), so the change to sharing is not among the signals it holds.
        QSignalSpy sharingChanged(h.model.get(), &HelperModel::sharingChanged);
        h.sharing.report(true);
        // wait() counts only signals that arrive after it begins. The outcome must therefore reach
        // the model through the event loop and not inside report() itself, or this would time out.
        QVERIFY(sharingChanged.wait(2000));
        QVERIFY(!h.model->sharing());
        QCOMPARE(h.model->message(), std::optional<QString>(HelperModel::sentMessage));

        h.model->send();
        h.sharing.report(false);
        // The same spy serves again: wait() looks for a new signal, so those already held do no
        // harm.
        QVERIFY(sharingChanged.wait(2000));
        QCOMPARE(h.model->message(), std::optional<QString>(HelperModel::notSentMessage));
        // A finished search clears the message.
        h.search(ScanResult{});
        QVERIFY(!h.model->message().has_value());
    }

    // One lookup over the limit makes the encoding fail. The model shows the error's own text and
    // gives up before it asks for a sharing service, hence the count of 0.
    void anUnencodableReaderGivesTheErrorAsTheMessage() {
        Harness h;
        std::vector<ImportedLookup> tooMany(EReaderTransfer::maximumLookups + 1, testing::lookup("word"));
        h.search({{testing::reader("Kobo", EReaderFormat::kobo, tooMany)}, {}});
        h.model->send();
        QCOMPARE(h.model->message(),
                 std::optional<QString>(QString::fromUtf8(EReaderTransfer::Failure::tooLarge().what())));
        QVERIFY(!h.model->sharing());
        QCOMPARE(h.sharing.made, 0);
    }

    // Covers a cancelled panel, a plain save, file permissions, the longest name and a folder that
    // does not exist, all with the same reader.
    void savingWritesWhereThePanelSays() {
        Harness h;
        h.search({{testing::reader("Kobo", EReaderFormat::kobo, {testing::lookup("ember", "Fire")})}, {}});
        fs::path folder = filesystem::createPrivateDirectory();
        filesystem::RemoveOnExit cleanup(folder);

        h.model->save(); // cancelled
        QCOMPARE(h.panels->saveRequests.size(), std::size_t(1));
        QCOMPARE(h.panels->saveRequests[0].title, QStringLiteral("Save your words"));
        QCOMPARE(h.panels->saveRequests[0].proposedName, QStringLiteral("Kobo words.quillmere-import"));
        QVERIFY(!h.model->message().has_value());

        h.panels->saveAnswer = folder / "mine.quillmere-import";
        h.model->save();
        QCOMPARE(h.model->message(), std::optional<QString>(HelperModel::savedMessage));
        QCOMPARE(EReaderTransfer::read(folder / "mine.quillmere-import", 5000), h.model->reader()->result);
        // Saving writes to the chosen place alone and leaves no folder prepared for sending.
        QVERIFY(!h.model->transferFolder().has_value());

        // Made as any program makes a file, under the umask; the longest legal name is taken.
        struct stat st {};
        // Expects 0666 & ~022 = 0644, then 0666 & ~077 = 0600. The file already exists each time,
        // and writing into it in place would keep its old permissions, so the second round also
        // shows that a save replaces the file.
        for (mode_t mask : {mode_t(022), mode_t(077)}) {
            // The umask holds for the whole process, so it is put back right after the save and
            // before the checks, which leave the test when they fail.
            mode_t previous = ::umask(mask);
            h.model->save();
            ::umask(previous);
            QCOMPARE(::stat((folder / "mine.quillmere-import").c_str(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
        }
        // The ending is 17 characters long, so the name comes to 255, the usual limit on Linux. A
        // temporary name made by adding to this one would be too long to create.
        h.panels->saveAnswer = folder / (std::string(255 - 17, 'w') + ".quillmere-import");
        h.model->save();
        QCOMPARE(h.model->message(), std::optional<QString>(HelperModel::savedMessage));
        QCOMPARE(EReaderTransfer::read(*h.panels->saveAnswer, 5000), h.model->reader()->result);

        // The parent folder is missing. The save has to fail with a message and must not create
        // the folder.
        h.panels->saveAnswer = folder / "missing" / "mine.quillmere-import";
        h.model->save();
        // Named by the file the user chose, not by the hidden temporary it was written under.
        QCOMPARE(h.model->message(),
                 std::optional<QString>(
                     "The file \"mine.quillmere-import\" could not be saved: No such file or directory."));
        QVERIFY(!fs::exists(folder / "missing"));
    }

    // Without a reader both calls return silently: no message, no panel and no sharing service.
    void nothingHappensWithoutAReader() {
        Harness h;
        h.search(ScanResult{});
        h.model->send();
        h.model->save();
        QVERIFY(!h.model->message().has_value());
        QVERIFY(h.panels->saveRequests.empty());
        QCOMPARE(h.sharing.made, 0);
    }

    // First cancels the panel, which must start no search, then answers it with a folder that must
    // reach the scanner unchanged.
    void choosingAReaderSearchesTheChosenFolder() {
        Harness h;
        h.model->chooseReader(); // cancelled
        QCOMPARE(h.panels->openRequests.size(), std::size_t(1));
        // Refers into the vector, which the second chooseReader() below grows, so it must not be
        // used after that call.
        const auto& request = h.panels->openRequests[0];
        QCOMPARE(request.title, QStringLiteral("Choose your e-reader"));
        QCOMPARE(request.message,
                 QStringLiteral("Select the reader itself. Quillmere will find its saved-word file inside."));
        QCOMPARE(request.button, QStringLiteral("Find words"));
        QCOMPARE(request.startFolder, fs::path("/media"));
        // Gives a search that was wrongly started time to be counted.
        QTest::qWait(50);
        QCOMPARE(h.scanner.calls(), std::size_t(0));

        // The folder need not exist, as the fake scanner only records it.
        h.panels->folderAnswer = "/media/me/KOBOeReader";
        QSignalSpy finished(h.model.get(), &HelperModel::searchFinished);
        h.model->chooseReader();
        QVERIFY(finished.wait(5000));
        QCOMPARE(h.scanner.folders->back(), std::optional<fs::path>("/media/me/KOBOeReader"));
    }

    // In the devices column "-" means that the program is not installed, while an empty text means
    // that it runs and lists no phone. An empty choice means that nobody picked a phone; with a
    // single phone it is sent all the same, with two it counts as not sent.
    void kdeConnectSendsToTheReachablePhone_data() {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("shareStatus");
        QTest::addColumn<QString>("expectedDevice");
        QTest::addColumn<QString>("expectedMessage");
        QTest::newRow("no program") << "-"
                                    << "" << 0 << "" << HelperModel::serviceMissingMessage;
        QTest::newRow("no reachable phone") << ""
                                            << "" << 0 << "" << HelperModel::serviceMissingMessage;
        QTest::newRow("one phone") << "a1b2 Pixel 8\n"
                                   << "" << 0 << "a1b2" << HelperModel::sentMessage;
        QTest::newRow("two phones, second chosen") << "a1b2 Pixel 8\nc3d4 Work phone\n"
                                                   << "c3d4" << 0 << "c3d4" << HelperModel::sentMessage;
        QTest::newRow("two phones, none chosen") << "a1b2 Pixel 8\nc3d4 Work phone\n"
                                                 << "" << 0 << "" << HelperModel::notSentMessage;
        QTest::newRow("sending fails") << "a1b2 Pixel 8\n"
                                       << "" << 1 << "a1b2" << HelperModel::notSentMessage;
    }

    // Runs the real service against a script that lists the phones of the row and logs what it is
    // asked to share.
    void kdeConnectSendsToTheReachablePhone() {
        QFETCH(QString, devices);
        QFETCH(QString, choice);
        QFETCH(int, shareStatus);
        QFETCH(QString, expectedDevice);
        QFETCH(QString, expectedMessage);

        fs::path bin = filesystem::createPrivateDirectory();
        filesystem::RemoveOnExit cleanup(bin);
        fs::path log = bin / "log";
        if (devices != "-") {
            testing::writeFile(bin / "devices", devices.toStdString());
            // The script accepts just the two calls it expects and exits with 9 on others, so a
            // changed command line makes the test fail. A share is logged as device, option and
            // file, parted by bars, and ends with the row's status.
            testing::writeScript(bin / "kdeconnect-cli",
                                 "case \"$1\" in\n"
                                 "--list-available) [ \"$2\" = --id-name-only ] || exit 9; cat '" +
                                     (bin / "devices").string() +
                                     "' ;;\n"
                                     "--device) printf '%s|%s|%s\\n' \"$2\" \"$3\" \"$4\" >> '" +
                                     log.string() + "'; exit " + std::to_string(shareStatus) +
                                     " ;;\n"
                                     "*) exit 9 ;;\nesac\n");
        }
        QByteArray path = qgetenv("PATH");
        // The script's folder comes first, so it is found before an installed program; the system
        // folders stay because the script needs cat.
        qputenv("PATH", QByteArray(bin.c_str()) + ":/usr/bin:/bin");
        QList<KDEConnectSharingService::Device> offered;
        HelperModel::Dependencies dependencies;
        testing::FakeScanner scanner;
        scanner.results->push_back(oneKindle());
        dependencies.scanner = scanner.function();
        dependencies.usbTool = std::nullopt;
        dependencies.minimumSearchDisplay = 0ms;
        // Captures by reference, which holds because the choice and the list of offered phones are
        // declared before the model and so outlive it.
        dependencies.sharingService = [&]() -> std::unique_ptr<SharingService> {
            return KDEConnectSharingService::make([&](const QList<KDEConnectSharingService::Device>& list) {
                offered = list;
                return choice.isEmpty() ? std::nullopt : std::optional<QString>(choice);
            });
        };
        HelperModel model(std::move(dependencies));
        QSignalSpy finished(&model, &HelperModel::searchFinished);
        model.scan();
        QVERIFY(finished.wait(5000));
        model.send();
        // The phones are listed and the file is shared by separate processes, so the outcome comes
        // some time after send().
        QTRY_VERIFY_WITH_TIMEOUT(!model.sharing(), 10000);
        qputenv("PATH", path);

        QCOMPARE(model.message(), std::optional<QString>(expectedMessage));
        // Looks at the offered list only when there are two phones, the case in which somebody has
        // to choose.
        if (devices.count('\n') > 1)
            QCOMPARE(offered,
                     (QList<KDEConnectSharingService::Device>{{"a1b2", "Pixel 8"}, {"c3d4", "Work phone"}}));
        std::string sent = testing::readFile(log);
        if (expectedDevice.isEmpty() || expectedMessage == HelperModel::serviceMissingMessage) {
            QVERIFY(sent.empty());
        } else {
            fs::path file = *model.transferFolder() / "Kindle words.quillmere-import";
            // Exactly one line, so the file was shared once. Its name contains a space, so this
            // also shows that the path arrives as a single argument.
            QCOMPARE(sent, expectedDevice.toStdString() + "|--share|" + file.string() + "\n");
        }
    }

    // Looking for a phone takes seconds; the window's thread goes on meanwhile, with everything that
    // would start another send, save or search refused until the answer has come.
    void aSlowPhoneListKeepsTheWindowResponsive() {
        fs::path bin = filesystem::createPrivateDirectory();
        filesystem::RemoveOnExit cleanup(bin);
        fs::path log = bin / "log";
        // The pause of 3 s is in the listing, before a phone is known; sharing itself is quick.
        testing::writeScript(bin / "kdeconnect-cli", "case \"$1\" in\n"
                                                     "--list-available) sleep 3; echo 'a1b2 Pixel 8' ;;\n"
                                                     "--device) echo \"$2\" >> '" +
                                                         log.string() +
                                                         "' ;;\n"
                                                         "*) exit 9 ;;\nesac\n");
        QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray(bin.c_str()) + ":/usr/bin:/bin");
        // Only its scanner and panels are used further on, by a second model that gets the real
        // service.
        Harness h;
        h.search(oneKindle());
        // Needs no chooser, since the script lists a single phone.
        auto service = KDEConnectSharingService::make({});
        // Put back before anything is sent, so the service has to remember the program that it
        // found in make().
        qputenv("PATH", path);
        QVERIFY(service);
        // A std::function must be copyable and so cannot own a unique_ptr. The bare pointer is
        // carried instead and owned again inside the factory, which may therefore run only once: a
        // second call would give the service two owners.
        auto* raw = service.release();
        bool handedOut = false;
        HelperModel::Dependencies dependencies;
        dependencies.scanner = h.scanner.function();
        dependencies.usbTool = std::nullopt;
        dependencies.panels = h.panels;
        dependencies.minimumSearchDisplay = 0ms;
        dependencies.sharingService = [&]() -> std::unique_ptr<SharingService> {
            handedOut = true;
            return std::unique_ptr<SharingService>(raw);
        };
        HelperModel model(std::move(dependencies));
        // The search above used up the first result, and the second model needs a reader to send.
        h.scanner.results->push_back(oneKindle());
        QSignalSpy finished(&model, &HelperModel::searchFinished);
        model.scan();
        QVERIFY(finished.wait(5000));

        // The timer fires only while this thread's event loop runs, so the ticks measure how free
        // the window's thread was.
        int ticks = 0;
        QTimer timer;
        timer.setInterval(50);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        QElapsedTimer elapsed;
        elapsed.start();
        model.send();
        // send() has to return well before the 3 s listing ends, not wait for it.
        QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(handedOut);
        QVERIFY(model.sharing());
        std::size_t searches = h.scanner.calls();
        // Both must be refused although no phone has been found yet: the model counts as sharing
        // from the moment send() is called.
        model.scan();
        model.save();
        QCOMPARE(h.scanner.calls(), searches);
        QVERIFY(h.panels->saveRequests.empty());

        QTRY_VERIFY_WITH_TIMEOUT(!model.sharing(), 10000);
        QCOMPARE(model.message(), std::optional<QString>(HelperModel::sentMessage));
        // Shows that the slow listing really was waited for; without it the tick count would prove
        // nothing.
        QVERIFY(elapsed.elapsed() >= 2900);
        // The timer kept firing all along: about 60 times in 3 s.
        QVERIFY2(ticks >= 30, qPrintable(QString::number(ticks)));
        // One line means one share, so nothing asked for meanwhile led to a second.
        QCOMPARE(testing::readFile(log), std::string("a1b2\n"));
    }
};

int main(int argc, char** argv) {
    // Made first and so destroyed last, after the application and the tests that put files in it.
    testing::IsolatedTemporaryDirectory temporary;
    QApplication application(argc, argv);
    HelperModelTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "HelperModelTests.moc"
