/*
 * Supplies the helper's fonts, style sheet colours and icons. The icons are SVG resources drawn
 * into pixmaps on demand, so both functions that read them register the resources first through
 * ensureIcons(). paint() combines a font with a colour from css() to style a label.
 */
#include "QuillmereReaderHelper/HelperStyle.hpp"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>

#include <mutex>

// Resources compiled into a static library are registered by hand, once.
static void registerIcons() {
    // The macro declares a function at its place of use, so it must stand outside any namespace;
    // that is why this helper does.
    Q_INIT_RESOURCE(icons);
}

namespace quillmere {

namespace {
void ensureIcons() {
    static std::once_flag once;
    std::call_once(once, registerIcons);
}
} // namespace

QFont HelperStyle::systemFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont HelperStyle::serifFont(int pixelSize, QFont::Weight weight) {
    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString HelperStyle::css(const QColor& colour, double opacity) {
    // Both opacities multiply: an opaque colour at 0.45 gives 255 * 0.45 = 114.75, written as
    // alpha 115.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(qRound(255.0 * opacity * colour.alphaF()));
}

QPixmap HelperStyle::symbol(const QString& name, const QColor& colour, int pixelSize,
                            qreal devicePixelRatio) {
    ensureIcons();
    QFile file(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
    QByteArray svg;
    if (file.open(QIODevice::ReadOnly)) svg = file.readAll();
    // The icon takes its colour from this text replacement. The name has no alpha part, so a
    // translucent colour is drawn opaque.
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    // Rounds up to whole device pixels: 15 at a ratio of 1.5 is 22.5, so 23.
    int side = qCeil(pixelSize * devicePixelRatio);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed again and returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon HelperStyle::applicationIcon() {
    ensureIcons();
    QSvgRenderer renderer(QStringLiteral(":/icons/quillmere-reader-helper.svg"));
    QIcon icon;
    // Each size is drawn from the vector file rather than scaled from one bitmap, so small icons
    // stay sharp.
    for (int side : {16, 32, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Replaces the label's whole style sheet, so it can be called again on the same label, as the
// panel's refresh does.
void HelperStyle::paint(QLabel* label, const QColor& colour, double opacity, const QFont& font) {
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(colour, opacity)));
}

} // namespace quillmere
