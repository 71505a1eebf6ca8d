/*
 * Sets colours, fonts and backgrounds on controls by changing a copy of the widget's palette and
 * setting it back, which keeps the other roles.
 */
#include "Quorrin/panel/PanelStyle.h"

#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace panel {

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // Labels draw with WindowText, line edits with Text and buttons with ButtonText, so setting
    // all three serves each kind. textColor can then read WindowText alone.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QColor textColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

void setPlaceholder(QLineEdit* field, const QString& text) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(Qt::gray));
    field->setPalette(palette);
    QFont font = field->font();
    font.setPixelSize(16);
    field->setFont(font);
    field->setPlaceholderText(text);
}

void setClearBackground(QLineEdit* field) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setFrame(false);
    field->setAttribute(Qt::WA_TranslucentBackground);
}

}  // namespace panel
