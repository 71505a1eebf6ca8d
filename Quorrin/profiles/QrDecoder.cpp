#include "Quorrin/profiles/QrDecoder.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>

namespace {

struct Found {
    int top;
    int left;
    int bottom;
    QString text;
};

}  // namespace

QStringList QrDecoder::decode(const QImage& image) {
    if (image.isNull()) return {};
    // The reader wants luminance; converting once also copes with every format a screen
    // grab or a file can come in.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);

    std::vector<Found> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const ZXing::Position& p = result.position();
        int top = p[0].y, left = p[0].x, bottom = p[0].y;
        for (int corner = 1; corner < 4; ++corner) {
            top = std::min(top, p[corner].y);
            left = std::min(left, p[corner].x);
            bottom = std::max(bottom, p[corner].y);
        }
        const std::string text = result.text();
        found.push_back({top, left, bottom, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))});
    }
    // The reader's own order follows its search, not the page. Codes are taken from the top;
    // a code that starts above the lowest edge of the line being gathered joins that line,
    // and each line reads left to right.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    for (auto lineBegin = found.begin(); lineBegin != found.end();) {
        int lineBottom = lineBegin->bottom;
        auto lineEnd = lineBegin + 1;
        while (lineEnd != found.end() && lineEnd->top <= lineBottom) {
            lineBottom = std::max(lineBottom, lineEnd->bottom);
            ++lineEnd;
        }
        std::stable_sort(lineBegin, lineEnd, [](const Found& a, const Found& b) { return a.left < b.left; });
        lineBegin = lineEnd;
    }
    QStringList texts;
    for (const Found& f : found) texts.append(f.text);
    return texts;
}
