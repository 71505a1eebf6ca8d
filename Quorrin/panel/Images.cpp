/*
 * Renders SVG resources into pixmaps and keeps each result in a static hash by name.
 */
#include "Quorrin/panel/Images.h"

#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

namespace Images {

QPixmap named(const QString& name) {
    static QHash<QString, QPixmap> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd()) return *it;

    QPixmap pixmap;
    QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(name));
    if (renderer.isValid()) {
        const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
        const QSize size = renderer.defaultSize();
        // Sized in device pixels: a 24 by 24 drawing at a ratio of 2 gets 48 by 48 pixels.
        pixmap = QPixmap(size * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    // Empty results are stored too, so an unknown name is tried only once.
    cache.insert(name, pixmap);
    return pixmap;
}

QIcon icon(const QString& name) {
    const QPixmap pixmap = named(name);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace Images
