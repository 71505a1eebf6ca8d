/*
 * Draws a turning arc from a timer that runs between the show and hide events, so a hidden
 * indicator costs no repaints. Each tick only advances the angle and asks for an update; the
 * painting reads that angle and the colour.
 */
#include "Quorrin/panel/ProgressIndicator.h"

#include <QPainter>
#include <QPen>

ProgressIndicator::ProgressIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms make one turn in 0.6 s.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void ProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void ProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void ProgressIndicator::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height());
    const qreal penWidth = qMax(2.0, side / 10.0);
    QPen pen(color_, penWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Keeps the thick stroke inside the widget: a side of 40 gives a pen of 4, an inset of 3 and a
    // box of 34.
    const qreal inset = penWidth / 2 + 1;
    const QRectF box((width() - side) / 2.0 + inset, (height() - side) / 2.0 + inset, side - 2 * inset,
                     side - 2 * inset);
    // Three quarters of a circle, turned a step further on every frame.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}
