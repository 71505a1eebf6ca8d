#pragma once

#include "support/TestEnvironment.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <memory>

class MessageBoxViewController;
class PannelWindowController;
class QWidget;

namespace testsupport {

// A fresh account panel for each test, installed as the shared panel, in its own HOME, with
// one CJK font pinned so text widths are the same on every machine. Requests under way are
// cancelled at the end so no reply outlives the test.
class PanelFixture : public IsolatedTest {
protected:
    // Out of line: the panel's class is only declared here.
    PanelFixture();
    ~PanelFixture() override;

    void SetUp() override;
    void TearDown() override;

    // The panel, made on first use (its window not yet loaded).
    PannelWindowController& panel();

    // Saves `widget` as <build>/screenshots/<name>.png and answers the image.
    static QImage saveScreenshot(QWidget* widget, const QString& name);

private:
    std::unique_ptr<PannelWindowController> panel_;
    QFont savedFont_;
    QByteArray savedBus_;
    bool hadBus_ = false;
};

// The messages of the message boxes visible on `screen`, bottom to top: the screen's own, then
// the panel's shared box when `screen` is the panel's current one.
QStringList visibleMessages(QWidget* screen);

// Whether a waiting overlay (any) is visible over `screen`.
bool coveredByWaiting(QWidget* screen);

// Whether `box` is seen on the panel `window`: the window and the box visible, and what lies
// at the box's message and at its OK button is the box's own, not a screen or anything a
// screen put over itself.
::testing::AssertionResult messageBoxOnTop(QWidget* window, MessageBoxViewController* box);

}  // namespace testsupport
