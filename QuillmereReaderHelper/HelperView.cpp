/*
 * Builds one scrolling page that holds the cards of every state, then shows or hides them to match
 * the model. The constructor creates the widgets, ties the model's change signals to refresh() and
 * calls it once to settle the first picture. state() condenses the model into one of five cases,
 * and refresh() turns that case into visibility, texts and enabled buttons. Searches start from a
 * click, from the first show or from a mounted volume, and their results come back through the
 * model's signals. mountedWhileSearching_ links volumeMounted() with the handler of
 * searchFinished, which repeats a search when needed.
 */
#include "QuillmereReaderHelper/HelperView.hpp"

#include <QAccessible>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

namespace quillmere {

const QString HelperView::helpPageAddress = QStringLiteral(QUILLMERE_HELP_PAGE_ADDRESS);

const QString HelperView::header = QStringLiteral("QUILLMERE");
const QString HelperView::emptyTitle = QStringLiteral("Your reading.\nYour words.");
const QString HelperView::foundTitle = QStringLiteral("Found your words.");
const QString HelperView::subtitle =
    QStringLiteral("Bring the words from your e-reader to Quillmere on your iPhone.");
const QString HelperView::searchingTitle = QStringLiteral("Looking for your reader\u2026");
const QString HelperView::searchingDetail =
    QStringLiteral("Keep it connected. This can take up to a minute.");
const QString HelperView::notFoundFormat = QStringLiteral("Looked at %1 \u2014 no reader found.");
const QString HelperView::notFoundAdvice =
    QStringLiteral("Your reader should ask to connect when you plug it in \u2014 on a PocketBook, tap "
                   "Connect; on a Kindle or "
                   "Kobo, unlock it. If it never asks, the cable is probably charge-only: use the one that "
                   "came with the reader, "
                   "plugged straight into the Mac.");
const QString HelperView::helpPointerPrefix = QStringLiteral(
    "If it still can't be found, the words can be copied across by hand instead \u2014 the steps are at ");
const QString HelperView::notSearchedYet =
    QStringLiteral("No readable vocabulary file found yet. Connect your reader and try again.");
const QString HelperView::findButtonTitle = QStringLiteral("Find my reader");
const QString HelperView::chooseButtonTitle = QStringLiteral("Choose reader\u2026");
const QString HelperView::footer = QStringLiteral(
    "Your e-reader is only read. Nothing on it is changed. Keep this app open until the AirDrop finishes.");
// Drawn in list order. The number is plain text for the badge and isn't derived from the position,
// so adding or moving a step means renumbering the others by hand.
const QList<HelperView::Instruction> HelperView::instructions = {
    {QStringLiteral("1"), QStringLiteral("Connect your reader"),
     QStringLiteral("Use a USB cable that transfers data, not a charging-only cable.")},
    {QStringLiteral("2"), QStringLiteral("Allow the connection"),
     QStringLiteral("If your reader asks, tap Connect or Computer connection.")},
    {QStringLiteral("3"), QStringLiteral("Let Quillmere find your words"),
     QStringLiteral("Kindle, Kobo and PocketBook. No hidden folders to find.")},
};

// A small indeterminate progress indicator.
class Spinner : public QWidget {
  public:
    Spinner(QColor colour, QWidget* parent)
        : QWidget(parent)
        , colour_(colour) {
        setFixedSize(18, 18);
        // Every 40 ms the arc advances 12 degrees, so 30 ticks, or 1.2 seconds, make a full turn;
        // the modulo takes 348 back to 0.
        timer_.setInterval(40);
        connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 12) % 360;
            update();
        });
    }

  protected:
    // The timer runs just while the spinner is shown. When refresh() hides the searching card, the
    // spinner is hidden with it and the repaints stop.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 2.2 pixel pen reaches 1.1 pixels to each side of its path, so the ring is inset by 2
        // to keep its edge from being cut off.
        QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        QColor track = colour_;
        track.setAlphaF(0.15f);
        painter.setPen(QPen(track, 2.2));
        painter.drawEllipse(box);
        painter.setPen(QPen(colour_, 2.2, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The
        // negated start makes the 100 degree arc travel clockwise: after one tick it starts at -12
        // * 16 = -192.
        painter.drawArc(box, -angle_ * 16, 100 * 16);
    }

  private:
    QColor colour_;
    QTimer timer_;
    int angle_ = 0;
};

