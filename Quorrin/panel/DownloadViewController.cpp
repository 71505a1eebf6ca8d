/*
 * Builds five link rows from parallel arrays, where one index ties together a row's button,
 * picture, name, hint and arrow. setupOnce() creates the widgets before it calls layoutViews(),
 * which reads their sizes. A click reaches onBtn() with a row number counted from 1. Positions are
 * measured from the bottom left, so a larger y is higher up.
 */
#include "Quorrin/panel/DownloadViewController.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"

#include <QLabel>
#include <QPushButton>

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

DownloadViewController::DownloadViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void DownloadViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    // The order must match the links in onBtn(): the fourth name, macOS, goes with
    // mac_downloadUrl.
    static const char* const names[] = {"iOS", "Android", "Windows", "macOS", "官网下载"};
    titleString_ = panel::makeLabel(this, QStringLiteral("titleString"), QStringLiteral("下载"));
    for (int i = 0; i < 5; ++i) {
        const QString n = QString::number(i + 1);
        btnSelect_[i] = panel::makeRowButton(this, QStringLiteral("btnSelect") + n, 400, 56);
        img_[i] = panel::makeImage(this, QStringLiteral("img") + n, QStringLiteral("img_device"));
        lb_[i] = panel::makeLabel(this, QStringLiteral("lb") + n, QString::fromUtf8(names[i]));
        tb_[i] = panel::makeLabel(this, QStringLiteral("tb") + n, QStringLiteral("去下载"));
        next_[i] = panel::makeImage(this, QStringLiteral("next") + n, QStringLiteral("img_next"));
        // These lie over the button as its siblings. Raising them keeps them visible, and letting
        // the mouse through means a click on a label still presses the button.
        for (QWidget* w : {img_[i], lb_[i], tb_[i], next_[i]}) {
            w->raise();
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        connect(btnSelect_[i], &QPushButton::clicked, this, [this, i] { onBtn(i + 1); });
    }
    panel::addFootBar(this, QStringLiteral("btnDownload"));
    layoutViews();
}

void DownloadViewController::layoutViews() {
    // Centres the title in a band 45 high with its top at 640: a title 25 high gets y = 640 - 10 -
    // 25 = 605.
    placeBottomLeft(titleString_, centredX(titleString_->width()),
                    640 - (45 - titleString_->height()) / 2.0 - titleString_->height());
    // Each row hangs from the bottom edge of the one above. With buttons 56 high the first sits at
    // y = 539, the second at 483 and the fifth at 315.
    double top = 595;
    for (int i = 0; i < 5; ++i) {
        QPushButton* button = btnSelect_[i];
        placeBottomLeft(button, 0, top - button->height());
        top = bottomLeftFrame(button).y();
        placeBottomLeft(img_[i], 20, centredOn(button, img_[i]));
        placeBottomLeft(lb_[i], bottomLeftFrame(img_[i]).x() + img_[i]->width() + 10, centredOn(button, lb_[i]));
        // The arrow goes first, ending at x = 380, because the hint is placed to end where the
        // arrow begins.
        placeBottomLeft(next_[i], 380 - next_[i]->width(), centredOn(button, next_[i]));
        placeBottomLeft(tb_[i], bottomLeftFrame(next_[i]).x() - tb_[i]->width(), centredOn(button, tb_[i]));
    }
    panel::setTextColor(titleString_, Qt::white);
    for (int i = 0; i < 5; ++i) {
        panel::setTextColor(lb_[i], Qt::white);
        panel::setTextColor(tb_[i], Qt::white);
    }
}

void DownloadViewController::onBtn(int row) {
    const ConInfo& info = ConInfo::shared();
    const QString* const links[] = {&info.ios_downloadUrl, &info.android_downloadUrl, &info.win_downloadUrl, &info.mac_downloadUrl,
                                    &info.downloadurl};
    if (row < 1 || row > 5) return;
    Tools::openLink(*links[row - 1]);
}
