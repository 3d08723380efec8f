#pragma once

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "QuillmereReaderHelper/FoundReaderPanel.hpp"
#include "QuillmereReaderHelper/HelperModel.hpp"
#include "QuillmereReaderHelper/HelperStyle.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillmere {

class Spinner;

// The whole content of the helper's window. It keeps nothing of its own: every change of the model
// redraws what depends on it, and every action is a call of a model operation.
class HelperView : public QWidget {
    Q_OBJECT
  public:
    // The product site's page with the steps for copying words by hand, written without a scheme.
    static const QString helpPageAddress;

    static const QString header;
    static const QString emptyTitle;
    static const QString foundTitle;
    static const QString subtitle;
    static const QString searchingTitle;
    static const QString searchingDetail;
    static const QString notFoundFormat;
    static const QString notFoundAdvice;
    static const QString helpPointerPrefix;
    static const QString notSearchedYet;
    static const QString findButtonTitle;
    static const QString chooseButtonTitle;
    static const QString footer;
    struct Instruction {
        QString number;
        QString title;
        QString detail;
    };
    static const QList<Instruction> instructions;

    HelperView(HelperModel* model, HelperStyle style, QWidget* parent = nullptr);

    enum class State { searching, readerFound, readerWithNoWords, notSearchedYet, noReaderFound };
    State state() const;

    // Called when a disk volume was mounted: a new search unless a reader is shown. A mount during a search
    // is remembered, and searched for once more when that search ends without a reader: the search may
    // have looked at the volumes before the new one was there.
    void volumeMounted();

    // Every text shown, top to bottom, for tests.
    QStringList visibleTexts() const;
    // The time of day of the last search as the not-found help shows it.
    static QString timeText(const Date& date);

    HelperModel* model() const { return model_; }
    FoundReaderPanel* foundReaderPanel() const { return panel_; }
    SendArea* sendArea() const { return sendArea_; }
    QPushButton* findButton() const { return find_; }
    QPushButton* chooseButton() const { return choose_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    QFrame* card(double opacity);
    QWidget* instruction(const QString& number, const QString& title, const QString& detail);

    HelperModel* model_;
    HelperStyle style_;
    bool shownOnce_ = false;
    bool mountedWhileSearching_ = false;
    QScrollArea* scroll_;
    QLabel* title_;
    QFrame* searchingCard_;
    Spinner* spinner_;
    FoundReaderPanel* panel_;
    SendArea* sendArea_;
    QFrame* instructionCard_;
    QLabel* notSearchedYet_;
    QWidget* notFoundHelp_;
    QLabel* notFoundTime_;
    QWidget* notices_;
    QVBoxLayout* noticesLayout_;
    QFrame* messageCard_;
    QLabel* message_;
    QPushButton* find_;
    QPushButton* choose_;
};

} // namespace quillmere
