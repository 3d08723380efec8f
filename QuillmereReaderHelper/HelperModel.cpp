/*
 * Runs the helper's work behind the window: it searches for readers on a worker thread, keeps the
 * result and the selection, and sends or saves the selected reader's words. scan() clears the
 * state, and publish() fills it again on the GUI thread. send() goes through prepare(), the
 * service's canPerform and perform, and ends in finishSharing(). The scanning and sharing flags
 * keep these flows apart: a search is refused during either, and sending and saving are refused
 * while sharing. Callbacks that may come after the model has gone check alive_ first.
 */
#include "QuillmereReaderHelper/HelperModel.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/EReaderTransfer.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/EReaderIngest.hpp"

namespace quillmere {

namespace fs = std::filesystem;

const QString HelperModel::openPanelTitle = QStringLiteral("Choose your e-reader");
const QString HelperModel::openPanelMessage =
    QStringLiteral("Select the reader itself. Quillmere will find its saved-word file inside.");
const QString HelperModel::openPanelButton = QStringLiteral("Find words");
const QString HelperModel::savePanelTitle = QStringLiteral("Save your words");

const QString HelperModel::serviceMissingMessage =
    QStringLiteral("AirDrop isn't available on this Mac. Save the file to iCloud Drive, then open it in "
                   "Quillmere on your iPhone.");
const QString HelperModel::chooseIPhoneMessage =
    QStringLiteral("Choose your iPhone in AirDrop. Keep Wi-Fi and Bluetooth on on both devices.");
const QString HelperModel::sentMessage =
    QStringLiteral("Sent. On your iPhone, open the file in Quillmere, review your words, then tap Import.");
const QString HelperModel::notSentMessage =
    QStringLiteral("Your words haven't been sent. Try AirDrop again, or save the file to iCloud Drive.");
const QString HelperModel::savedMessage =
    QStringLiteral("Saved. Open this file in Quillmere on your iPhone to review and import it.");

namespace {

// What the user reads when the file cannot be written. A file-system error names the file the user knows,
// never the path of the hidden temporary it was being written under.
QString failureMessage(const std::exception& error, const QString& fileName) {
    // File-system exceptions derive from std::system_error and land here too; other exceptions
    // show their own text. Both values go into one arg() call, so a file name that contains "%2"
    // isn't expanded a second time.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return QStringLiteral("The file \"%1\" could not be saved: %2.")
            .arg(fileName, QString::fromStdString(filesystem::describe(system->code().value())));
    return QString::fromUtf8(error.what());
}

} // namespace

HelperModel::HelperModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , dependencies_(std::move(dependencies)) {
    // Either change can make reader() give another answer, so both are passed on as readerChanged.
    // One publish() can therefore emit it twice, and listeners must cope with a first call where
    // nothing is selected yet.
    connect(this, &HelperModel::readersChanged, this, &HelperModel::readerChanged);
    connect(this, &HelperModel::selectedChanged, this, &HelperModel::readerChanged);
}

// Late service callbacks see the flag as false, or find it expired: alive_ is declared after the
// services and so is destroyed before them. Stopping the search only asks; the destructor doesn't
// wait for the worker.
HelperModel::~HelperModel() {
    *alive_ = false;
    search_.request_stop();
}

// Only builds the path and doesn't check that the tool exists there.
std::optional<fs::path> HelperModel::defaultUSBTool() {
    QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty()) return std::nullopt;
    return fs::path(QFile::encodeName(folder).toStdString()) / usbToolName;
}

// Tries the user's folder under /run/media, then the one under /media, and falls back to /media
// itself. An empty USER skips both, since the bare parent folder would otherwise match.
fs::path HelperModel::defaultStartFolder() {
    QString user = qEnvironmentVariable("USER");
    for (const QString& candidate :
         {QStringLiteral("/run/media/") + user, QStringLiteral("/media/") + user}) {
        if (!user.isEmpty() && QDir(candidate).exists())
            return fs::path(QFile::encodeName(candidate).toStdString());
    }
    return "/media";
}

// Gives for example "Reader words." followed by the transfer extension. The constants are string
// views, so their length is passed along rather than relying on a terminating zero.
QString HelperModel::fileName(const FoundReader& reader) {
    return QString::fromStdString(reader.name) +
           QString::fromUtf8(fileNameMiddle.data(), fileNameMiddle.size()) +
           QString::fromUtf8(EReaderTransfer::fileExtension.data(), EReaderTransfer::fileExtension.size());
}

void HelperModel::setScanning(bool value) {
    if (scanning_ == value) return;
    scanning_ = value;
    emit scanningChanged();
}

