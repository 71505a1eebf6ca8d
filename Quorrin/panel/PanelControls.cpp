/*
 * Builds the controls of screens that are laid out in code, and the tab bar that several of them
 * share. The make functions return a named child of the given parent, which owns it; placing it is
 * left to the caller. Drawings go through setImageNamed, which also records their name on the
 * widget for imageNameOf to read back. addFootBar places its own buttons and ties them to the
 * window's show operations.
 */
#include "Quorrin/panel/PanelControls.h"

#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"

#include <QLabel>
#include <QPushButton>

namespace panel {

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int width, int height) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // A size counts only when both numbers are positive: a width of 200 with height 0 still sizes
    // the label to its text.
    if (width > 0 && height > 0)
        label->resize(width, height);
    else
        label->adjustSize();
    return label;
}

QLabel* makeImage(QWidget* parent, const QString& name, const QString& imageName, int width, int height) {
    auto* view = new QLabel(parent);
    view->setObjectName(name);
    setImageNamed(view, imageName);
    if (width > 0 && height > 0) {
        // Without this the drawing would keep its own size inside a label of the size given.
        view->setScaledContents(true);
        view->resize(width, height);
    } else {
        const QPixmap pixmap = Images::named(imageName);
        // The size in layout units, not in stored pixels: a pixmap 64 pixels wide with a device
        // pixel ratio of 2 gives a label 32 wide.
        view->resize(pixmap.deviceIndependentSize().toSize());
    }
    return view;
}

QPushButton* makeRowButton(QWidget* parent, const QString& name, int width, int height) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #2a2e3a; border: none; border-bottom: 1px solid #3a3f4d; }"
                                         "QPushButton:pressed { background: #343948; }"));
    button->resize(width, height);
    return button;
}

QPushButton* makeTextButton(QWidget* parent, const QString& name, const QString& title, int width, int height) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #2f80ed; border: none; border-radius: 6px; "
                                         "font-size: 16px; } QPushButton:pressed { background: #2568c4; }"));
    button->resize(width, height);
    return button;
}

QPushButton* makeImageButton(QWidget* parent, const QString& name, const QString& imageName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    setImageNamed(button, imageName);
    const QSize size = Images::named(imageName).deviceIndependentSize().toSize();
    // A button draws its icon at the style's default size unless told otherwise, so the icon gets
    // the drawing's size as well as the button.
    button->setIconSize(size);
    button->resize(size);
    return button;
}

void setImageNamed(QLabel* view, const QString& imageName) {
    view->setProperty("imageName", imageName);
    view->setPixmap(Images::named(imageName));
}

void setImageNamed(QPushButton* button, const QString& imageName) {
    button->setProperty("imageName", imageName);
    button->setIcon(Images::icon(imageName));
}

// Gives an empty string for a widget that never had a drawing set through setImageNamed.
QString imageNameOf(const QWidget* view) { return view->property("imageName").toString(); }

void sizeToFit(QLabel* label) {
    // Read before the resize, because adjustSize keeps the top-left corner. A label at y 100 that
    // grows from 20 to 30 high would otherwise end with its bottom at 90.
    const QRectF before = bottomLeftFrame(label);
    label->adjustSize();
    placeBottomLeft(label, before.x(), before.y());
}

void addFootBar(QWidget* screen, const QString& own) {
    struct Tab {
        const char* name;
        const char* title;
        void (PannelWindowController::*show)();
    };
    static const Tab tabs[] = {
        {"btnConnect", "连接", &PannelWindowController::showMain},
        {"btnAccount", "账户", &PannelWindowController::showAccount},
        {"btnShop", "商店", &PannelWindowController::showShop},
        {"btnDownload", "下载", &PannelWindowController::showDownload},
        {"btnSetting", "设置", &PannelWindowController::showSetting},
    };
    // Five tabs share the panel's 400, so they are 80 wide and start at 0, 80, 160, 240 and 320.
    const int width = kPanelWidth / 5;
    int x = 0;
    for (const Tab& tab : tabs) {
        auto* button = new QPushButton(QString::fromUtf8(tab.title), screen);
        button->setObjectName(QString::fromLatin1(tab.name));
        button->setFocusPolicy(Qt::NoFocus);
        // If `own` matches no name, no tab is highlighted and all five lead somewhere.
        const bool mine = own == QLatin1String(tab.name);
        // One look on every screen: the bar's dark band, 15-pixel titles, white ones and the
        // screen's own tab in the panel's gold.
        button->setStyleSheet(
            mine ? QStringLiteral("QPushButton { color: #f5b800; background: #161c28; border: none; font-size: 15px; }")
                 : QStringLiteral("QPushButton { color: white; background: #161c28; border: none; font-size: 15px; }"));
        button->resize(width, 50);
        // Measured from the parent's current height, so the screen must have its full size by now:
        // at 640 high the bar starts 590 from the top.
        placeBottomLeft(button, x, 0);
        x += width;
        if (!mine) {
            auto show = tab.show;
            // The member pointer is captured by value because the click comes long after the loop.
            // With `screen` as context the connection ends with the screen, and the window is
            // looked up at the click.
            QObject::connect(button, &QPushButton::clicked, screen, [show] { (PannelWindowController::shared().*show)(); });
        }
    }
}

}  // namespace panel