namespace {

// Word wrap lets a label follow the page's width. Plain text is forced because the model's notices
// and messages pass through here too, and Qt would otherwise guess the format and might take
// characters such as < for markup.
QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Walks the tree depth first and adds texts in child order, which is the order in which widgets
// were created or moved under their parent. The constructor therefore has to create them from top
// to bottom for visibleTexts() to match the page. A hidden widget ends the walk for its whole
// subtree.
void collectTexts(const QWidget* widget, const QWidget* root, QStringList& texts) {
    if (!widget->isVisibleTo(root)) return;
    if (auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty())
        texts.append(label->text());
    if (auto* button = qobject_cast<const QPushButton*>(widget)) texts.append(button->text());
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) texts.append(combo->currentText());
    // children() also lists layouts and other plain objects, which the cast drops. Windows are
    // left out because a child window, such as the pop-up list of a combo box, isn't part of the
    // page.
    for (const QObject* child : widget->children())
        if (auto* childWidget = qobject_cast<const QWidget*>(child); childWidget && !childWidget->isWindow())
            collectTexts(childWidget, root, texts);
}

} // namespace

HelperView::HelperView(HelperModel* model, HelperStyle style, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , style_(style) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("page"));
    // The page takes the viewport's width instead of its preferred one, which is what makes the
    // labels wrap. With the horizontal bar off, content that is too wide can't be scrolled into
    // sight.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMinimumSize(520, 560);
    outer->addWidget(scroll_);

    auto* page = new QWidget(scroll_);
    page->setObjectName(QStringLiteral("pageContent"));
    // The same palette goes to the page, the scroll area and its viewport, so that no strip in
    // other colours shows where the page doesn't cover the viewport. A plain child QWidget paints
    // its window colour only with autoFillBackground set.
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, HelperStyle::pageBackground());
    palette.setColor(QPalette::WindowText, style_.ink);
    palette.setColor(QPalette::Text, style_.ink);
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    scroll_->setPalette(palette);
    scroll_->viewport()->setPalette(palette);
    scroll_->viewport()->setAutoFillBackground(true);
    scroll_->setWidget(page);

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(36, 36, 36, 36);
    column->setSpacing(24);

    // Header.
    auto* headerRow = new QHBoxLayout();
    headerRow->setSpacing(6);
    auto* headerSymbol = new QLabel(page);
    headerSymbol->setPixmap(HelperStyle::symbol(QStringLiteral("books.vertical"), style_.accent, 14));
    auto* headerText = new QLabel(header, page);
    QFont headerFont = HelperStyle::systemFont(12, QFont::DemiBold);
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    HelperStyle::paint(headerText, style_.accent, 1.0, headerFont);
    headerRow->addWidget(headerSymbol);
    headerRow->addWidget(headerText);
    headerRow->addStretch(1);
    column->addLayout(headerRow);

    // Title block.
    auto* titleBlock = new QVBoxLayout();
    titleBlock->setSpacing(10);
    title_ = textLabel(emptyTitle, page);
    title_->setObjectName(QStringLiteral("title"));
    HelperStyle::paint(title_, style_.ink, 1.0, HelperStyle::serifFont(42));
    auto* subtitleLabel = textLabel(subtitle, page);
    HelperStyle::paint(subtitleLabel, style_.ink, 0.75, HelperStyle::systemFont(16));
    titleBlock->addWidget(title_);
    titleBlock->addWidget(subtitleLabel);
    column->addLayout(titleBlock);

    // Status area: searching card.
    searchingCard_ = card(0.65);
    auto* searchingRow = new QHBoxLayout(searchingCard_);
    searchingRow->setContentsMargins(24, 24, 24, 24);
    searchingRow->setSpacing(14);
    spinner_ = new Spinner(style_.ink, searchingCard_);
    auto* searchingTexts = new QVBoxLayout();
    searchingTexts->setSpacing(5);
    auto* searchingTitleLabel = textLabel(searchingTitle, searchingCard_);
    HelperStyle::paint(searchingTitleLabel, style_.ink, 1.0,
                       HelperStyle::systemFont(HelperStyle::bodySize, QFont::Medium));
    auto* searchingDetailLabel = textLabel(searchingDetail, searchingCard_);
    HelperStyle::paint(searchingDetailLabel, style_.ink, HelperStyle::secondaryOpacity,
                       HelperStyle::systemFont(HelperStyle::calloutSize));
    searchingTexts->addWidget(searchingTitleLabel);
    searchingTexts->addWidget(searchingDetailLabel);
    searchingRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    searchingRow->addLayout(searchingTexts, 1);
    column->addWidget(searchingCard_);

    // Status area: a reader.
    panel_ = new FoundReaderPanel(model_, style_, page);
    column->addWidget(panel_);
    sendArea_ = new SendArea(model_, style_, page);
    column->addWidget(sendArea_);

    // Status area: no reader.
    instructionCard_ = card(0.65);
    auto* instructionRows = new QVBoxLayout(instructionCard_);
    instructionRows->setContentsMargins(24, 24, 24, 24);
    instructionRows->setSpacing(18);
    for (const auto& step : instructions)
        instructionRows->addWidget(instruction(step.number, step.title, step.detail));
    column->addWidget(instructionCard_);

    notSearchedYet_ = textLabel(notSearchedYet, page);
    HelperStyle::paint(notSearchedYet_, style_.ink, 0.75, HelperStyle::systemFont(HelperStyle::calloutSize));
    column->addWidget(notSearchedYet_);

    notFoundHelp_ = new QWidget(page);
    auto* helpColumn = new QVBoxLayout(notFoundHelp_);
    helpColumn->setContentsMargins(0, 0, 0, 0);
    helpColumn->setSpacing(6);
    notFoundTime_ = textLabel(QString(), notFoundHelp_);
    HelperStyle::paint(notFoundTime_, style_.ink, 1.0,
                       HelperStyle::systemFont(HelperStyle::bodySize, QFont::Medium));
    auto* advice = textLabel(notFoundAdvice, notFoundHelp_);
    HelperStyle::paint(advice, style_.ink, 0.75, HelperStyle::systemFont(HelperStyle::calloutSize));
    auto* pointer = textLabel(helpPointerPrefix + helpPageAddress + QStringLiteral("."), notFoundHelp_);
    pointer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    HelperStyle::paint(pointer, style_.ink, 0.75, HelperStyle::systemFont(HelperStyle::calloutSize));
    helpColumn->addWidget(notFoundTime_);
    helpColumn->addWidget(advice);
    helpColumn->addWidget(pointer);
    column->addWidget(notFoundHelp_);

    // Notices.
    notices_ = new QWidget(page);
    noticesLayout_ = new QVBoxLayout(notices_);
    noticesLayout_->setContentsMargins(0, 0, 0, 0);
    noticesLayout_->setSpacing(24);
    column->addWidget(notices_);

    // Message card.
    messageCard_ = new QFrame(page);
    messageCard_->setObjectName(QStringLiteral("messageCard"));
    // The object name in the selector keeps the rule to the card. QLabel derives from QFrame and
    // style sheets pass down to children, so a bare QFrame rule would also paint this background
    // behind the message label.
    messageCard_->setStyleSheet(QStringLiteral("QFrame#messageCard { background: %1; border-radius: 10px; }")
                                    .arg(HelperStyle::css(style_.accent, 0.08)));
    auto* messageLayout = new QVBoxLayout(messageCard_);
    messageLayout->setContentsMargins(14, 14, 14, 14);
    message_ = textLabel(QString(), messageCard_);
    message_->setObjectName(QStringLiteral("message"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setAccessibleName(QStringLiteral("Status"));
    HelperStyle::paint(message_, style_.ink, 1.0, HelperStyle::systemFont(HelperStyle::calloutSize));
    messageLayout->addWidget(message_);
    column->addWidget(messageCard_);

    // Button row.
    auto* buttons = new QHBoxLayout();
    find_ = new QPushButton(findButtonTitle, page);
    find_->setObjectName(QStringLiteral("findButton"));
    find_->setFont(HelperStyle::systemFont(HelperStyle::bodySize + 1));
    find_->setMinimumHeight(32);
    find_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2;"
                                        " border-radius: 7px; padding: 6px 16px; }"
                                        "QPushButton:hover { background: %3; }"
                                        "QPushButton:disabled { color: %4; border-color: %5; }")
                             .arg(HelperStyle::css(style_.ink), HelperStyle::css(style_.ink, 0.25),
                                  HelperStyle::css(style_.accent, 0.06), HelperStyle::css(style_.ink, 0.35),
                                  HelperStyle::css(style_.ink, 0.12)));
    connect(find_, &QPushButton::clicked, this, [this] { model_->scan(); });
    choose_ = new QPushButton(chooseButtonTitle, page);
    choose_->setObjectName(QStringLiteral("chooseButton"));
    choose_->setFlat(true);
    choose_->setCursor(Qt::PointingHandCursor);
    choose_->setFont(HelperStyle::systemFont(HelperStyle::bodySize));
    choose_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 4px; }"
                                          "QPushButton:hover { text-decoration: underline; }"
                                          "QPushButton:disabled { color: %2; }")
                               .arg(HelperStyle::css(style_.accent), HelperStyle::css(style_.ink, 0.35)));
    connect(choose_, &QPushButton::clicked, model_, &HelperModel::chooseReader);
    buttons->addWidget(find_, 0, Qt::AlignVCenter);
    buttons->addWidget(choose_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* footerLabel = textLabel(footer, page);
    HelperStyle::paint(footerLabel, style_.ink, 0.6, HelperStyle::systemFont(HelperStyle::captionSize + 1));
    column->addWidget(footerLabel);
    column->addStretch(1);

    // The braces deduce a single element type, so the signals listed here must share one
    // signature; one with other parameters needs a connect of its own. Several signals in a row do
    // no harm, because refresh() works from the model's current values.
    for (auto signal :
         {&HelperModel::scanningChanged, &HelperModel::readersChanged, &HelperModel::noticesChanged,
          &HelperModel::selectedChanged, &HelperModel::messageChanged, &HelperModel::sharingChanged,
          &HelperModel::lastSearchChanged})
        connect(model_, signal, this, &HelperView::refresh);
    // Takes up a mount that came during the search. The flag is cleared before the call because
    // volumeMounted() may set it again. If the search did find a reader, that call returns at
    // once.
    connect(model_, &HelperModel::searchFinished, this, [this] {
        if (!mountedWhileSearching_) return;
        mountedWhileSearching_ = false;
        volumeMounted();
    });
    refresh();
}

