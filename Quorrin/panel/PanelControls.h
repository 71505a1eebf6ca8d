#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The controls of the screens whose layouts are built in code: each gets its outlet name as
// objectName, a size from the layout (or from its text), and the panel's look.
namespace panel {

// A label with `text`; sized to its text when no size is given.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int width = 0, int height = 0);
// An image view showing the named drawing at its natural size (or the size given).
QLabel* makeImage(QWidget* parent, const QString& name, const QString& imageName, int width = 0, int height = 0);
// A flat, transparent button covering a row.
QPushButton* makeRowButton(QWidget* parent, const QString& name, int width, int height);
// A button with a centred white title.
QPushButton* makeTextButton(QWidget* parent, const QString& name, const QString& title, int width, int height);
// A flat button that shows a drawing.
QPushButton* makeImageButton(QWidget* parent, const QString& name, const QString& imageName);

// Shows the named drawing; the name stays readable as the "imageName" property.
void setImageNamed(QLabel* view, const QString& imageName);
void setImageNamed(QPushButton* button, const QString& imageName);
QString imageNameOf(const QWidget* view);

// Sizes a label to its text, keeping its bottom-left corner.
void sizeToFit(QLabel* label);

// The foot bar of the main, account, shop, download and settings screens: five tabs across
// the bottom 50 points, buttons named btnConnect, btnAccount, btnShop, btnDownload and
// btnSetting. The tab named `own` is the screen's own: highlighted, and it leads nowhere;
// every other tab shows its screen.
void addFootBar(QWidget* screen, const QString& own);

}  // namespace panel
