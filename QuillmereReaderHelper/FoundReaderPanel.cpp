/*
 * Builds the card that shows the selected reader's words and the area with the send and save
 * buttons. Both constructors create their child widgets once, and refresh() then only changes
 * texts, fonts and visibility from the shared HelperModel. User input goes the other way: the
 * picker sets the model's selection and the buttons call its send and save slots. Neither widget
 * connects itself to the model's change signals, so the owner has to call refresh() after a
 * change. The model pointer is used without a null check and must outlive both widgets.
 */
#include "QuillmereReaderHelper/FoundReaderPanel.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere {

const QString FoundReaderPanel::sampleSeparator = QStringLiteral("  \u00B7  ");
const QString FoundReaderPanel::pocketBookNote =
    QStringLiteral("These are words and short phrases you highlighted. PocketBook doesn't keep a history of "
                   "every dictionary lookup.");
const QString FoundReaderPanel::capNote =
    QStringLiteral("Showing the newest 5,000 saved entries. Repeated words are combined.");
const QString FoundReaderPanel::noBookDetails = QStringLiteral("Book details weren't saved by this reader.");
// Chosen by refresh() when the reader has no distinct words and its format is pocketbook; the
// other formats get noWords.
const QString FoundReaderPanel::pocketBookNoWords =
    QStringLiteral("Highlight a few words on your reader, then reconnect it.");
const QString FoundReaderPanel::noWords = QStringLiteral(
    "No saved words were found. Save some words on your reader, then reconnect it. For Kindle, "
    "check that Vocabulary Builder is enabled.");

const QString SendArea::sendTitle = QStringLiteral("Send to iPhone");
const QString SendArea::sendHint =
    QStringLiteral("Choose your iPhone in AirDrop. Quillmere opens a preview before adding anything.");
const QString SendArea::saveTitle = QStringLiteral("Save file instead\u2026");

namespace {

// The texts shown here partly come from the reader, so plain text is forced: a word such as "<b>"
// then appears as written instead of being taken for rich text. The parent owns the label.
QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A whole number with the locale's grouping separators, even where the locale leaves them out by default.
QString grouped(qsizetype number) {
    // Only the bit that leaves the separators out is cleared, so the locale's other number options
    // stay as they are. With English separators 12345 becomes "12,345".
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qlonglong>(number));
}

} // namespace

