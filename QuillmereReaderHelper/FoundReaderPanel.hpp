#pragma once

#include <QFrame>
#include <QWidget>

#include "QuillmereReaderHelper/HelperModel.hpp"
#include "QuillmereReaderHelper/HelperStyle.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QHBoxLayout;

namespace quillmere {

// The card that tells which reader was read, how many words and books it holds, and a sample of words.
class FoundReaderPanel : public QFrame {
    Q_OBJECT
  public:
    static constexpr int readersForPicker = 2;
    static constexpr std::size_t capCount = 5000;
    static constexpr std::size_t sampleSize = 8;
    static const QString sampleSeparator;
    static const QString pocketBookNote;
    static const QString capNote;
    static const QString noBookDetails;
    static const QString pocketBookNoWords;
    static const QString noWords;

    FoundReaderPanel(HelperModel* model, HelperStyle style, QWidget* parent = nullptr);

    // Redraws from the model's selected reader.
    void refresh();

    // Words the panel shows, for the window's state and for tests.
    QString readerLineText() const;
    QStringList pickerEntries() const;
    QString wordCountText() const;
    QString bookLineText() const;
    QString wordsLineText() const;
    bool showsPocketBookNote() const;
    bool showsCapNote() const;

  private:
    HelperModel* model_;
    HelperStyle style_;
    QWidget* pickerRow_;
    QComboBox* picker_;
    QWidget* nameRow_;
    QLabel* checkmark_;
    QLabel* name_;
    QLabel* wordCount_;
    QLabel* bookLine_;
    QLabel* pocketBookNote_;
    QLabel* capNote_;
    QLabel* wordsLine_;
};

// The buttons that send the words to the phone or save them, shown under the panel.
class SendArea : public QWidget {
    Q_OBJECT
  public:
    static const QString sendTitle;
    static const QString sendHint;
    static const QString saveTitle;

    SendArea(HelperModel* model, HelperStyle style, QWidget* parent = nullptr);
    void refresh();

    QPushButton* sendButton() const { return send_; }
    QPushButton* saveButton() const { return save_; }

  private:
    HelperModel* model_;
    QPushButton* send_;
    QPushButton* save_;
};

} // namespace quillmere
