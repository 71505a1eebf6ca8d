/*
 * Shows one order at a time and follows it until it is paid. startPayment() draws the code, fills
 * the texts and starts poll_ with the trade number; the poll then answers through its paid signal,
 * which swaps in the paid picture, or refused, which shows a message. Texts come from the shared
 * PayInfo and UserInfo each time, so the order must be in PayInfo before startPayment() runs.
 */
#include "Quorrin/panel/PayViewController.h"

#include "ui_PayView.h"

#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelGeometry.h"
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
    // The poll is a member, so it is destroyed before the QWidget base deletes its children and is
    // never deleted twice.
    poll_.setParent(this);
    connect(&poll_, &PaymentPoll::paid, this, [this] {
        showPaid();
        refreshPayTexts();
    });
    connect(&poll_, &PaymentPoll::refused, this, &PayViewController::onRefused);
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
    // The controls exist only after setupOnce(), and this may run before the screen's first show.
    ensureSetUp();
    ui_->btnPayOK->hide();
    ui_->imgQrcodeBG->show();
    const int side = ui_->imgQrcodeBG->width();
    // A code that cannot be drawn leaves the frame empty rather than showing an old one.
    ui_->imgQrcode->setPixmap(QPixmap::fromImage(QrImage::make(PayInfo::shared().qrcode, side)));
    // The screen is reused, so the "pay_ok" name left by an earlier paid order is cleared along
    // with its picture.
    ui_->imgQrcode->setProperty("imageName", QString());
    refreshPayTexts();
    poll_.start(PayInfo::shared().tradeno);
}

void PayViewController::refreshPayTexts() {
    Ui::PayView& ui = *ui_;
    const PayInfo& pay = PayInfo::shared();
    ui.txt1->setText(pay.tradeno);
    ui.txt2->setText(QStringLiteral("%1台%2个月VIP会员").arg(pay.num).arg(pay.month));
    ui.txt3->setText(QStringLiteral("%1 %2元").arg(pay.code, pay.price));
    ui.txt4->setText(UserInfo::shared().vip_expire);
    // Sizes must follow the new texts before placing, since the values are right-aligned by their
    // width.
    for (QLabel* value : {ui.txt1, ui.txt2, ui.txt3, ui.txt4}) value->adjustSize();

    // Centres the title in the top 45 pixels of the 640 high panel: a title 21 high gets y = 607,
    // which leaves 12 above and 12 below it.
    placeBottomLeft(ui.titleString, centredX(ui.titleString->width()), 640 - (45.0 + ui.titleString->height()) / 2);
    placeBottomLeft(ui.imgQrcodeBG, centredX(ui.imgQrcodeBG->width()), 595 - ui.imgQrcodeBG->height());
    const QRectF frame = bottomLeftFrame(ui.imgQrcodeBG);
    placeBottomLeft(ui.imgQrcode, centredX(ui.imgQrcode->width()), frame.y() + frame.height() - ui.imgQrcode->height());
    QLabel* const rows[] = {ui.img1, ui.img2, ui.img3, ui.img4};
    QLabel* const captions[] = {ui.lb1, ui.lb2, ui.lb3, ui.lb4};
    QLabel* const values[] = {ui.txt1, ui.txt2, ui.txt3, ui.txt4};
    double top = frame.y() - 20;
    // Rows stack downwards without gaps, each one's bottom edge becoming the next one's top; y
    // grows upwards here.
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

void PayViewController::pollPayStatus() { poll_.pollNow(); }

void PayViewController::onRefused(const std::optional<QString>& msg) {
    // A refusal that carries no message is reported as a network error.
    showMessage(msg.value_or(kNetworkErrorMessage));
}

void PayViewController::backToShop() {
    poll_.stop();
    PannelWindowController::shared().showShop();
}

void PayViewController::onBackClick() { backToShop(); }
void PayViewController::onOKClick() { PannelWindowController::shared().showMain(); }

void PayViewController::didDisappear() {
    BaseViewController::didDisappear();
    // Covers every way off the screen, including the OK button, which goes to the main screen
    // without stopping the poll itself.
    poll_.stop();
}
