#include "support/PanelFixture.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/WaitingViewController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>

namespace testsupport {

void PanelFixture::SetUp() {
    IsolatedTest::SetUp();
    savedFont_ = QApplication::font();
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QApplication::setFont(font);
}

void PanelFixture::TearDown() {
    BackendRequest::cancelAll();
    PannelWindowController::setShared(nullptr);
    panel_.reset();
    QApplication::setFont(savedFont_);
    IsolatedTest::TearDown();
}

PannelWindowController& PanelFixture::panel() {
    if (!panel_) {
        panel_ = std::make_unique<PannelWindowController>();
        PannelWindowController::setShared(panel_.get());
    }
    return *panel_;
}

QImage PanelFixture::saveScreenshot(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(QUORRIN_BIN_DIR "/../screenshots");
    QDir().mkpath(folder);
    const QImage image = widget->grab().toImage();
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

QStringList visibleMessages(QWidget* screen) {
    QStringList messages;
    for (QObject* child : screen->children()) {
        auto* box = qobject_cast<MessageBoxViewController*>(child);
        if (box && !box->isHidden()) messages.append(box->message());
    }
    return messages;
}

bool coveredByWaiting(QWidget* screen) {
    for (QObject* child : screen->children()) {
        auto* overlay = qobject_cast<WaitingViewController*>(child);
        if (overlay && !overlay->isHidden()) return true;
    }
    return false;
}

}  // namespace testsupport
