#pragma once

#include <QImage>
#include <QStringList>

// Reads the QR codes in an image (ZXing-cpp).
class QrDecoder {
public:
    QrDecoder() = delete;

    // The texts of every QR code found, in reading order: top to bottom, and left to right
    // among codes that start on the same rows. Empty for a null image or when none is found.
    static QStringList decode(const QImage& image);
};
