/*
 * Draws a 40 by 28 badge whose colour comes from the area code's MD5 and whose lettering is its
 * first three characters in upper case.
 */
#include "Quorrin/panel/FlagImage.h"

#include <QColor>
#include <QCryptographicHash>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>

namespace panel {

QPixmap flagImage(const QString& area) {
    if (area.isEmpty()) return QPixmap();
    const QSize size(40, 28);
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);

    // A hash rather than qHash: the colour must not change between runs.
    const QByteArray digest = QCryptographicHash::hash(area.toUtf8(), QCryptographicHash::Md5);
    // The first two bytes form a number up to 65535, reduced to a hue below 360: 0x01 and 0x90
    // give 400, so hue 40. The casts keep bytes from 0x80 up from counting as negative.
    const int hue = (static_cast<unsigned char>(digest[0]) << 8 | static_cast<unsigned char>(digest[1])) % 360;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(hue, 150, 190));
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 6, 6);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, size.width(), size.height()), Qt::AlignCenter, area.left(3).toUpper());
    return pixmap;
}

}  // namespace panel
