#include "Quorrin/panel/DownloadViewController.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"

#include <QLabel>
#include <QPushButton>

using panel::centredOn;
using panel::centredX;
using panel::setSpecOrigin;
using panel::specFrame;

DownloadViewController::DownloadViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void DownloadViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    static const char* const names[] = {"iOS", "Android", "Windows", "macOS", "官网下载"};
    titleString_ = panel::makeLabel(this, QStringLiteral("titleString"), QStringLiteral("下载"));
    for (int i = 0; i < 5; ++i) {
        const QString n = QString::number(i + 1);
        btnSelect_[i] = panel::makeRowButton(this, QStringLiteral("btnSelect") + n, 400, 56);
        img_[i] = panel::makeImage(this, QStringLiteral("img") + n, QStringLiteral("img_device"));
        lb_[i] = panel::makeLabel(this, QStringLiteral("lb") + n, QString::fromUtf8(names[i]));
        tb_[i] = panel::makeLabel(this, QStringLiteral("tb") + n, QStringLiteral("去下载"));
        next_[i] = panel::makeImage(this, QStringLiteral("next") + n, QStringLiteral("img_next"));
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
    setSpecOrigin(titleString_, centredX(titleString_->width()), 640 - (45 - titleString_->height()) / 2.0 - titleString_->height());
    double top = 595;
    for (int i = 0; i < 5; ++i) {
        QPushButton* button = btnSelect_[i];
        setSpecOrigin(button, 0, top - button->height());
        top = specFrame(button).y();
        setSpecOrigin(img_[i], 20, centredOn(button, img_[i]));
        setSpecOrigin(lb_[i], specFrame(img_[i]).x() + img_[i]->width() + 10, centredOn(button, lb_[i]));
        setSpecOrigin(next_[i], 380 - next_[i]->width(), centredOn(button, next_[i]));
        setSpecOrigin(tb_[i], specFrame(next_[i]).x() - tb_[i]->width(), centredOn(button, tb_[i]));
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
