// The whole road on a real mount: a FAT disk image holding a Kindle's vocabulary database is mounted under
// /media while the window is open, first while its first search still runs; the window finds it, shows its
// counts and saves the import file. A tmpfs mounted elsewhere starts no search. And the program ends at
// once when its window is closed during a slow search.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>

#include <unistd.h>

#include "QuillmereCore/EReaderTransfer.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereReaderHelper/QuillmereReaderHelper.hpp"
#include "tests/QuillmereReaderHelper/HelperFakes.hpp"
#include "tests/QuillmereReaderHelper/ReaderDatabases.hpp"
#include "tests/QuillmereReaderHelper/TestSupport.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

// Runs a program to its end; gives its exit code, or -1 when it could not run.
int run(const QString& program, const QStringList& arguments, QString* errors = nullptr) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (errors) *errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool kernelHasFAT() {
    QFile filesystems("/proc/filesystems");
    if (!filesystems.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : filesystems.readAll().split('\n'))
        if (line.trimmed().endsWith("vfat")) return true;
    return false;
}

// The disk image, its mount point under /media and the mount itself; all undone on every path.
class MountedImage {
  public:
    MountedImage() = default;
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;
    ~MountedImage() {
        if (mounted_ && run("umount", {mountPoint_}) != 0) run("fusermount", {"-u", mountPoint_});
        if (!mountPoint_.isEmpty()) QDir().rmdir(mountPoint_);
        if (!image_.empty()) fs::remove(image_);
    }

    // Makes a FAT image holding the database at system/vocabulary/vocab.db; gives why not, or nothing.
    std::optional<QString> make(const fs::path& image, const fs::path& database) {
        image_ = image;
        for (const char* tool : {"mkfs.vfat", "mmd", "mcopy"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return QString("%1 is not installed").arg(tool);
        testing::writeFile(image, "");
        fs::resize_file(image, 8 * 1024 * 1024);
        QString path = QFile::decodeName(image.c_str());
        QString errors;
        if (run("mkfs.vfat", {"-n", "KINDLE", path}, &errors) != 0) return "mkfs.vfat failed: " + errors;
        if (run("mmd", {"-i", path, "::/system", "::/system/vocabulary"}, &errors) != 0)
            return "mmd failed: " + errors;
        if (run("mcopy", {"-i", path, QFile::decodeName(database.c_str()), "::/system/vocabulary/vocab.db"},
                &errors) != 0)
            return "mcopy failed: " + errors;
        return std::nullopt;
    }

    // Mounts the image read-only under /media, with the kernel's FAT driver or else through FUSE.
    std::optional<QString> mount() {
        if (::geteuid() != 0) return QString("mounting a disk image needs root");
        if (mountPoint_.isEmpty())
            mountPoint_ = "/media/quillmere-test-" + QString::fromStdString(filesystem::makeUUID());
        if (!QDir().mkpath(mountPoint_)) return "cannot create " + mountPoint_;
        QString image = QFile::decodeName(image_.c_str());
        QString errors;
        if (kernelHasFAT() &&
            run("mount", {"-t", "vfat", "-o", "loop,ro", image, mountPoint_}, &errors) == 0) {
            mounted_ = true;
            return std::nullopt;
        }
        QString kernelErrors = errors.isEmpty() ? QString("the kernel has no FAT driver") : errors;
        if (!QStandardPaths::findExecutable("fusefat").isEmpty() && QFile::exists("/dev/fuse") &&
            run("fusefat", {"-o", "ro", image, mountPoint_}, &errors) == 0) {
            mounted_ = true;
            return std::nullopt;
        }
        return "cannot mount a FAT image here (" + kernelErrors +
               "; fusefat: " + (errors.isEmpty() ? QString("not available") : errors) + ")";
    }

    QString mountPoint() const { return mountPoint_; }

    bool unmount() {
        if (!mounted_) return true;
        if (run("umount", {mountPoint_}) != 0 && run("fusermount", {"-u", mountPoint_}) != 0) return false;
        mounted_ = false;
        return true;
    }

  private:
    fs::path image_;
    QString mountPoint_;
    bool mounted_ = false;
};

// A small tmpfs, as a container or a build tool mounts one: nothing a search would look at.
class TmpfsMount {
  public:
    explicit TmpfsMount(const fs::path& folder)
        : folder_(QFile::decodeName(folder.c_str())) {
        QDir().mkpath(folder_);
        mounted_ = run("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder_}) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) run("umount", {folder_});
    }
    bool mounted() const { return mounted_; }

  private:
    QString folder_;
    bool mounted_ = false;
};

// The helper's own dependencies, with the USB tool given and every search counted.
HelperModel::Dependencies countedDependencies(const fs::path& tool, std::shared_ptr<std::atomic<int>> searches) {
    HelperModel::Dependencies dependencies = standardDependencies(nullptr);
    dependencies.usbTool = tool;
    auto scan = dependencies.scanner;
    dependencies.scanner = [scan, searches](const auto& folder, const auto& usbTool, std::stop_token stop) {
        ++*searches;
        return scan(folder, usbTool, stop);
    };
    return dependencies;
}

// The program as it runs for a user, with a USB tool that takes long: the window is closed once the tool
// runs. Prints "closing" just before. Run as a child process by the test below.
int runClosingDuringSearch(int argc, char** argv, const fs::path& tool, const fs::path& started) {
    QApplication application(argc, argv);
    configureApplication(application);
    auto panels = std::make_shared<FileDialogPanels>();
    HelperModel::Dependencies dependencies = standardDependencies(panels);
    dependencies.usbTool = tool;
    HelperWindow window(std::move(dependencies));
    panels->setParent(&window);
    HelperDelegate delegate;
    delegate.applicationDidFinishLaunching(window);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!fs::exists(started) || !window.model()->scanning()) return;
        poll.stop();
        std::cout << "closing" << std::endl;
        window.close();
    });
    poll.start(20);
    QApplication::exec();
    return 0;
}

} // namespace

