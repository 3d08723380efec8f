#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereReaderHelper/ReaderScanner.hpp"
#include "QuillmereReaderHelper/SharingService.hpp"

namespace quillmere {

// The open and save panels the model asks the user through.
class HelperPanels {
  public:
    struct OpenRequest {
        QString title;
        QString message;
        QString button;
        std::filesystem::path startFolder;
    };
    struct SaveRequest {
        QString title;
        QString proposedName;
    };
    virtual ~HelperPanels() = default;
    // The folder the user chose, or nothing when cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const OpenRequest& request) = 0;
    // Where to save, or nothing when cancelled.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) = 0;
};

// The state and behaviour behind the helper's window. Lives on the GUI thread; every change of state is
// announced by its signal, and only when the value really changed (readers always).
class HelperModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    Q_PROPERTY(QStringList notices READ noticeList NOTIFY noticesChanged)
    Q_PROPERTY(QString selected READ selectedText NOTIFY selectedChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(int bookCount READ bookCount NOTIFY readerChanged)

  public:
    static constexpr std::string_view usbToolName = "quillmere-mtp";
    static constexpr std::chrono::milliseconds minimumSearchDisplay{800};
    static constexpr std::string_view transferFolderPrefix = "Quillmere-";
    static constexpr std::string_view fileNameMiddle = " words.";

    static const QString openPanelTitle;
    static const QString openPanelMessage;
    static const QString openPanelButton;
    static const QString savePanelTitle;

    static const QString serviceMissingMessage;
    static const QString chooseIPhoneMessage;
    static const QString sentMessage;
    static const QString notSentMessage;
    static const QString savedMessage;

    // What the model uses of the outside world. The defaults are the real ones.
    struct Dependencies {
        // Runs one search; called off the GUI thread. The stop token is set when the model goes away (the
        // window closed): the search should then end soon, its result being dropped.
        std::function<ScanResult(const std::optional<std::filesystem::path>& folder,
                                 const std::optional<std::filesystem::path>& usbTool, std::stop_token stop)>
            scanner = [](const std::optional<std::filesystem::path>& folder,
                         const std::optional<std::filesystem::path>& usbTool, std::stop_token stop) {
                return ReaderScanner::scan(folder, usbTool, ScanEnvironment(), std::move(stop));
            };
        // The USB tool beside the running program; nothing when that cannot be told.
        std::optional<std::filesystem::path> usbTool = defaultUSBTool();
        std::shared_ptr<HelperPanels> panels;
        // Gives the sharing service, or nothing when there is none.
        std::function<std::unique_ptr<SharingService>()> sharingService;
        std::function<Date()> now = [] { return Date::now(); };
        std::chrono::milliseconds minimumSearchDisplay = HelperModel::minimumSearchDisplay;
        // Where the open panel starts.
        std::filesystem::path startFolder = defaultStartFolder();
    };

    explicit HelperModel(Dependencies dependencies, QObject* parent = nullptr);
    ~HelperModel() override;

    static std::optional<std::filesystem::path> defaultUSBTool();
    static std::filesystem::path defaultStartFolder();
    static QString fileName(const FoundReader& reader);

    bool scanning() const { return scanning_; }
    const std::vector<FoundReader>& readers() const { return readers_; }
    const std::vector<std::string>& notices() const { return notices_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::optional<QString>& message() const { return message_; }
    bool sharing() const { return sharing_; }
    const std::optional<Date>& lastSearch() const { return lastSearch_; }

    void setSelected(std::optional<std::string> id);

    const FoundReader* reader() const;
    int bookCount() const;
    // The distinct lookups of the selected reader; empty with no reader.
    std::vector<ImportedLookup> distinctLookups() const;

    // The private folder holding the last file prepared for sending.
    const std::optional<std::filesystem::path>& transferFolder() const { return transferFolder_; }

    QStringList noticeList() const;
    QString selectedText() const { return selected_ ? QString::fromStdString(*selected_) : QString(); }
    QString messageText() const { return message_.value_or(QString()); }

  public slots:
    void scan(const std::optional<std::filesystem::path>& folder = std::nullopt);
    void chooseReader();
    void send();
    void save();

  signals:
    void scanningChanged();
    void readersChanged();
    void noticesChanged();
    void selectedChanged();
    void messageChanged();
    void sharingChanged();
    void lastSearchChanged();
    // The selected reader may be another one: after readers or selected changed.
    void readerChanged();
    // A search has published its result.
    void searchFinished();

  private:
    void setScanning(bool value);
    void setReaders(std::vector<FoundReader> value);
    void setNotices(std::vector<std::string> value);
    void setMessage(std::optional<QString> value);
    void setSharing(bool value);
    void setLastSearch(std::optional<Date> value);
    void publish(ScanResult result);
    std::filesystem::path prepare(const FoundReader& reader);
    void serviceAnswered(bool can, const std::filesystem::path& file);
    void finishSharing(bool shared);

    Dependencies dependencies_;
    bool scanning_ = false;
    std::vector<FoundReader> readers_;
    std::vector<std::string> notices_;
    std::optional<std::string> selected_;
    std::optional<QString> message_;
    bool sharing_ = false;
    std::optional<Date> lastSearch_;
    std::unique_ptr<SharingService> service_;
    std::unique_ptr<SharingService> retiredService_;
    std::optional<std::filesystem::path> transferFolder_;
    // Set when the model goes away while a search runs, so that the search publishes nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Asks the search under way to stop; the model's end asks it, so that closing the window ends the
    // search (and the USB tool with it) instead of leaving it to run on in a process with no window.
    std::stop_source search_;
};

} // namespace quillmere
