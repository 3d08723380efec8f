#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace quillmere {

// Hands one file to the user's phone. The outcome is reported once, on the GUI thread, through the
// callback given to perform().
class SharingService {
  public:
    virtual ~SharingService() = default;
    // Answers once, on the GUI thread, whether this service can send the file now. The answer may come
    // before this returns, or later: looking for a phone may take seconds, and the window must not wait.
    virtual void canPerform(const std::filesystem::path& file, std::function<void(bool can)> answer) = 0;
    // Starts sending; done(true) when the file was handed over, done(false) when it was not.
    virtual void perform(const std::filesystem::path& file, std::function<void(bool shared)> done) = 0;
};

// Sends through KDE Connect's command-line client to a paired phone that is reachable now.
class KDEConnectSharingService : public QObject, public SharingService {
    Q_OBJECT
  public:
    struct Device {
        QString id;
        QString name;
        bool operator==(const Device&) const = default;
    };
    // Asked which phone to use when several are reachable; nothing means the user declined.
    using DeviceChooser = std::function<std::optional<QString>(const QList<Device>& devices)>;

    // Nothing when the client program is not on PATH.
    static std::unique_ptr<KDEConnectSharingService> make(DeviceChooser chooser);

    KDEConnectSharingService(QString program, DeviceChooser chooser);

    // "id name" lines of --list-available --id-name-only.
    static QList<Device> parseDevices(const QString& output);

    // Lists the reachable phones in the background; no phone within the time-out means it cannot.
    void canPerform(const std::filesystem::path& file, std::function<void(bool can)> answer) override;
    void perform(const std::filesystem::path& file, std::function<void(bool shared)> done) override;

  private:
    QString program_;
    DeviceChooser chooser_;
    QList<Device> devices_;
};

} // namespace quillmere
