/*
 * Drives the helper window through its states and compares the visible texts, in order, with the
 * expected wording. The window tests build a Window fixture whose scanner, panels and sharing are
 * fakes and whose clock is fixed. Searches end asynchronously, so a test usually queues a result
 * on the fake scanner, starts a search and waits for searchFinished before it looks at the view.
 * The first show of a window starts a search by itself, which is why the expected call counts
 * include one search more than the tests ask for.
 */
#include <QApplication>
#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <latch>

#include "QuillmereReaderHelper/QuillmereReaderHelper.hpp"
#include "tests/QuillmereReaderHelper/HelperFakes.hpp"
#include "tests/QuillmereReaderHelper/TestSupport.hpp"

using namespace quillmere;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Three entries for each step, number, title and detail, flattened in the order the view lists
// them. The steps are expected before the first search and after one that found nothing. While
// searching or with a reader shown, "Connect your reader" must be absent.
const QStringList instructionTexts = {
    "1", "Connect your reader",           "Use a USB cable that transfers data, not a charging-only cable.",
    "2", "Allow the connection",          "If your reader asks, tap Connect or Computer connection.",
    "3", "Let Quillmere find your words", "Kindle, Kobo and PocketBook. No hidden folders to find."};

// Listed last in the expected texts, so containsInOrder also proves that it comes after the
// buttons or the sent message.
const QString footer =
    "Your e-reader is only read. Nothing on it is changed. Keep this app open until the AirDrop finishes.";

// Members are destroyed in reverse order, so the window, declared last, goes before the fakes
// whose functions it was given. Keep it last.
struct Window {
    testing::FakeScanner scanner;
    std::shared_ptr<testing::FakePanels> panels = std::make_shared<testing::FakePanels>();
    testing::FakeSharing sharing;
    std::unique_ptr<HelperWindow> window;

