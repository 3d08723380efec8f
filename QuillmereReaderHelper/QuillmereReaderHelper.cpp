/*
 * Assembles the application: its look, its window, its file dialogs and the choice of a phone to
 * send to. runQuillmereReaderHelperApp() creates these in order and runs the event loop.
 * HelperWindow joins model, view and mount watcher, so a newly mounted volume reaches the view as
 * a signal. The model gets its dialogs and sharing service from outside, through
 * standardDependencies().
 */
#include "QuillmereReaderHelper/QuillmereReaderHelper.hpp"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QPalette>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "QuillmereCore/EReaderTransfer.hpp"

namespace quillmere {

namespace fs = std::filesystem;

const QString HelperWindow::title = QStringLiteral("Quillmere E-reader Helper");
const QString HelperWindow::identifier = QStringLiteral("reader");

HelperWindow::HelperWindow(HelperModel::Dependencies dependencies, QWidget* parent)
    : QWidget(parent) {
    setObjectName(identifier);
    setWindowTitle(title);
    setWindowIcon(HelperStyle::applicationIcon());
    // The model comes first because the view's constructor connects to it and reads its state.
    // Both are children of the window, which deletes them.
    model_ = new HelperModel(std::move(dependencies), this);
    view_ = new HelperView(model_, HelperStyle{}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The window can grow but never shrink below what its content needs.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(defaultWidth, defaultHeight);
    mounts_ = new VolumeMountWatcher(this);
    // Connected last, when the view that receives the signal exists.
    connect(mounts_, &VolumeMountWatcher::volumeMounted, view_, &HelperView::volumeMounted);
}

void HelperDelegate::applicationDidFinishLaunching(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

// Paths cross between file system bytes and QString through decodeName() and encodeName(), so
// names outside ASCII keep their encoding. The call blocks until the dialog closes, and cancelling
// gives nullopt.
std::optional<fs::path> FileDialogPanels::chooseFolder(const OpenRequest& request) {
    QFileDialog dialog(parent_, request.title, QFile::decodeName(request.startFolder.c_str()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, request.button);
    // The dialog has no field for a message, so the label beside the folder box carries it.
    dialog.setLabelText(QFileDialog::LookIn, request.message);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return fs::path(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

std::optional<fs::path> FileDialogPanels::chooseSaveLocation(const SaveRequest& request) {
    // The length is passed with the data, so the extension need not end in a zero.
    QString extension = QString::fromUtf8(EReaderTransfer::fileExtension.data(),
                                          static_cast<qsizetype>(EReaderTransfer::fileExtension.size()));
    QFileDialog dialog(parent_, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Quillmere import (*.") + extension + QStringLiteral(")"));
    // Added when the user types a name without an extension. The suffix goes in without a dot,
    // while the filter above supplies its own.
    dialog.setDefaultSuffix(extension);
    dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return fs::path(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

HelperModel::Dependencies standardDependencies(std::shared_ptr<FileDialogPanels> panels) {
    HelperModel::Dependencies dependencies;
    dependencies.panels = std::move(panels);
    // A factory, not a service: the function given to make() runs when a device has to be picked
    // and returns its id, or nullopt if the user cancels.
    dependencies.sharingService = []() -> std::unique_ptr<SharingService> {
        return KDEConnectSharingService::make([](const QList<KDEConnectSharingService::Device>& devices) {
            QStringList names;
            for (const auto& device : devices)
                names.append(device.name);
            bool chosen = false;
            // The list isn't editable and starts at entry 0, so an accepted answer is one of the
            // names offered.
            QString name =
                QInputDialog::getItem(nullptr, HelperWindow::title, QStringLiteral("Send to which phone?"),
                                      names, 0, false, &chosen);
            std::optional<QString> id;
            if (chosen)
                for (const auto& device : devices)
                    if (device.name == name) id = device.id;
            return id;
        });
    };
    return dependencies;
}

void configureApplication(QApplication& application) {
    QApplication::setApplicationName(QStringLiteral("Quillmere E-reader Helper"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setDesktopFileName(QStringLiteral("quillmere-reader-helper"));
    QApplication::setWindowIcon(HelperStyle::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(
        HelperDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // Always light, whatever the desktop's colour scheme.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    HelperStyle style;
    QPalette palette;
    palette.setColor(QPalette::Window, HelperStyle::pageBackground());
    palette.setColor(QPalette::WindowText, style.ink);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, HelperStyle::pageBackground());
    palette.setColor(QPalette::Text, style.ink);
    palette.setColor(QPalette::Button, QColor(250, 248, 243));
    palette.setColor(QPalette::ButtonText, style.ink);
    palette.setColor(QPalette::Highlight, style.accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, style.ink);
    // The ink colour at alpha 120 of 255, about 47 percent, sets placeholders apart from typed
    // text.
    palette.setColor(QPalette::PlaceholderText,
                     QColor(style.ink.red(), style.ink.green(), style.ink.blue(), 120));
    // Set after the style, so that these colours replace the style's own.
    application.setPalette(palette);
}

// The order of the locals matters. QApplication must exist before any widget and outlive them,
// which the reverse order of destruction ensures. The window needs the panels for its
// dependencies, so the panels learn their parent only afterwards.
int runQuillmereReaderHelperApp(int argc, char** argv) {
    QApplication application(argc, argv);
    configureApplication(application);
    auto panels = std::make_shared<FileDialogPanels>();
    HelperWindow window(standardDependencies(panels));
    panels->setParent(&window);
    HelperDelegate delegate;
    // Showing the window queues the first search with a zero timer, which fires once exec() runs
    // the event loop.
    delegate.applicationDidFinishLaunching(window);
    QApplication::exec();
    return 0;
}

} // namespace quillmere