FoundReaderPanel::FoundReaderPanel(HelperModel* model, HelperStyle style, QWidget* parent)
    : QFrame(parent)
    , model_(model)
    , style_(style) {
    setObjectName(QStringLiteral("foundReaderPanel"));
    // The selector names the object because QLabel is itself a QFrame: a bare QFrame rule would
    // give each label inside the card the same background and rounded corners.
    setStyleSheet(QStringLiteral("QFrame#foundReaderPanel { background: %1; border-radius: 16px; }")
                      .arg(HelperStyle::css(Qt::white, 0.70)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    pickerRow_ = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(pickerRow_);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto* pickerLabel = new QLabel(QStringLiteral("Reader"), pickerRow_);
    HelperStyle::paint(pickerLabel, style_.ink, 1.0, HelperStyle::systemFont(HelperStyle::bodySize));
    picker_ = new QComboBox(pickerRow_);
    picker_->setObjectName(QStringLiteral("readerPicker"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickerLabel->setBuddy(picker_);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(picker_);
    pickerLayout->addStretch(1);
    // activated fires for a choice made by the user, not for an index set in code, so refilling
    // the box in refresh() doesn't write back to the model.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        QString id = picker_->itemData(index).toString();
        // Each entry carries its reader's id as item data. An empty id clears the selection
        // instead of selecting a reader called "".
        model_->setSelected(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
    });
    column->addWidget(pickerRow_);

    nameRow_ = new QWidget(this);
    auto* nameLayout = new QHBoxLayout(nameRow_);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(6);
    checkmark_ = new QLabel(nameRow_);
    checkmark_->setPixmap(HelperStyle::symbol(QStringLiteral("checkmark.circle.fill"), style_.accent, 15));
    name_ = new QLabel(nameRow_);
    name_->setObjectName(QStringLiteral("readerName"));
    name_->setTextFormat(Qt::PlainText);
    HelperStyle::paint(name_, style_.accent, 1.0,
                       HelperStyle::systemFont(HelperStyle::bodySize, QFont::Medium));
    nameLayout->addWidget(checkmark_);
    nameLayout->addWidget(name_);
    nameLayout->addStretch(1);
    column->addWidget(nameRow_);

    wordCount_ = wrappingLabel(this);
    wordCount_->setObjectName(QStringLiteral("wordCount"));
    HelperStyle::paint(wordCount_, style_.ink, 1.0, HelperStyle::serifFont(34));
    column->addWidget(wordCount_);

    bookLine_ = wrappingLabel(this);
    bookLine_->setObjectName(QStringLiteral("bookLine"));
    HelperStyle::paint(bookLine_, style_.ink, 1.0, HelperStyle::systemFont(HelperStyle::bodySize));
    column->addWidget(bookLine_);

    pocketBookNote_ = wrappingLabel(this);
    pocketBookNote_->setText(pocketBookNote);
    HelperStyle::paint(pocketBookNote_, style_.ink, HelperStyle::secondaryOpacity,
                       HelperStyle::systemFont(HelperStyle::calloutSize));
    column->addWidget(pocketBookNote_);

    capNote_ = wrappingLabel(this);
    capNote_->setText(capNote);
    HelperStyle::paint(capNote_, style_.ink, HelperStyle::secondaryOpacity,
                       HelperStyle::systemFont(HelperStyle::calloutSize));
    column->addWidget(capNote_);

    wordsLine_ = wrappingLabel(this);
    wordsLine_->setObjectName(QStringLiteral("wordsLine"));
    column->addWidget(wordsLine_);
}

void FoundReaderPanel::refresh() {
    // This points into the model's own list, so it is good only until the readers are replaced.
    // With no reader selected the panel keeps its former contents.
    const FoundReader* reader = model_->reader();
    if (!reader) return;
    const auto& readers = model_->readers();

    // One reader shows its plain name and two or more show the picker, so exactly one of the two
    // rows is visible after a refresh.
    bool picking = static_cast<int>(readers.size()) >= readersForPicker;
    pickerRow_->setVisible(picking);
    nameRow_->setVisible(!picking);
    if (picking) {
        // Clearing and refilling moves the current index, for instance to 0 when the first item
        // arrives. The blocker keeps listeners from seeing those passing states until the block
        // ends.
        QSignalBlocker blocker(picker_);
        picker_->clear();
        for (std::size_t i = 0; i < readers.size(); ++i)
            picker_->addItem(QString::fromStdString(readers[i].name) + QStringLiteral(" \u00B7 Reader ") +
                                 QString::number(i + 1),
                             QString::fromStdString(readers[i].id));
        // The refill lost the current index, so it is found again by id rather than by text.
        picker_->setCurrentIndex(picker_->findData(QString::fromStdString(reader->id)));
    }
    name_->setText(QString::fromStdString(reader->name));

    // The count and the sample below use this one collapsed list, so they agree with each other. A
    // word looked up several times isn't counted once per lookup.
    auto distinct = model_->distinctLookups();
    wordCount_->setText(grouped(static_cast<qsizetype>(distinct.size())) + QStringLiteral(" words"));
    int books = model_->bookCount();
    // Zero means that no lookup had a usable title, not that the reader holds no words, hence a
    // sentence instead of "From 0 books".
    bookLine_->setText(books != 0
                           ? QStringLiteral("From ") + QString::number(books) + QStringLiteral(" books")
                           : noBookDetails);

    bool pocketBook = reader->result.format == EReaderFormat::pocketbook;
    pocketBookNote_->setVisible(pocketBook);
    // The cap applies to the raw lookups, before repeated words are combined. 5000 lookups that
    // collapse to 3200 words still show the note, while 4999 don't.
    capNote_->setVisible(reader->result.lookups.size() >= capCount);

    if (distinct.empty()) {
        wordsLine_->setText(pocketBook ? pocketBookNoWords : noWords);
        // The same label serves for advice and for sample words, so both branches set font and
        // colour again; otherwise the style of the previous reader would remain.
        HelperStyle::paint(wordsLine_, style_.ink, 1.0, HelperStyle::systemFont(HelperStyle::calloutSize));
    } else {
        QStringList sample;
        // Takes the first words in the order the model gives them: 12 distinct words show 8 with 7
        // separators, and 3 words show all 3.
        for (std::size_t i = 0; i < distinct.size() && i < sampleSize; ++i)
            sample.append(QString::fromStdString(distinct[i].word));
        wordsLine_->setText(sample.join(sampleSeparator));
        HelperStyle::paint(wordsLine_, style_.ink, 0.75, HelperStyle::serifFont(15));
    }
}

// Reads whichever row refresh() left visible. isVisibleTo(this) asks about visibility relative to
// the panel, so the answer is right even before the window is shown, when isVisible() would be
// false.
QString FoundReaderPanel::readerLineText() const {
    return pickerRow_->isVisibleTo(this) ? picker_->currentText() : name_->text();
}

// The picker is refilled only while it is shown, so a hidden one may still hold entries of an
// earlier search. Returning an empty list keeps those from being reported.
QStringList FoundReaderPanel::pickerEntries() const {
    QStringList entries;
    if (!pickerRow_->isVisibleTo(this)) return entries;
    for (int i = 0; i < picker_->count(); ++i)
        entries.append(picker_->itemText(i));
    return entries;
}

QString FoundReaderPanel::wordCountText() const {
    return wordCount_->text();
}
QString FoundReaderPanel::bookLineText() const {
    return bookLine_->text();
}
QString FoundReaderPanel::wordsLineText() const {
    return wordsLine_->text();
}
bool FoundReaderPanel::showsPocketBookNote() const {
    return pocketBookNote_->isVisibleTo(this);
}
bool FoundReaderPanel::showsCapNote() const {
    return capNote_->isVisibleTo(this);
}

// The style is needed only while the widgets are built, so unlike the panel this class keeps no
// copy of it.
SendArea::SendArea(HelperModel* model, HelperStyle style, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    send_ = new QPushButton(sendTitle, this);
    send_->setObjectName(QStringLiteral("sendButton"));
    send_->setIcon(QIcon(HelperStyle::symbol(QStringLiteral("airplayaudio"), Qt::white, 18)));
    send_->setIconSize(QSize(18, 18));
    send_->setFont(HelperStyle::systemFont(HelperStyle::bodySize + 2, QFont::Medium));
    send_->setCursor(Qt::PointingHandCursor);
    // The four colours are filled in by a single arg() call in the order normal, hover, pressed,
    // disabled. The disabled state is the accent at 0.45 opacity, so the colour behind the button
    // shows through.
    send_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                       " padding: 16px 12px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:disabled { background: %4; color: rgba(255, 255, 255, 200); }")
            .arg(HelperStyle::css(style.accent), HelperStyle::css(style.accent.darker(110)),
                 HelperStyle::css(style.accent.darker(125)), HelperStyle::css(style.accent, 0.45)));
    send_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The slot takes no argument, so the checked flag that clicked carries is dropped.
    connect(send_, &QPushButton::clicked, model_, &HelperModel::send);
    column->addWidget(send_);

    auto* hint = new QLabel(sendHint, this);
    hint->setWordWrap(true);
    HelperStyle::paint(hint, style.ink, 0.7, HelperStyle::systemFont(HelperStyle::calloutSize));
    column->addWidget(hint);

    save_ = new QPushButton(saveTitle, this);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setFlat(true);
    save_->setCursor(Qt::PointingHandCursor);
    save_->setFont(HelperStyle::systemFont(HelperStyle::bodySize));
    save_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }"
                       "QPushButton:hover { text-decoration: underline; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(HelperStyle::css(style.accent), HelperStyle::css(style.ink, 0.35)));
    connect(save_, &QPushButton::clicked, model_, &HelperModel::save);
    column->addWidget(save_, 0, Qt::AlignLeft);
}

// Mirrors the guard in HelperModel::send() and save(), which return at once while sharing. The
// buttons thus look disabled exactly when the model would refuse them for that reason.
void SendArea::refresh() {
    send_->setEnabled(!model_->sharing());
    save_->setEnabled(!model_->sharing());
}

} // namespace quillmere