class EndToEndTests : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void aMountedKindleIsFoundShownAndSaved() {
        fs::path work = filesystem::createPrivateDirectory();
        filesystem::RemoveOnExit cleanup(work);
        // Newest first: "run" comes twice, from two books; its first lookup counts.
        testing::makeKindleDatabase(
            work / "vocab.db",
            {{"serendipity", "serendipity", "A happy serendipity.", "The Long Way", "A. Writer",
              1'700'000'004'000},
             {"running", "run", "She was running late.", "The Long Way", "A. Writer", 1'700'000'003'000},
             {"Run", "run", "Run!", "Second Book", "B. Writer", 1'700'000'002'000},
             {"embers", "ember", std::nullopt, "Second Book", "B. Writer", 1'700'000'001'000}});

        MountedImage image;
        if (auto why = image.make(work / "kindle.img", work / "vocab.db")) QSKIP(qPrintable(*why));
        if (::geteuid() != 0) QSKIP("mounting a disk image needs root");

        // The first search takes a while (its USB tool does); later ones are quick.
        fs::path toolStarted = work / "tool-started";
        testing::writeScript(work / "quillmere-mtp", "[ -e '" + toolStarted.string() + "' ] && exit 0\ntouch '" +
                                                         toolStarted.string() + "'\nsleep 3\n");
        auto searches = std::make_shared<std::atomic<int>>(0);
        auto panels = std::make_shared<testing::FakePanels>();
        panels->saveAnswer = work / "saved.quillmere-import";
        HelperModel::Dependencies dependencies = countedDependencies(work / "quillmere-mtp", searches);
        dependencies.panels = panels;
        HelperWindow window(std::move(dependencies));
        HelperModel* model = window.model();

