#pragma once

#include <QRectF>

class QWidget;

// The account panel lays its screens out in the coordinates its designs are drawn in: a
// content area 400 wide and 640 high, origin at the bottom left, y growing upwards. These
// helpers convert, so every layout routine is written in those numbers.
namespace panel {

inline constexpr int kPanelWidth = 400;
inline constexpr int kPanelHeight = 640;

// Puts the widget's bottom-left corner at (x, y) of its parent in bottom-left coordinates;
// the size stays. A widget without a parent is measured against the panel's height.
void placeBottomLeft(QWidget* widget, double x, double y);

// The widget's frame in bottom-left coordinates of its parent (origin = bottom-left corner).
QRectF bottomLeftFrame(const QWidget* widget);

// x that centres a widget of this width in the panel; y likewise for a height.
inline double centredX(double width) { return (kPanelWidth - width) / 2; }
inline double centredY(double height) { return (kPanelHeight - height) / 2; }

// y that centres `widget` vertically on `anchor` (both in the same parent).
double centredOn(const QWidget* anchor, const QWidget* widget);

}  // namespace panel
