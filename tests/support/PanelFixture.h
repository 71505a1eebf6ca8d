#pragma once

#include "support/TestEnvironment.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <memory>

class PannelWindowController;
class QWidget;

namespace testsupport {

// A fresh account panel for each test, installed as the shared panel, in its own HOME, with
// one CJK font pinned so text widths are the same on every machine. Requests under way are
// cancelled at the end so no reply outlives the test.
class PanelFixture : public IsolatedTest {
protected:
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

// The messages of the message boxes visible on `screen`, bottom to top.
QStringList visibleMessages(QWidget* screen);

// Whether a waiting overlay (any) is visible over `screen`.
bool coveredByWaiting(QWidget* screen);

}  // namespace testsupport
