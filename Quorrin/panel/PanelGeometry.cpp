#include "Quorrin/panel/PanelGeometry.h"

#include <QWidget>

#include <cmath>

namespace panel {

namespace {

int parentHeight(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    return parent ? parent->height() : kPanelHeight;
}

}  // namespace

void placeBottomLeft(QWidget* widget, double x, double y) {
    // Qt places widgets on whole pixels; the designs use halves where they centre odd sizes,
    // so round to the nearest pixel the same way everywhere.
    const double qtY = parentHeight(widget) - y - widget->height();
    widget->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(qtY)));
}

QRectF bottomLeftFrame(const QWidget* widget) {
    const QRect g = widget->geometry();
    return QRectF(g.x(), parentHeight(widget) - g.y() - g.height(), g.width(), g.height());
}

double centredOn(const QWidget* anchor, const QWidget* widget) {
    return bottomLeftFrame(anchor).y() + (anchor->height() - widget->height()) / 2.0;
}

}  // namespace panel