// The frame starts under this view and moves under the page when the constructor adds it to the
// column.
QFrame* HelperView::card(double opacity) {
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("card"));
    frame->setStyleSheet(QStringLiteral("QFrame#card { background: %1; border-radius: 16px; }")
                             .arg(HelperStyle::css(Qt::white, opacity)));
    return frame;
}

QWidget* HelperView::instruction(const QString& number, const QString& title, const QString& detail) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* badge = new QLabel(number, row);
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(HelperStyle::systemFont(14, QFont::Medium));
    // A radius of 14 is half of the badge's 28 pixel side, which makes it a circle; the two
    // numbers have to change together.
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 14px;")
                             .arg(HelperStyle::css(style_.accent), HelperStyle::css(style_.accent, 0.1)));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* titleLabel = textLabel(title, row);
    HelperStyle::paint(titleLabel, style_.ink, 1.0,
                       HelperStyle::systemFont(HelperStyle::bodySize, QFont::Medium));
    auto* detailLabel = textLabel(detail, row);
    HelperStyle::paint(detailLabel, style_.ink, 0.7, HelperStyle::systemFont(HelperStyle::calloutSize));
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    return row;
}

// The order of the tests sets the priority. A running search wins even if the model still holds a
// reader, so a repeated search shows the searching card. With a reader, its words decide between
// two states; without one, lastSearch() tells a search that found nothing from no search at all.
HelperView::State HelperView::state() const {
    if (model_->scanning()) return State::searching;
    if (model_->reader())
        return model_->distinctLookups().empty() ? State::readerWithNoWords : State::readerFound;
    return model_->lastSearch() ? State::noReaderFound : State::notSearchedYet;
}

