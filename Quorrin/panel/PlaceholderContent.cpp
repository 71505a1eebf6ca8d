/*
 * Puts a plain-text label, owned by the screen, at the panel's centre; it is sized to its text
 * first because the centring uses its width and height.
 */
#include "Quorrin/panel/PlaceholderContent.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"

#include <QLabel>

namespace panel {

void addPlaceholderContent(QWidget* screen, const QString& layoutName) {
    auto* label = new QLabel(layoutName, screen);
    label->setObjectName(QStringLiteral("placeholderTitle"));
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, Qt::white);
    label->adjustSize();
    placeBottomLeft(label, centredX(label->width()), centredY(label->height()));
}

}  // namespace panel
