/*
 * Builds test pictures for QR reading: one function turns text into a code, the other places such
 * images on a larger grey picture.
 */
#include "support/QrImages.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace testsupport {

QImage qrImage(const QString& text, int moduleSize) {
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // Encoding fails for text too long for a code, and the result is then a null image.
    if (!code) return {};
    const int quiet = 4;
    // The quiet zone counts on both sides: a code 21 modules wide at 4 pixels each gives (21 + 8)
    // * 4 = 116 pixels.
    const int side = (code->width + 2 * quiet) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module byte is its colour: 1 is dark.
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + quiet) * moduleSize, (y + quiet) * moduleSize, moduleSize, moduleSize, Qt::black);
        }
    }
    return image;
}

QImage screenImage(const std::vector<std::pair<QImage, QPoint>>& codes, QSize size) {
    QImage screen(size, QImage::Format_RGB32);
    screen.fill(QColor(0xd0, 0xd0, 0xd0));
    QPainter painter(&screen);
    for (const auto& [image, at] : codes) painter.drawImage(at, image);
    return screen;
}

}  // namespace testsupport
