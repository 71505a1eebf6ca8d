#pragma once

#include <QColor>
#include <QString>

class QLineEdit;
class QWidget;

// Small helpers the screens share for what their code sets on the layouts' controls.
namespace panel {

// The text colour of a label, line edit or button.
void setTextColor(QWidget* widget, const QColor& color);
QColor textColor(const QWidget* widget);

// A grey placeholder in a 16-pixel font; the field keeps a clear background.
void setPlaceholder(QLineEdit* field, const QString& text);

// A clear background for a text field drawn on the layout's row image.
void setClearBackground(QLineEdit* field);

}  // namespace panel
