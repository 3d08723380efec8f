// The whole road on a real mount: a FAT disk image holding a Kindle's vocabulary database is mounted under
// /media while the window is open; the window finds it, shows its counts and saves the import file.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>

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

  private:
    fs::path image_;
    QString mountPoint_;
    bool mounted_ = false;
};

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

        auto panels = std::make_shared<testing::FakePanels>();
        panels->saveAnswer = work / "saved.quillmere-import";
        HelperModel::Dependencies dependencies = standardDependencies(nullptr);
        dependencies.panels = panels;
        HelperWindow window(std::move(dependencies));
        HelperModel* model = window.model();

        QSignalSpy finished(model, &HelperModel::searchFinished);
        window.show();
        QVERIFY(finished.wait(60'000));
        QVERIFY(!model->scanning());

        // Mounting while no reader is shown starts the next search.
        finished.clear();
        if (auto why = image.mount()) QSKIP(qPrintable(*why));
        QVERIFY2(finished.wait(60'000), "no search followed the mount");
        if (!model->reader()) qWarning() << "notices:" << model->noticeList();
        QCOMPARE(window.view()->state(), HelperView::State::readerFound);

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
    }
};

int main(int argc, char** argv) {
    testing::IsolatedTemporaryDirectory temporary;
    QApplication application(argc, argv);
    configureApplication(application);
    EndToEndTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "EndToEndTests.moc"