        // The reader is mounted while the first search, which has already looked at the volumes, still shows.
        QSignalSpy finished(model, &HelperModel::searchFinished);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(toolStarted), 10'000);
        if (auto why = image.mount()) QSKIP(qPrintable(*why));
        QVERIFY2(model->scanning(), "the first search ended before the mount");
        QVERIFY(finished.wait(60'000));
        QVERIFY2(finished.count() == 2 || finished.wait(60'000), "no search followed the mount");
        if (!model->reader()) qWarning() << "notices:" << model->noticeList();
        QCOMPARE(window.view()->state(), HelperView::State::readerFound);
        QCOMPARE(searches->load(), 2);

        const FoundReader* reader = model->reader();
        QVERIFY(reader);
        QCOMPARE(reader->name, std::string("Kindle"));
        QCOMPARE(reader->result.lookups.size(), std::size_t(4));
        QCOMPARE(window.view()->foundReaderPanel()->wordCountText(), QStringLiteral("3 words"));
        QCOMPARE(window.view()->foundReaderPanel()->bookLineText(), QStringLiteral("From 2 books"));
        QCOMPARE(window.view()->foundReaderPanel()->wordsLineText(),
                 QStringLiteral("serendipity  \u00B7  run  \u00B7  ember"));
        QVERIFY(window.view()->visibleTexts().contains("Found your words."));

        model->save();
        QCOMPARE(model->message(), std::optional<QString>(HelperModel::savedMessage));
        auto saved = EReaderTransfer::read(work / "saved.quillmere-import", EReaderTransfer::maximumLookups);
        QCOMPARE(saved, reader->result);
        QCOMPARE(saved.format, EReaderFormat(EReaderFormat::kindle));
        QCOMPARE(saved.lookups[0].word, std::string("serendipity"));
        QCOMPARE(saved.lookups[0].sentence, std::optional<std::string>("A happy serendipity."));
        QCOMPARE(saved.lookups[0].bookTitle, std::optional<std::string>("The Long Way"));
        QCOMPARE(saved.lookups[0].lookedUpAt,
                 std::optional<Date>(Date::fromMillisecondsSince1970(1'700'000'004'000)));

        // Unplugged, the next search finds nothing; a tmpfs mounted then starts no search.
        QVERIFY(image.unmount());
        finished.clear();
        window.view()->findButton()->click();
        QVERIFY(finished.wait(60'000));
        QCOMPARE(window.view()->state(), HelperView::State::noReaderFound);
        int before = searches->load();
        {
            TmpfsMount scratch(work / "scratch");
            QVERIFY2(scratch.mounted(), "cannot mount a tmpfs");
            QTest::qWait(1500);
            QVERIFY(!model->scanning());
            QCOMPARE(searches->load(), before);
        }
        // Plugged in again, it is found again.
        if (auto why = image.mount()) QFAIL(qPrintable(*why));
        QVERIFY2(finished.wait(60'000), "no search followed the second mount");
        QCOMPARE(searches->load(), before + 1);
        QCOMPARE(window.view()->state(), HelperView::State::readerFound);
    }

    // Closing the window during a slow search stops the search and the tool: the program ends at once,
    // with no process left holding the reader.
    void closingTheWindowDuringASearchEndsTheProgram() {
        fs::path work = filesystem::createPrivateDirectory();
        filesystem::RemoveOnExit cleanup(work);
        fs::path pidFile = work / "tool-pid";
        testing::writeScript(work / "quillmere-mtp",
                             "echo $$ > '" + pidFile.string() + ".part'\nmv '" + pidFile.string() + ".part' '" +
                                 pidFile.string() + "'\nexec sleep 40\n");
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        helper.setProcessEnvironment(environment);
        helper.setStandardInputFile(QProcess::nullDevice());
        helper.start(QCoreApplication::applicationFilePath(),
                     {"--close-during-search", QFile::decodeName((work / "quillmere-mtp").c_str()),
                      QFile::decodeName(pidFile.c_str())});
        QVERIFY(helper.waitForStarted());
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        while (!output.contains("closing") && helper.state() != QProcess::NotRunning && waited.elapsed() < 20'000) {
            helper.waitForReadyRead(100);
            output += helper.readAllStandardOutput();
        }
        QVERIFY2(output.contains("closing"), "the window was never closed during a search");
        QElapsedTimer closed;
        closed.start();
        bool ended = helper.waitForFinished(5'000);
        qint64 took = closed.elapsed();
        pid_t tool = fs::exists(pidFile) ? std::stoi(testing::readFile(pidFile)) : 0;
        if (!ended) {
            helper.kill();
            helper.waitForFinished();
        }
        if (tool > 0) ::kill(tool, SIGKILL);
        QVERIFY2(ended, "the program was still running 5 s after its window closed");
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY2(took < 1000, qPrintable(QString("the program took %1 ms to end").arg(took)));
        QVERIFY(tool > 0);
        // The tool was stopped, not left running.
        QVERIFY(::kill(tool, 0) != 0);
    }
};

int main(int argc, char** argv) {
    // The child process of closingTheWindowDuringASearchEndsTheProgram, in its parent's temporary folder.
    if (argc == 4 && std::string_view(argv[1]) == "--close-during-search")
        return runClosingDuringSearch(1, argv, argv[2], argv[3]);
    testing::IsolatedTemporaryDirectory temporary;
    QApplication application(argc, argv);
    configureApplication(application);
    EndToEndTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "EndToEndTests.moc"