// Replacing the list invalidates every pointer that reader() has handed out.
void HelperModel::setReaders(std::vector<FoundReader> value) {
    readers_ = std::move(value);
    emit readersChanged();
}

void HelperModel::setNotices(std::vector<std::string> value) {
    if (notices_ == value) return;
    notices_ = std::move(value);
    emit noticesChanged();
}

void HelperModel::setSelected(std::optional<std::string> id) {
    if (selected_ == id) return;
    selected_ = std::move(id);
    emit selectedChanged();
}

void HelperModel::setMessage(std::optional<QString> value) {
    if (message_ == value) return;
    message_ = std::move(value);
    emit messageChanged();
}

void HelperModel::setSharing(bool value) {
    if (sharing_ == value) return;
    sharing_ = value;
    emit sharingChanged();
}

void HelperModel::setLastSearch(std::optional<Date> value) {
    if (lastSearch_ == value) return;
    lastSearch_ = value;
    emit lastSearchChanged();
}

QStringList HelperModel::noticeList() const {
    QStringList list;
    for (const auto& notice : notices_)
        list.append(QString::fromStdString(notice));
    return list;
}

// Returns a pointer into readers_, to be used before the list changes. A selected id that matches
// no reader gives null, just like no selection.
const FoundReader* HelperModel::reader() const {
    if (!selected_) return nullptr;
    for (const auto& reader : readers_)
        if (reader.id == *selected_) return &reader;
    return nullptr;
}

std::vector<ImportedLookup> HelperModel::distinctLookups() const {
    const FoundReader* current = reader();
    if (!current) return {};
    return EReaderIngest::collapse(current->result.lookups);
}

// Counts different cleaned titles, so two spellings that clean to the same text count as one book.
// Lookups whose title cleans to nothing are left out, and the result may be 0.
int HelperModel::bookCount() const {
    std::set<std::string> titles;
    for (const auto& lookup : distinctLookups())
        if (auto title = BookTitleNormaliser::clean(lookup.bookTitle)) titles.insert(*title);
    return static_cast<int>(titles.size());
}

void HelperModel::scan(const std::optional<fs::path>& folder) {
    if (scanning_ || sharing_) return;
    setScanning(true);
    setMessage(std::nullopt);
    setReaders({});
    // Clearing the selection also ensures that publish() announces it again when the same reader
    // is found; setSelected() is silent for an unchanged id.
    setSelected(std::nullopt);
    setNotices({});

    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // The worker gets copies of all it needs and never touches the model, which may be gone before
    // the search ends.
    auto scanner = dependencies_.scanner;
    auto usbTool = dependencies_.usbTool;
    // A stop source can't be reset once stopped, so each search gets a new one, and its token is
    // taken after the replacement.
    search_ = std::stop_source();
    std::stop_token stop = search_.get_token();
    auto* watcher = new QFutureWatcher<ScanResult>(this);
    connect(watcher, &QFutureWatcher<ScanResult>::finished, this, [this, watcher, started] {
        ScanResult result = watcher->result();
        watcher->deleteLater();
        // Keeps the searching state up for the minimum time. With 800 ms, a search that took 300
        // waits another 500, and one that took 1200 gives -400 and is published at once.
        auto remaining = dependencies_.minimumSearchDisplay - std::chrono::milliseconds(started->elapsed());
        if (remaining.count() <= 0) {
            publish(std::move(result));
            return;
        }
        // With the model as context, the timer is dropped if the model is destroyed while waiting.
        QTimer::singleShot(remaining, this,
                           [this, result = std::move(result)]() mutable { publish(std::move(result)); });
    });
    // The future is set after the connection, so even a search that ends at once is noticed.
    watcher->setFuture(
        QtConcurrent::run([scanner, folder, usbTool, stop] { return scanner(folder, usbTool, stop); }));
}

void HelperModel::publish(ScanResult result) {
    // The readers go in before the selection, so that reader() finds the entry when
    // selectedChanged arrives. The scanning flag falls last, which keeps a new search out until
    // the whole result is in place.
    setReaders(std::move(result.readers));
    setNotices(std::move(result.notices));
    setSelected(readers_.empty() ? std::nullopt : std::optional<std::string>(readers_.front().id));
    setLastSearch(dependencies_.now());
    setScanning(false);
    emit searchFinished();
}

void HelperModel::chooseReader() {
    if (!dependencies_.panels) return;
    auto folder = dependencies_.panels->chooseFolder(
        {openPanelTitle, openPanelMessage, openPanelButton, dependencies_.startFolder});
    if (folder && !folder->empty()) scan(*folder);
}

