#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <string>

class QSocketNotifier;

namespace quillmere {

// Tells when a volume that a search would look at is mounted, by watching /proc/self/mountinfo, which the
// kernel flags with POLLPRI whenever the mount table changes.
class VolumeMountWatcher : public QObject {
    Q_OBJECT
  public:
    explicit VolumeMountWatcher(QObject* parent = nullptr,
                                QString mountinfo = QStringLiteral("/proc/self/mountinfo"),
                                QString sysfsRoot = QStringLiteral("/sys"));
    ~VolumeMountWatcher() override;

    bool isWatching() const { return fd_ >= 0; }

  public slots:
    // Reads the mount table again and tells of the new mounts; called whenever the kernel flags a change.
    void reread();

  signals:
    // A mount that was not there before has appeared, and it is external and local, as the scanner judges
    // volumes: loop devices, overlays and the tmpfs of a container start no search.
    void volumeMounted();

  private:
    std::string readMountTable();

    int fd_ = -1;
    QString sysfsRoot_;
    QSocketNotifier* notifier_ = nullptr;
    QSet<QString> mounts_;
};

} // namespace quillmere
