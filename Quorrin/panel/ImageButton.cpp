/*
 * Paints the image and the title itself without calling QPushButton's painting, so the style's own
 * frame and pressed look do not appear.
 */
#include "Quorrin/panel/ImageButton.h"

#include "Quorrin/panel/Images.h"

#include <QPainter>

ImageButton::ImageButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
}

void ImageButton::setImageName(const QString& name) {
    imageName_ = name;
    // Only schedules a repaint; paintEvent() then looks the image up by its new name.
    update();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pixmap = Images::named(imageName_);
    if (!pixmap.isNull()) painter.drawPixmap(rect(), pixmap);
    // A button that buys nothing reads as such.
    QColor color = palette().color(QPalette::ButtonText);
    if (!isEnabled()) color.setAlphaF(0.45);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
