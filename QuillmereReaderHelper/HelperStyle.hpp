#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace quillmere {

// The window's colours, type and symbols.
struct HelperStyle {
    QColor ink = QColor::fromRgbF(0.23f, 0.20f, 0.16f);
    QColor accent = QColor::fromRgbF(0.48f, 0.31f, 0.19f);

    static QColor pageBackground() { return QColor::fromRgbF(0.97f, 0.95f, 0.90f); }

    // Text styles, in logical pixels.
    static constexpr int bodySize = 13;
    static constexpr int calloutSize = 12;
    static constexpr int captionSize = 10;
    static constexpr double secondaryOpacity = 0.55;

    static QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont serifFont(int pixelSize, QFont::Weight weight = QFont::Normal);

    // "rgba(r, g, b, a)" for style sheets.
    static QString css(const QColor& colour, double opacity = 1.0);

    // A stand-in for a system symbol ("books.vertical", "checkmark.circle.fill", "airplayaudio") drawn in
    // the given colour at the given size.
    static QPixmap symbol(const QString& name, const QColor& colour, int pixelSize,
                          qreal devicePixelRatio = 2.0);

    static QIcon applicationIcon();

    // Sets colour, opacity and font on a label.
    static void paint(QLabel* label, const QColor& colour, double opacity, const QFont& font);
};

} // namespace quillmere
