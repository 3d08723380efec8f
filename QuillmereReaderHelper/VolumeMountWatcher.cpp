#include "QuillmereReaderHelper/VolumeMountWatcher.hpp"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "QuillmereReaderHelper/MountedVolumes.hpp"

namespace quillmere {

VolumeMountWatcher::VolumeMountWatcher(QObject* parent, QString mountinfo)
    : QObject(parent) {
    fd_ = ::open(QFile::encodeName(mountinfo).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    mounts_ = readMountIDs();
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &VolumeMountWatcher::changed);
}

VolumeMountWatcher::~VolumeMountWatcher() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

QSet<QString> VolumeMountWatcher::readMountIDs() {
    std::string text;
    char buffer[16384];
    if (::lseek(fd_, 0, SEEK_SET) != 0) return mounts_;
    for (;;) {
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    QSet<QString> ids;
    for (const auto& mount : MountedVolumes::parse(text))
        ids.insert(QString::fromStdString(mount.id));
    return ids;
}

void VolumeMountWatcher::changed() {
    QSet<QString> now = readMountIDs();
    bool mounted = false;
    for (const QString& id : now)
        if (!mounts_.contains(id)) mounted = true;
    mounts_ = std::move(now);
    if (mounted) emit volumeMounted();
}

} // namespace quillmere
