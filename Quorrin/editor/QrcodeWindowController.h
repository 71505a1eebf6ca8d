#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class QrcodeWindow;
}

// Shows one profile's share link as text and as a QR code (outlets `shareUri` and
// `shareQrcode`).
class QrcodeWindowController : public QWidget {
    Q_OBJECT

public:
    static constexpr int kQrSide = 256;

    explicit QrcodeWindowController(QWidget* parent = nullptr);
    ~QrcodeWindowController() override;

    // Shows `link` and its QR code; a link no code can hold leaves the image empty.
    void showShareUri(const QString& link);

    // The share window on screen, if any.
    static QPointer<QrcodeWindowController>& shareQrcodeWindow();
    // Closes the window on screen and opens a fresh one, centred, showing `link`.
    static QrcodeWindowController* showShared(const QString& link);
    // The status menu's share action: the link of the current profile (else the first valid
    // one) in the one share window. Nothing opens for no profile or a profile that has no link.
    static void generateQrcode();

private:
    std::unique_ptr<Ui::QrcodeWindow> ui_;
};
