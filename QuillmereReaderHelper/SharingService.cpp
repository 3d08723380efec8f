#include "QuillmereReaderHelper/SharingService.hpp"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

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
        qsizetype space = trimmed.indexOf(QLatin1Char(' '));
        QString id = space < 0 ? trimmed : trimmed.left(space);
        QString name = space < 0 ? id : trimmed.mid(space + 1).trimmed();
        devices.append(Device{id, name});
    }
    return devices;
}

bool KDEConnectSharingService::canPerform(const std::filesystem::path& file) {
    devices_.clear();
    if (file.empty()) return false;
    QProcess list;
    list.setProcessChannelMode(QProcess::SeparateChannels);
    list.setStandardInputFile(QProcess::nullDevice());
    list.start(program_, {QStringLiteral("--list-available"), QStringLiteral("--id-name-only")});
    if (!list.waitForFinished(listTimeoutMilliseconds)) {
        list.kill();
        list.waitForFinished();
        return false;
    }
    if (list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0) return false;
    devices_ = parseDevices(QString::fromUtf8(list.readAllStandardOutput()));
    return !devices_.isEmpty();
}

void KDEConnectSharingService::perform(const std::filesystem::path& file, std::function<void(bool)> done) {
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
    send->setStandardOutputFile(QProcess::nullDevice());
    send->setStandardErrorFile(QProcess::nullDevice());
    connect(send, &QProcess::finished, this, [send, done](int code, QProcess::ExitStatus status) {
        send->deleteLater();
        done(status == QProcess::NormalExit && code == 0);
    });
    connect(send, &QProcess::errorOccurred, this, [send, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        send->deleteLater();
        done(false);
    });
    send->start(program_, {QStringLiteral("--device"), *device, QStringLiteral("--share"),
                           QFile::decodeName(file.c_str())});
}

} // namespace quillmere
