/*
 * Displays a share link with its QR image, tracking one shared window at a time. generateQrcode()
 * has ShareUri build the profile's link and passes it to showShared(), which replaces the previous
 * window and fills the new one through showShareUri().
 */
#include "Quorrin/editor/QrcodeWindowController.h"

#include "ui_QrcodeWindow.h"

#include "Quorrin/profiles/ShareUri.h"
#include "Quorrin/qr/QrImage.h"
#include "Quorrin/runtime/MenuController.h"
#include "platform/Log.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

QrcodeWindowController::QrcodeWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::QrcodeWindow>()) {
    ui_->setupUi(this);
    ui_->shareQrcode->setFixedSize(kQrSide, kQrSide);
}

// Defined here because unique_ptr needs the complete Ui::QrcodeWindow to delete it.
QrcodeWindowController::~QrcodeWindowController() = default;

void QrcodeWindowController::showShareUri(const QString& link) {
    ui_->shareUri->setText(link);
    // Setting the text leaves the cursor at the end, which would scroll a long link to its tail.
    ui_->shareUri->setCursorPosition(0);
    const QImage image = QrImage::make(link, kQrSide);
    if (image.isNull()) {
        ui_->shareQrcode->clear();
    } else {
        ui_->shareQrcode->setPixmap(QPixmap::fromImage(image));
    }
}

QPointer<QrcodeWindowController>& QrcodeWindowController::shareQrcodeWindow() {
    static QPointer<QrcodeWindowController> window;
    return window;
}

QrcodeWindowController* QrcodeWindowController::showShared(const QString& link) {
    QPointer<QrcodeWindowController>& held = shareQrcodeWindow();
    if (held) {
        // Deletion waits for the event loop, so the old window can outlive this call; held is
        // pointed at the new one below.
        held->close();
        held->deleteLater();
    }
    auto* window = new QrcodeWindowController;
    window->setAttribute(Qt::WA_DeleteOnClose);
    held = window;
    window->show();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Measured after show(), as the geometry has no window frame in it before that.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->showShareUri(link);
    window->raise();
    window->activateWindow();
    return window;
}

void QrcodeWindowController::generateQrcode() {
    // The profile the menu's share shows too: the current one, else the first valid one.
    const std::shared_ptr<V2rayItem> profile = MenuController::currentProfile();
    if (!profile) {
        nslog(QStringLiteral("v2ray config not found"));
        return;
    }
    ShareUri share;
    share.buildLink(*profile);
    // Without a link, a share window already open stays as it is.
    if (!share.error.isEmpty()) return;
    showShared(share.uri);
}
