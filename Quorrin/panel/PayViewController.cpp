#include "Quorrin/panel/PayViewController.h"

#include "ui_PayView.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/service/RetReply.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/qr/QrImage.h"

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

PayViewController::PayViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::PayView>()) {
    setObjectName(layoutName());
    paystateTimer_.setParent(this);
    paystateTimer_.setObjectName(QStringLiteral("paystateTimer"));
    paystateTimer_.setInterval(1000);
    paystateTimer_.setSingleShot(false);
    connect(&paystateTimer_, &QTimer::timeout, this, &PayViewController::stateTimeEvent);
}

PayViewController::~PayViewController() = default;

void PayViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    connect(ui_->btnBack, &QPushButton::clicked, this, &PayViewController::onBackClick);
    connect(ui_->btnPayOK, &QPushButton::clicked, this, &PayViewController::onOKClick);
    // Everything shown here comes from the backend or the account: never markup.
    for (QLabel* value : {ui_->txt1, ui_->txt2, ui_->txt3, ui_->txt4}) value->setTextFormat(Qt::PlainText);
}

void PayViewController::startPayment() {
    ensureSetUp();
    ui_->btnPayOK->hide();
    ui_->imgQrcodeBG->show();
    const int side = ui_->imgQrcodeBG->width();
    // A code that cannot be drawn leaves the frame empty rather than showing an old one.
    ui_->imgQrcode->setPixmap(QPixmap::fromImage(QrImage::make(PayInfo::shared().qrcode, side)));
    ui_->imgQrcode->setProperty("imageName", QString());
    refreshPayTexts();
    // One timer, restarted: an earlier showing's poll never runs on beside this one.
    paystateTimer_.start(1000);
}

void PayViewController::refreshPayTexts() {
    Ui::PayView& ui = *ui_;
    const PayInfo& pay = PayInfo::shared();
    ui.txt1->setText(pay.tradeno);
    ui.txt2->setText(QStringLiteral("%1台%2个月VIP会员").arg(pay.num).arg(pay.month));
    ui.txt3->setText(QStringLiteral("%1 %2元").arg(pay.code, pay.price));
    ui.txt4->setText(UserInfo::shared().vip_expire);
    for (QLabel* value : {ui.txt1, ui.txt2, ui.txt3, ui.txt4}) value->adjustSize();

    placeBottomLeft(ui.titleString, centredX(ui.titleString->width()), 640 - (45.0 + ui.titleString->height()) / 2);
    placeBottomLeft(ui.imgQrcodeBG, centredX(ui.imgQrcodeBG->width()), 595 - ui.imgQrcodeBG->height());
    const QRectF frame = bottomLeftFrame(ui.imgQrcodeBG);
    placeBottomLeft(ui.imgQrcode, centredX(ui.imgQrcode->width()), frame.y() + frame.height() - ui.imgQrcode->height());
    QLabel* const rows[] = {ui.img1, ui.img2, ui.img3, ui.img4};
    QLabel* const captions[] = {ui.lb1, ui.lb2, ui.lb3, ui.lb4};
    QLabel* const values[] = {ui.txt1, ui.txt2, ui.txt3, ui.txt4};
    double top = frame.y() - 20;
    for (int i = 0; i < 4; ++i) {
        placeBottomLeft(rows[i], 0, top - rows[i]->height());
        top = bottomLeftFrame(rows[i]).y();
    }
    for (int i = 0; i < 4; ++i) {
        placeBottomLeft(captions[i], 20, centredOn(rows[i], captions[i]));
        placeBottomLeft(values[i], 380 - values[i]->width(), centredOn(rows[i], values[i]));
    }
    for (QLabel* label : {ui.titleString, ui.lb1, ui.lb2, ui.lb3, ui.lb4, ui.txt1, ui.txt2, ui.txt3, ui.txt4}) {
        panel::setTextColor(label, Qt::white);
        label->raise();
    }
}

void PayViewController::showPaid() {
    ui_->imgQrcodeBG->hide();
    ui_->imgQrcode->setPixmap(Images::named(QStringLiteral("pay_ok")));
    ui_->imgQrcode->setProperty("imageName", QStringLiteral("pay_ok"));
    ui_->btnPayOK->show();
}

void PayViewController::stateTimeEvent() { pollPayStatus(); }

void PayViewController::pollPayStatus() {
    // Each poll asks about, and answers for, the order that was current when it was sent.
    const QString tradeno = PayInfo::shared().tradeno;
    BackendRequest::post(QStringLiteral("//payment_aopf2f/status"), {{QStringLiteral("tradeno"), tradeno}}, this,
                         [this, tradeno](const BackendReply& value) { handlePayStatus(value, tradeno); });
}

void PayViewController::handlePayStatus(const BackendReply& value, const QString& tradeno) {
    // A late answer about an earlier order must not mark the order shown now as paid.
    if (tradeno != PayInfo::shared().tradeno) return;
    const RetReply reply = readRetReply(value);
    switch (reply.kind) {
        case RetReply::Kind::NoValue:
            return;  // the next tick asks again
        case RetReply::Kind::NoRet:
            backendjson::logNoRet();
            return;
        case RetReply::Kind::Refused:
            paystateTimer_.stop();
            showMessage(reply.msg.value_or(kNetworkErrorMessage));
            return;
        case RetReply::Kind::Accepted:
            break;
    }
    const std::optional<qint64> result = backendjson::whole(*value, "result");
    if (!result) {
        backendjson::logNoRet();
        return;
    }
    if (*result != 1) return;

    paystateTimer_.stop();
    showPaid();
    const std::optional<qint64> userclass = backendjson::whole(*value, "class");
    const std::optional<QString> classExpire = backendjson::text(*value, "class_expire");
    // The order is paid either way; the account changes only with both of its new values.
    if (userclass && classExpire) {
        UserInfo& user = UserInfo::shared();
        user.userclass = *userclass;
        user.class_expire = *classExpire;
        user.expire = false;
        UserInfo::save();
    }
    refreshPayTexts();
}

void PayViewController::backToShop() {
    paystateTimer_.stop();
    PannelWindowController::shared().showShop();
}

void PayViewController::onBackClick() { backToShop(); }
void PayViewController::onOKClick() { PannelWindowController::shared().showMain(); }

void PayViewController::didDisappear() {
    BaseViewController::didDisappear();
    paystateTimer_.stop();
}