// Writes the encoded words into a fresh folder of their own and returns the file's path; throws
// when the folder or file can't be made. Just one such folder is kept, so the previous transfer's
// file is removed first, and a failure to remove it doesn't stop the new one.
fs::path HelperModel::prepare(const FoundReader& reader) {
    if (transferFolder_) {
        std::error_code ignored;
        fs::remove_all(*transferFolder_, ignored);
    }
    fs::path folder =
        filesystem::temporaryDirectory() / (std::string(transferFolderPrefix) + filesystem::makeUUID());
    // mkdir fails if the name already exists, so a folder made by someone else is never reused.
    // Mode 0700 gives access to the owner alone.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), folder.string());
    // Recorded before the file is written, so that if writing throws, the next call still removes
    // this folder.
    transferFolder_ = folder;
    fs::path file = folder / QFile::encodeName(fileName(reader)).toStdString();
    std::string bytes = EReaderTransfer::encode(reader.result);
    // Owner-only, like everything else in the private temporary directory.
    filesystem::writeAtomically(file, bytes, 0600);
    return file;
}

void HelperModel::send() {
    const FoundReader* current = reader();
    if (!current || sharing_) return;
    fs::path file;
    try {
        file = prepare(*current);
    } catch (const std::exception& error) {
        setMessage(failureMessage(error, fileName(*current)));
        return;
    }
    std::unique_ptr<SharingService> service =
        dependencies_.sharingService ? dependencies_.sharingService() : nullptr;
    if (!service) {
        setMessage(serviceMissingMessage);
        return;
    }
    service_ = std::move(service);
    // The service may answer at once, or only after looking for a phone for seconds; meanwhile the window
    // stays usable, with sending, saving and searching refused as while sharing.
    struct Asking {
        bool returned = false;
        std::optional<bool> early;
    };
    auto asking = std::make_shared<Asking>();
    std::weak_ptr<bool> alive = alive_;
    // An answer given inside canPerform is only stored in early and handled below, once the call
    // has returned. A later answer goes straight to serviceAnswered(). Either way it is handled
    // outside the canPerform call that send() makes.
    service_->canPerform(file, [this, alive, asking, file](bool can) {
        if (alive.expired() || !*alive.lock()) return;
        if (!asking->returned) {
            asking->early = can;
            return;
        }
        serviceAnswered(can, file);
    });
    asking->returned = true;
    if (asking->early) {
        serviceAnswered(*asking->early, file);
        return;
    }
    // No answer yet: sharing is set now to hold off other actions, and serviceAnswered() clears it
    // again if the service can't perform.
    setSharing(true);
}

void HelperModel::serviceAnswered(bool can, const fs::path& file) {
    if (!can) {
        setSharing(false);
        setMessage(serviceMissingMessage);
        // Kept until the next transfer ends: the service may still be on the stack that answered.
        retiredService_ = std::move(service_);
        return;
    }
    // Already true after a late answer, when this emits nothing; after an early one this is where
    // sharing begins.
    setSharing(true);
    setMessage(chooseIPhoneMessage);
    std::weak_ptr<bool> alive = alive_;
    service_->perform(file, [this, alive](bool shared) {
        if (alive.expired() || !*alive.lock()) return;
        // The service may report from inside perform(); let it return first.
        QTimer::singleShot(0, this, [this, shared] { finishSharing(shared); });
    });
}

void HelperModel::finishSharing(bool shared) {
    // A second report for the same transfer finds sharing over and is ignored, so it can't change
    // the message or retire the service twice.
    if (!sharing_) return;
    setSharing(false);
    setMessage(shared ? sentMessage : notSentMessage);
    // Kept until the next transfer ends: the service may still be on the stack that reported.
    retiredService_ = std::move(service_);
}

// Writes straight to the chosen place without the transfer folder. Cancelling the panel leaves the
// message as it was.
void HelperModel::save() {
    const FoundReader* current = reader();
    if (!current || sharing_ || !dependencies_.panels) return;
    auto location = dependencies_.panels->chooseSaveLocation({savePanelTitle, fileName(*current)});
    if (!location || location->empty()) return;
    try {
        filesystem::writeAtomically(*location, EReaderTransfer::encode(current->result));
        setMessage(savedMessage);
    } catch (const std::exception& error) {
        // Names the file as the user chose it in the panel, which may differ from the proposed
        // name.
        setMessage(failureMessage(error, QFile::decodeName(location->filename().c_str())));
    }
}

} // namespace quillmere
