/*
 * Turns text into bytes, has libqrencode lay them out as a module grid, and paints the dark
 * modules onto a white square.
 */
#include "Quorrin/qr/QrImage.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace {

QByteArray payload(const QString& text) {
    // One character above U+00FF switches the whole text: "é" alone is one byte, "é€" is five.
    const bool latin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    return latin1 ? text.toLatin1() : text.toUtf8();
}

}  // namespace

QImage QrImage::make(const QString& text, int side) {
    const QByteArray bytes = payload(text);
    if (bytes.isEmpty() || side <= 0) return QImage();
    // Version 0 lets the library pick the smallest fitting size; the deleter frees the code on
    // every return.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                          0, QR_ECLEVEL_L),
        &QRcode_free);
    if (!code) return QImage();

    constexpr int kQuietZone = 4;
    const int modules = code->width + 2 * kQuietZone;
    // Whole pixels per module keep every module the same size, which readers need; the
    // largest code (177 modules) still fits one pixel per module into 185 pixels.
    const int scale = std::max(1, side / modules);
    const int drawn = modules * scale;
    // Grows past `side` when one pixel per module does not fit.
    const int canvas = std::max(side, drawn);
    QImage image(canvas, canvas, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Side 200, width 21: 29 modules, scale 6, drawn 174, origin 13 + 24 = 37.
    const int origin = (canvas - drawn) / 2 + kQuietZone * scale;
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit is the colour; the others flag the module's role.
            if (code->data[y * code->width + x] & 1) {
                painter.fillRect(origin + x * scale, origin + y * scale, scale, scale, Qt::black);
            }
        }
    }
    return image;
}
