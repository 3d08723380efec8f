#include "QuillmereReaderHelper/VolumeMountWatcher.hpp"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "QuillmereReaderHelper/MountedVolumes.hpp"

namespace quillmere {

namespace {

// The kernel reuses the id of an unmounted file system; a mount that follows an unmount between two reads
// of the table is still told apart by where it is and what it is.
QString key(const MountedVolumes::Mount& mount) {
    return QString::fromStdString(mount.id + ' ' + mount.device + ' ' + mount.type + ' ' + mount.source + ' ' +
                                  mount.mountPoint.string());
}

} // namespace

VolumeMountWatcher::VolumeMountWatcher(QObject* parent, QString mountinfo, QString sysfsRoot)
    : QObject(parent)
    , sysfsRoot_(std::move(sysfsRoot)) {
    fd_ = ::open(QFile::encodeName(mountinfo).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    for (const auto& mount : MountedVolumes::parse(readMountTable()))
        mounts_.insert(key(mount));
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &VolumeMountWatcher::reread);
}

VolumeMountWatcher::~VolumeMountWatcher() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

std::string VolumeMountWatcher::readMountTable() {
    std::string text;
    char buffer[16384];
    if (::lseek(fd_, 0, SEEK_SET) != 0) return text;
    for (;;) {
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

void VolumeMountWatcher::reread() {
    if (fd_ < 0) return;
    std::string table = readMountTable();
    if (table.empty()) return;
    QSet<QString> now;
    bool searchable = false;
    const std::filesystem::path sysfs(QFile::encodeName(sysfsRoot_).toStdString());
    for (const auto& mount : MountedVolumes::parse(table)) {
        QString id = key(mount);
        now.insert(id);
        // Judged as the scanner judges volumes, so that only a mount it would search starts one.
        if (!mounts_.contains(id) && MountedVolumes::judge(mount, sysfs).isExternalAndLocal()) searchable = true;
    }
    mounts_ = std::move(now);
    if (searchable) emit volumeMounted();
}

} // namespace quillmere
