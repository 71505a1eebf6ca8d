#include "Quorrin/editor/QrcodeWindowController.h"

#include "ui_QrcodeWindow.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/ShareUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/qr/QrImage.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

QrcodeWindowController::QrcodeWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::QrcodeWindow>()) {
    ui_->setupUi(this);
    ui_->shareQrcode->setFixedSize(kQrSide, kQrSide);
}

QrcodeWindowController::~QrcodeWindowController() = default;

void QrcodeWindowController::showShareUri(const QString& link) {
    ui_->shareUri->setText(link);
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
        held->close();
        held->deleteLater();
    }
    auto* window = new QrcodeWindowController;
    window->setAttribute(Qt::WA_DeleteOnClose);
    held = window;
    window->show();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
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
    std::shared_ptr<V2rayItem> profile;
    if (const std::optional<QString> current =
            UserDefaults::standard().string(keyText(SettingsKey::v2rayCurrentServerName))) {
        profile = V2rayItem::loadByName(*current);
    }
    if (!profile) {
        for (const auto& candidate : V2rayServer::profiles()) {
            if (candidate->isValid) {
                profile = candidate;
                break;
            }
        }
    }
    if (!profile) {
        nslog(QStringLiteral("v2ray config not found"));
        return;
    }
    ShareUri share;
    share.buildLink(*profile);
    if (!share.error.isEmpty()) return;
    showShared(share.uri);
}
