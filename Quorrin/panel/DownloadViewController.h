#pragma once

#include "Quorrin/panel/PanelScreen.h"

#include <array>

class QLabel;
class QPushButton;

// The download screen (layout "DownloadView"): five rows, each opening one of the client
// configuration's download links.
class DownloadViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit DownloadViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("DownloadView"); }

    // Opens row `row`'s link (1 to 5) as the configuration holds it now.
    void onBtn(int row);

protected:
    void setupOnce() override;

private:
    void layoutViews();

    QLabel* titleString_ = nullptr;
    std::array<QPushButton*, 5> btnSelect_{};
    std::array<QLabel*, 5> img_{};
    std::array<QLabel*, 5> lb_{};
    std::array<QLabel*, 5> tb_{};
    std::array<QLabel*, 5> next_{};
};
