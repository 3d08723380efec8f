#pragma once

#include <QWidget>

#include <memory>

#include "QuillmereReaderHelper/HelperModel.hpp"
#include "QuillmereReaderHelper/HelperStyle.hpp"
#include "QuillmereReaderHelper/HelperView.hpp"
#include "QuillmereReaderHelper/VolumeMountWatcher.hpp"

class QApplication;

namespace quillmere {

// The helper's one window: the view over a model made for it, searching again when a volume is mounted.
class HelperWindow : public QWidget {
    Q_OBJECT
  public:
    static const QString title;
    static const QString identifier;
    static constexpr int defaultWidth = 620;
    static constexpr int defaultHeight = 680;

    explicit HelperWindow(HelperModel::Dependencies dependencies, QWidget* parent = nullptr);

    HelperModel* model() const { return model_; }
    HelperView* view() const { return view_; }
    VolumeMountWatcher* mountWatcher() const { return mounts_; }

  private:
    HelperModel* model_;
    HelperView* view_;
    VolumeMountWatcher* mounts_;
};

// Brings the program to the front once it has started, and ends it when its window closes.
class HelperDelegate {
  public:
    void applicationDidFinishLaunching(QWidget& window);
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};

// The open and save panels as file dialogs.
class FileDialogPanels : public HelperPanels {
  public:
    explicit FileDialogPanels(QWidget* parent = nullptr)
        : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    std::optional<std::filesystem::path> chooseFolder(const OpenRequest& request) override;
    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) override;

  private:
    QWidget* parent_;
};

// The real model's dependencies: the scanner, the tool beside the program, file dialogs and KDE Connect.
HelperModel::Dependencies standardDependencies(std::shared_ptr<FileDialogPanels> panels);

// Sets up the application: light colours whatever the desktop's theme, the name and the icon.
void configureApplication(QApplication& application);

// The program's entry: builds the window, runs until it closes, gives 0.
int runQuillmereReaderHelperApp(int argc, char** argv);

} // namespace quillmere