QString HelperView::timeText(const Date& date) {
    // A time of day of standard length, with seconds, in the user's locale and time zone.
    QByteArray localeName = QLocale().name().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    // The caller owns the formatter, hence the unique_ptr. ICU returns null when it can't create
    // one, and the code then falls through to QLocale.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, icu::Locale(localeName.constData())));
    if (format) {
        icu::UnicodeString text;
        format->format(date.millisecondsSince1970(), text, status);
        // The ICU buffer is UTF-16 but need not end in a zero, so the length is passed along.
        // fromUtf16() copies the characters before text goes out of scope.
        if (U_SUCCESS(status))
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
    }
    // The fallback uses a fixed 24-hour pattern in local time: five past three in the afternoon
    // reads 15:05:00 in each locale that uses Western digits.
    QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.millisecondsSince1970()));
    return QLocale().toString(when.time(), QStringLiteral("HH:mm:ss"));
}

void HelperView::refresh() {
    State current = state();
    bool hasReader = current == State::readerFound || current == State::readerWithNoWords;
    title_->setText(hasReader ? foundTitle : emptyTitle);

    searchingCard_->setVisible(current == State::searching);
    panel_->setVisible(hasReader);
    sendArea_->setVisible(current == State::readerFound);
    // The panel is refreshed only while it is shown, whereas the send area is refreshed in every
    // state, even when hidden.
    if (hasReader) panel_->refresh();
    sendArea_->refresh();
    instructionCard_->setVisible(current == State::notSearchedYet || current == State::noReaderFound);
    notSearchedYet_->setVisible(current == State::notSearchedYet);
    notFoundHelp_->setVisible(current == State::noReaderFound);
    // state() gives noReaderFound only when lastSearch() holds a value, so the dereference needs
    // no check of its own.
    if (current == State::noReaderFound)
        notFoundTime_->setText(notFoundFormat.arg(timeText(*model_->lastSearch())));

    // takeAt() hands over the item, and the item doesn't own its widget, so both are deleted, the
    // widget first because it is reached through the item. The loop ends when takeAt(0) returns
    // null for the emptied layout.
    while (QLayoutItem* item = noticesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& notice : model_->notices()) {
        auto* label = textLabel(QString::fromStdString(notice), notices_);
        HelperStyle::paint(label, style_.accent, 1.0, HelperStyle::systemFont(HelperStyle::calloutSize));
        noticesLayout_->addWidget(label);
        // A child added to a parent that is already on screen starts hidden. Showing it here,
        // instead of leaving that to the layout's later pass, lets visibleTexts() find it straight
        // after refresh().
        label->setVisible(true);
    }
    // An empty holder would still add one more 24 pixel gap to the column, so it is hidden.
    notices_->setVisible(!model_->notices().empty());

    // Read before the next line changes the card; afterwards it would only mirror the new state.
    bool hadMessage = messageCard_->isVisibleTo(this);
    messageCard_->setVisible(model_->message().has_value());
    if (model_->message()) {
        message_->setText(*model_->message());
        if (hadMessage || isVisible()) {
            QAccessibleEvent event(message_, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }

    // Both buttons start work in the model, so they are blocked together while it searches or
    // shares. The disabled rules in their style sheets supply the paler colours.
    bool busy = model_->scanning() || model_->sharing();
    find_->setEnabled(!busy);
    choose_->setEnabled(!busy);
}

// A show event comes again when the window is hidden and shown once more, so shownOnce_ limits the
// automatic search to the first one.
void HelperView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // Started once the window is up, so that the window never waits for it.
    QTimer::singleShot(0, model_, [model = QPointer<HelperModel>(model_)] {
        // The QPointer turns null when the model is destroyed, so a late call does nothing.
        if (model) model->scan();
    });
}

// The flag records that a mount happened, not how many: three volumes mounted during one search
// still lead to a single repeat.
void HelperView::volumeMounted() {
    if (model_->reader()) return;
    if (model_->scanning()) {
        mountedWhileSearching_ = true;
        return;
    }
    model_->scan();
}

QStringList HelperView::visibleTexts() const {
    QStringList texts;
    collectTexts(this, this, texts);
    return texts;
}

} // namespace quillmere
