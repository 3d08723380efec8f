#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QSocketNotifier;

namespace quillmere {

// Tells when a file system is mounted, by watching /proc/self/mountinfo, which the kernel flags with
// POLLPRI whenever the mount table changes.
class VolumeMountWatcher : public QObject {
    Q_OBJECT
  public:
    explicit VolumeMountWatcher(QObject* parent = nullptr,
                                QString mountinfo = QStringLiteral("/proc/self/mountinfo"));
    ~VolumeMountWatcher() override;

    bool isWatching() const { return fd_ >= 0; }

  signals:
    // A mount that was not there before has appeared.
    void volumeMounted();

  private:
    QSet<QString> readMountIDs();
    void changed();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QSet<QString> mounts_;
};

} // namespace quillmere
