#pragma once

#include "Quorrin/profiles/ScreenSource.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <utility>
#include <vector>

namespace testsupport {

// A QR code of `text` made by libqrencode in 8-bit mode (the bytes of the text as UTF-8),
// black on white, `moduleSize` pixels per module, with the standard four-module quiet zone.
QImage qrImage(const QString& text, int moduleSize = 4);

// A screen of `size`, light grey, with each image painted at its point.
QImage screenImage(const std::vector<std::pair<QImage, QPoint>>& codes, QSize size = QSize(1280, 800));

// Screens held in memory; counts the captures made of each.
class FakeScreens final : public ScreenSource {
public:
    explicit FakeScreens(std::vector<QImage> screens) : screens_(std::move(screens)), captures_(screens_.size()) {}

    int screenCount() override { return static_cast<int>(screens_.size()); }
    QImage capture(int index) override {
        ++captures_.at(static_cast<std::size_t>(index));
        return screens_.at(static_cast<std::size_t>(index));
    }
    int captures(int index) const { return captures_.at(static_cast<std::size_t>(index)); }

private:
    std::vector<QImage> screens_;
    std::vector<int> captures_;
};

}  // namespace testsupport