    Window() {
        HelperModel::Dependencies dependencies;
        dependencies.scanner = scanner.function();
        dependencies.usbTool = std::nullopt;
        dependencies.panels = panels;
        dependencies.sharingService = sharing.factory();
        // With no minimum display time, a search can end as soon as the fake returns.
        dependencies.minimumSearchDisplay = 0ms;
        // A fixed clock lets nothingFound build the expected "Looked at" line from the same
        // instant.
        dependencies.now = [] { return Date::fromSecondsSince1970(1'700'000'000); };
        window = std::make_unique<HelperWindow>(std::move(dependencies));
        // Mounts elsewhere on the machine must not start searches these tests count.
        window->mountWatcher()->disconnect();
    }
    HelperModel* model() const { return window->model(); }
    HelperView* view() const { return window->view(); }
    QStringList texts() const { return view()->visibleTexts(); }

    // Shows the window and lets the search it starts end (with nothing found).
    void show() {
        // The spy has to exist before the search starts, or a signal sent early would go
        // unnoticed.
        QSignalSpy finished(model(), &HelperModel::searchFinished);
        window->show();
        QVERIFY(finished.wait(5000));
    }

    // Queues the result, starts a search and waits for its end. Call it after show(): the search
    // that show() starts has then already finished and cannot take the queued result.
    void search(ScanResult result) {
        scanner.results->push_back(std::move(result));
        QSignalSpy finished(model(), &HelperModel::searchFinished);
        model()->scan();
        QVERIFY(finished.wait(5000));
    }
};

// Writes the window to $QUILLMERE_SCREENSHOTS/name.png when that folder is given.
void screenshot(QWidget* window, const QString& name) {
    QString folder = qEnvironmentVariable("QUILLMERE_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QTest::qWait(200); // let the layouts settle
    // save() does not create the folder, and its outcome does not affect the test.
    window->grab().save(folder + "/" + name + ".png");
}

// Makes count lookups that cycle through distinct words and three book titles. words(5000, 1500)
// runs from word0 to word1499 and then starts again, so lookup 1500 is word0 once more. distinct
// is a divisor and must not be zero.
std::vector<ImportedLookup> words(int count, int distinct) {
    std::vector<ImportedLookup> lookups;
    for (int i = 0; i < count; ++i)
        lookups.push_back(
            testing::lookup("word" + std::to_string(i % distinct), "Book " + std::to_string(i % 3)));
    return lookups;
}

// Looks for each expected text as a whole entry, starting from the position of the previous match.
// Other entries may lie between: {"a", "c"} passes on {"a", "b", "c"} with positions 0 and 2, but
// fails on {"c", "a"}, where no "c" follows position 1.
bool containsInOrder(const QStringList& texts, const QStringList& expected) {
    qsizetype at = 0;
    for (const auto& text : expected) {
        at = texts.indexOf(text, at);
        if (at < 0) {
            // QVERIFY prints only the expression that failed, so the missing text and the full
            // list are logged here.
            qWarning() << "missing in order:" << text << "in" << texts;
            return false;
        }
    }
    return true;
}

} // namespace

// Qt Test runs the private slots one by one in the order they are declared, with initTestCase once
// before the others. A new test only needs to be another private slot.
class HelperViewTests : public QObject {
    Q_OBJECT

  private slots:
    // Expected texts such as "1,500 words" use US digit grouping, so the locale must not come from
    // the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The first state can be read because nothing runs the event loop between show() and the
    // checks after it. Adding a wait there would let the search begin.
    void theWindowOpensAtItsSizeAndSearchesWhenFirstShown() {
        Window w;
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Quillmere E-reader Helper"));
        QCOMPARE(w.window->size(), QSize(620, 680));
        // Closing the one window ends the program.
        QVERIFY(QApplication::quitOnLastWindowClosed());
        QVERIFY(w.window->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(w.window->minimumSizeHint().width() >= 520);
        QVERIFY(w.window->minimumSizeHint().height() >= 560);
        QSignalSpy finished(w.model(), &HelperModel::searchFinished);
        w.window->show();
        // Shown, before the first search has started: the not-searched-yet state.
        QCOMPARE(w.view()->state(), HelperView::State::notSearchedYet);
        QVERIFY(containsInOrder(
            w.texts(), QStringList{"QUILLMERE", "Your reading.\nYour words.",
                                   "Bring the words from your e-reader to Quillmere on your iPhone."} +
                           instructionTexts +
                           QStringList{"No readable vocabulary file found yet. Connect your reader "
                                       "and try again.",
                                       "Find my reader", "Choose reader\u2026", footer}));
        QVERIFY(finished.wait(5000));
        // Only the first show may search. The short wait gives a wrongly started second search
        // time to reach the scanner, so the count of one means something.
        w.window->hide();
        w.window->show();
        QTest::qWait(100);
        QCOMPARE(w.scanner.calls(), std::size_t(1));
        // Far below the minimum, so the window has to stop at its own limits instead of taking the
        // requested size.
        w.window->resize(100, 100);
        QVERIFY(w.window->width() >= 520 && w.window->height() >= 560);
    }

    // Builds a second window because this one needs a scanner that blocks. The fixture's own
    // window is never shown here and so starts no search; it only lends its fake scanner.
    void searching() {
        Window w;
        // Shared ownership keeps the latch alive for as long as either the test or the scanner
        // function holds it.
        auto gate = std::make_shared<std::latch>(1);
        auto function = w.scanner.function();
        // Hold the search until the window has been looked at.
        HelperModel::Dependencies dependencies;
        // The wait has to happen off the GUI thread: this test opens the gate from that thread, so
        // blocking it would mean the gate never opens.
        dependencies.scanner = [gate, function](const auto& folder, const auto& tool, std::stop_token stop) {
            gate->wait();
            return function(folder, tool, stop);
        };
        dependencies.usbTool = std::nullopt;
        dependencies.minimumSearchDisplay = 0ms;
        HelperWindow window(std::move(dependencies));
        // Scanning before showing means the view is already in the searching state at first look,
        // without the event loop having run.
        window.model()->scan();
        window.show();
        QCOMPARE(window.view()->state(), HelperView::State::searching);
        QStringList texts = window.view()->visibleTexts();
        QVERIFY(
            containsInOrder(texts, {"Your reading.\nYour words.", "Looking for your reader\u2026",
                                    "Keep it connected. This can take up to a minute.", "Find my reader"}));
        QVERIFY(!texts.contains("Connect your reader"));
        QVERIFY(!window.view()->findButton()->isEnabled());
        QVERIFY(!window.view()->chooseButton()->isEnabled());
        screenshot(&window, "searching");
        // Created while the gate is still closed, so the end of the search cannot slip past it.
        QSignalSpy finished(window.model(), &HelperModel::searchFinished);
        gate->count_down();
        QVERIFY(finished.wait(5000));
        QVERIFY(window.view()->findButton()->isEnabled());
    }

    // The last search's time: the time of day of standard length, seconds included, in the user's locale.
    void searchTimeFollowsTheLocale() {
        // The patterns check the shape and not the digits, so the result does not depend on the
        // machine's time zone. U+202F, the narrow no-break space that some locale data puts before
        // AM or PM, is listed separately because \s does not match it by default.
        struct Case {
            const char* locale;
            const char* pattern;
        } cases[] = {
            {"en_US", "^\\d{1,2}:\\d{2}:\\d{2}[\\s\\x{202F}][AP]M$"},
            {"de_DE", "^\\d{2}:\\d{2}:\\d{2}$"},
            {"fi_FI", "^\\d{1,2}\\.\\d{2}\\.\\d{2}$"},
        };
        // A default-constructed QLocale is the current default. It is kept because setDefault
        // changes the whole process, and later tests expect the US locale.
        QLocale previous;
        for (const auto& c : cases) {
            QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
            QString time = HelperView::timeText(Date::fromSecondsSince1970(1'700'000'000));
            QVERIFY2(QRegularExpression(QString::fromLatin1(c.pattern)).match(time).hasMatch(),
                     qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.locale), time)));
        }
        QLocale::setDefault(previous);
    }

    void nothingFound() {
        Window w;
        w.show();
        // No readers and one message from the scanner. The view has to show that message after its
        // own help texts and before the buttons.
        w.search({{},
                  {"This build cannot check newer Kindles over USB. Use the packaged Quillmere Reader Helper "
                   "app."}});
        QCOMPARE(w.view()->state(), HelperView::State::noReaderFound);
        // Computed from the instant the fixture's clock returns. The pattern check guards against
        // a comparison that passes because both sides are equally malformed.
        QString time = HelperView::timeText(Date::fromSecondsSince1970(1'700'000'000));
        QVERIFY2(QRegularExpression("^\\d{1,2}:\\d{2}:\\d{2}([\\s\\x{202F}][AP]M)?$").match(time).hasMatch(),
                 qPrintable(time));
        QStringList texts = w.texts();
        QVERIFY(containsInOrder(
            texts,
            QStringList{"Your reading.\nYour words."} + instructionTexts +
                QStringList{
                    "Looked at " + time + " \u2014 no reader found.",
                    "Your reader should ask to connect when you plug it in \u2014 on a PocketBook, tap "
                    "Connect; on a Kindle or Kobo, unlock it. If it never asks, the cable is probably "
                    "charge-only: use the one that came with the reader, plugged straight into the Mac.",
                    "If it still can't be found, the words can be copied across by hand instead \u2014 "
                    "the steps are at " +
                        HelperView::helpPageAddress + ".",
                    "This build cannot check newer Kindles over USB. Use the packaged Quillmere Reader "
                    "Helper app.",
                    "Find my reader", footer}));
        QVERIFY(!texts.contains("No readable vocabulary file found yet. Connect your reader and try again."));
        screenshot(w.window.get(), "nothing-found");

        // A mount with no reader shown searches again.
        w.view()->volumeMounted();
        // Three calls: the one from show(), the one from search() and the one for the mount. The
        // count is polled because the scanner need not be called at once.
        QTRY_COMPARE(w.scanner.calls(), std::size_t(3));
    }

    // A mount while the search looks elsewhere is not lost: the search may have listed the volumes before
    // it, so one more search follows when it ends without a reader.
    void aMountDuringASearchIsSearchedAfterIt() {
        // The second window below uses this fixture's scanner function, so both windows add to one
        // call counter. The search from show() is call one.
        Window w;
        w.show();
        auto gate = std::make_shared<std::latch>(1);
        auto function = w.scanner.function();
        HelperModel::Dependencies dependencies;
        dependencies.scanner = [gate, function](const auto& folder, const auto& tool, std::stop_token stop) {
            gate->wait();
            return function(folder, tool, stop);
        };
        dependencies.usbTool = std::nullopt;
        dependencies.minimumSearchDisplay = 0ms;
        HelperWindow window(std::move(dependencies));
        QSignalSpy finished(window.model(), &HelperModel::searchFinished);
        window.show();
        // The search begins only once the event loop runs after show(), so the mounts must wait
        // until it is under way.
        QTRY_VERIFY(window.model()->scanning());
        // Two mounts during the same search must lead to one further search, not two.
        window.view()->volumeMounted();
        window.view()->volumeMounted();
        auto kindle = testing::reader("Kindle", EReaderFormat::kindle, {testing::lookup("ember")});
        // Queued while the gate still holds the first search: that search gets the empty result,
        // and the follow-up gets the Kindle.
        w.scanner.results->push_back(ScanResult{});
        w.scanner.results->push_back(ScanResult{{kindle}, {}});
        // A latch stays open once it reaches zero, so the follow-up search passes it without
        // waiting.
        gate->count_down();
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(w.scanner.calls(), std::size_t(3)); // w's own first search, then these two
        QCOMPARE(window.view()->state(), HelperView::State::readerFound);

        // A mount during a search that then finds a reader starts nothing more.
        window.view()->findButton()->click();
        QVERIFY(window.model()->scanning());
        window.view()->volumeMounted();
        w.scanner.results->push_back(ScanResult{{kindle}, {}});
        QTRY_COMPARE(finished.count(), 3);
        // Leaves time for an unwanted fifth call to show up before the count is checked.
        QTest::qWait(100);
        QCOMPARE(w.scanner.calls(), std::size_t(4));
    }

    void found() {
        Window w;
        w.show();
        // Ten lookups give nine words, because "quill" and "Quill" are combined and the first
        // spelling is kept. Three different titles give "From 3 books"; lookups without a title
        // add none. The words line stops after eight, so "gloaming" is counted but not listed.
        std::vector<ImportedLookup> lookups = {testing::lookup("serendipity", "The Long Way"),
                                               testing::lookup("quill", "The Long Way"),
                                               testing::lookup("Quill", "Second Book"),
                                               testing::lookup("ember", "Second Book"),
                                               testing::lookup("lantern"),
                                               testing::lookup("marrow", "Third"),
                                               testing::lookup("thistle"),
                                               testing::lookup("copse"),
                                               testing::lookup("brume"),
                                               testing::lookup("gloaming")};
        w.search({{testing::reader("Kindle", EReaderFormat::kindle, lookups)}, {}});
        QCOMPARE(w.view()->state(), HelperView::State::readerFound);
        QStringList texts = w.texts();
        QVERIFY(containsInOrder(
            texts,
            {"Found your words.", "Bring the words from your e-reader to Quillmere on your iPhone.", "Kindle",
             "9 words", "From 3 books",
             "serendipity  \u00B7  quill  \u00B7  ember  \u00B7  lantern  \u00B7  marrow  \u00B7  thistle  "
             "\u00B7  copse  \u00B7  brume",
             "Send to iPhone",
             "Choose your iPhone in AirDrop. Quillmere opens a preview before adding anything.",
             "Save file instead\u2026", "Find my reader", "Choose reader\u2026", footer}));
        QVERIFY(!texts.contains("Connect your reader"));
        QVERIFY(!w.view()->foundReaderPanel()->showsCapNote());
        QVERIFY(!w.view()->foundReaderPanel()->showsPocketBookNote());
        screenshot(w.window.get(), "found");

        // A mount while a reader is shown starts nothing.
        w.view()->volumeMounted();
        QTest::qWait(100);
        // The two calls are those from show() and search().
        QCOMPARE(w.scanner.calls(), std::size_t(2));
    }

    void foundPanelVariants() {
        // name is the message printed on failure. An empty wordsLine means the line is not checked
        // for that case.
        struct Case {
            const char* name;
            std::vector<FoundReader> readers;
            QString wordCount;
            QString bookLine;
            QString wordsLine;
            bool capNote;
            bool pocketBookNote;
            bool sendArea;
        };
        const QString noWords =
            "No saved words were found. Save some words on your reader, then reconnect it. For "
            "Kindle, check that Vocabulary Builder is enabled.";
        // The cap note depends on saved entries, not on combined words: 5,000 lookups of 1,500
        // different words show "1,500 words" with the note, while 4,999 lookups show none. An
        // empty reader hides the send area, and PocketBook has its own hint in place of the
        // general one.
        const std::vector<Case> cases = {
            {"the cap",
             {testing::reader("Kobo", EReaderFormat::kobo, words(5000, 1500))},
             "1,500 words",
             "From 3 books",
             "",
             true,
             false,
             true},
            {"under the cap",
             {testing::reader("Kobo", EReaderFormat::kobo, words(4999, 4999))},
             "4,999 words",
             "From 3 books",
             "",
             false,
             false,
             true},
            {"one word",
             {testing::reader("Kindle", EReaderFormat::kindle,
                              {testing::lookup("run"), testing::lookup("Run")})},
             "1 words",
             "Book details weren't saved by this reader.",
             "run",
             false,
             false,
             true},
            {"an empty PocketBook",
             {testing::reader("PocketBook", EReaderFormat::pocketbook, {})},
             "0 words",
             "Book details weren't saved by this reader.",
             "Highlight a few words on your reader, then reconnect it.",
             false,
             true,
             false},
            {"an empty Kobo",
             {testing::reader("Kobo", EReaderFormat::kobo, {})},
             "0 words",
             "Book details weren't saved by this reader.",
             noWords,
             false,
             false,
             false},
        };
        for (const auto& c : cases) {
            // A fresh window for each case, so no reader or selection carries over from the one
            // before.
            Window w;
            w.show();
            w.search({c.readers, {}});
            auto* panel = w.view()->foundReaderPanel();
            QVERIFY2(panel->wordCountText() == c.wordCount, c.name);
            QVERIFY2(panel->bookLineText() == c.bookLine, c.name);
            if (!c.wordsLine.isEmpty()) QVERIFY2(panel->wordsLineText() == c.wordsLine, c.name);
            QVERIFY2(panel->showsCapNote() == c.capNote, c.name);
            QVERIFY2(panel->showsPocketBookNote() == c.pocketBookNote, c.name);
            // isVisibleTo asks about visibility relative to the view, so the answer does not
            // depend on whether the window itself is on screen.
            QVERIFY2(w.view()->sendArea()->isVisibleTo(w.view()) == c.sendArea, c.name);
            QVERIFY2(w.texts().contains("Found your words."), c.name);
            if (c.capNote)
                QVERIFY(w.texts().contains(
                    "Showing the newest 5,000 saved entries. Repeated words are combined."));
            if (c.pocketBookNote)
                QVERIFY(w.texts().contains(
                    "These are words and short phrases you highlighted. PocketBook doesn't keep "
                    "a history of every dictionary lookup."));
        }
    }

    void twoReadersArePicked() {
        Window w;
        w.show();
        // Both readers have the same name, so the picker has to number them. The first is selected
        // to begin with, hence one word at first and two after the switch.
        auto first = testing::reader("Kindle", EReaderFormat::kindle, {testing::lookup("alpha")});
        auto second = testing::reader("Kindle", EReaderFormat::kindle,
                                      {testing::lookup("beta"), testing::lookup("gamma")});
        w.search({{first, second}, {}});
        auto* panel = w.view()->foundReaderPanel();
        QCOMPARE(panel->pickerEntries(), (QStringList{"Kindle \u00B7 Reader 1", "Kindle \u00B7 Reader 2"}));
        QCOMPARE(panel->wordCountText(), QStringLiteral("1 words"));
        auto* picker = panel->findChild<QComboBox*>("readerPicker");
        QVERIFY(picker);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so the test emits it by hand.
        picker->setCurrentIndex(1);
        emit picker->activated(1);
        // The selection is compared by id, as the name would not tell the two readers apart.
        QCOMPARE(w.model()->selected(), std::optional<std::string>(second.id));
        QCOMPARE(panel->wordCountText(), QStringLiteral("2 words"));
        QCOMPARE(panel->wordsLineText(), QStringLiteral("beta  \u00B7  gamma"));
    }

    void sent() {
        Window w;
        w.show();
        w.search(
            {{testing::reader("Kindle", EReaderFormat::kindle, {testing::lookup("ember", "Fire")})}, {}});
        QTest::mouseClick(w.view()->sendArea()->sendButton(), Qt::LeftButton);
        // Sharing lasts until the fake reports an outcome, which leaves time to check that all
        // four buttons are disabled.
        QVERIFY(w.model()->sharing());
        QVERIFY(w.texts().contains(HelperModel::chooseIPhoneMessage));
        for (QPushButton* button : {w.view()->sendArea()->sendButton(), w.view()->sendArea()->saveButton(),
                                    w.view()->findButton(), w.view()->chooseButton()})
            QVERIFY(!button->isEnabled());
        // Plays the part of the sharing service finishing successfully. The model may handle this
        // later, so the next line polls.
        w.sharing.report(true);
        QTRY_VERIFY(!w.model()->sharing());
        QStringList texts = w.texts();
        QVERIFY(
            containsInOrder(texts, {"Found your words.", "1 words", "From 1 books", "ember", "Send to iPhone",
                                    HelperModel::sentMessage, "Find my reader", footer}));
        QVERIFY(w.view()->sendArea()->sendButton()->isEnabled());
        screenshot(w.window.get(), "sent");
    }
};

// The temporary directory is set up before the application exists and, being declared first, is
// removed after it. Widgets need the QApplication, so it must be created before any test runs.
// qExec returns the number of failed tests, which makes the exit code zero only when all pass.
int main(int argc, char** argv) {
    testing::IsolatedTemporaryDirectory temporary;
    QApplication application(argc, argv);
    configureApplication(application);
    HelperViewTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "HelperViewTests.moc"
