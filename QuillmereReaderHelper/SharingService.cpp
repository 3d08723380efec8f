/*
 * Sends a file to a phone by running KDE Connect's command-line client, once to list the reachable
 * devices and once to share. The two steps are tied by devices_, which canPerform() fills and
 * perform() reads, so a listing must have succeeded before perform() has a device to send to. Both
 * start the client without blocking and report through callbacks run by the event loop.
 */
#include "QuillmereReaderHelper/SharingService.hpp"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace quillmere {

namespace {
constexpr int listTimeoutMilliseconds = 10'000;
}

std::unique_ptr<KDEConnectSharingService> KDEConnectSharingService::make(DeviceChooser chooser) {
    QString program = QStandardPaths::findExecutable(QStringLiteral("kdeconnect-cli"));
    if (program.isEmpty()) return nullptr;
    return std::make_unique<KDEConnectSharingService>(program, std::move(chooser));
}

KDEConnectSharingService::KDEConnectSharingService(QString program, DeviceChooser chooser)
    : program_(std::move(program))
    , chooser_(std::move(chooser)) {}

QList<KDEConnectSharingService::Device> KDEConnectSharingService::parseDevices(const QString& output) {
    QList<Device> devices;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) continue;
        // Only the first space separates, so names keep theirs: "a1b2 My Phone" gives id "a1b2"
        // and name "My Phone". A line without a space serves as both.
        qsizetype space = trimmed.indexOf(QLatin1Char(' '));
        QString id = space < 0 ? trimmed : trimmed.left(space);
        QString name = space < 0 ? id : trimmed.mid(space + 1).trimmed();
        devices.append(Device{id, name});
    }
    return devices;
}

void KDEConnectSharingService::canPerform(const std::filesystem::path& file,
                                          std::function<void(bool)> answer) {
    // Emptied first, so that a failed or unfinished listing leaves no phone from an earlier one
    // for perform() to use.
    devices_.clear();
    if (file.empty()) {
        QTimer::singleShot(0, this, [answer] { answer(false); });
        return;
    }
    auto* list = new QProcess(this);
    list->setProcessChannelMode(QProcess::SeparateChannels);
    list->setStandardInputFile(QProcess::nullDevice());
    // Answered once: by the listing's end, its failure to start, or the time-out, whichever comes first.
    auto answered = std::make_shared<bool>(false);
    auto finish = [list, answer, answered](bool can) {
        if (*answered) return;
        *answered = true;
        // Deleted later because this can run inside one of the process's own signals.
        list->deleteLater();
        answer(can);
    };
    connect(list, &QProcess::finished, this, [this, list, finish](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) return finish(false);
        devices_ = parseDevices(QString::fromUtf8(list->readAllStandardOutput()));
        finish(!devices_.isEmpty());
    });
    connect(list, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
        // finished() never comes after a failed start, so it is answered here. A crash still ends
        // in finished().
        if (error == QProcess::FailedToStart) finish(false);
    });
    // With list as the context, deleting the process also cancels the time-out.
    QTimer::singleShot(listTimeoutMilliseconds, list, [list, finish] {
        list->kill();
        finish(false);
    });
    list->start(program_, {QStringLiteral("--list-available"), QStringLiteral("--id-name-only")});
}

void KDEConnectSharingService::perform(const std::filesystem::path& file, std::function<void(bool)> done) {
    // One phone is used without asking, and several go to the chooser. No phones, no chooser or a
    // declined choice leave this empty, and done(false) follows.
    std::optional<QString> device;
    if (devices_.size() == 1)
        device = devices_.front().id;
    else if (devices_.size() > 1 && chooser_)
        device = chooser_(devices_);
    if (!device) {
        // Reported after perform() returns, as a real transfer would be.
        QTimer::singleShot(0, this, [done] { done(false); });
        return;
    }
    auto* send = new QProcess(this);
    send->setStandardInputFile(QProcess::nullDevice());
    // Output is discarded because only the exit code is used.
    send->setStandardOutputFile(QProcess::nullDevice());
    send->setStandardErrorFile(QProcess::nullDevice());
    connect(send, &QProcess::finished, this, [send, done](int code, QProcess::ExitStatus status) {
        send->deleteLater();
        done(status == QProcess::NormalExit && code == 0);
    });
    connect(send, &QProcess::errorOccurred, this, [send, done](QProcess::ProcessError error) {
        // Other errors are left to the finished() handler, so that done is not called twice after
        // a crash.
        if (error != QProcess::FailedToStart) return;
        send->deleteLater();
        done(false);
    });
    send->start(program_, {QStringLiteral("--device"), *device, QStringLiteral("--share"),
                           QFile::decodeName(file.c_str())});
}

} // namespace quillmere
