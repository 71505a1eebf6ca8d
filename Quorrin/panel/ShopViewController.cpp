/*
 * Sells a plan by device count and duration. The two picks live in selectNum and selectMonth; a
 * click on a count or duration button changes its field and the button images, and a new count
 * also redraws the prices. Pay hands both fields to the shop controller, whose answer leads to the
 * sign-in screen or to a payment code request. That request ends in one of two signals, and both
 * handlers take down the waiting overlay before anything else. The controls exist only after
 * setup, so layout makes sure of that first.
 */
#include "Quorrin/panel/ShopViewController.h"

#include "ui_ShopView.h"

#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"

#include <utility>

using panel::bottomLeftFrame;
using panel::centredX;
using panel::placeBottomLeft;

// The form object exists from here on, but setupUi() fills its widget pointers, so no control may
// be touched in the constructor.
ShopViewController::ShopViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::ShopView>()) {
    setObjectName(layoutName());
    // shop_ is a member with a QObject parent. It is destroyed before the QObject base deletes its
    // children and takes itself off the child list, so it is not deleted twice.
    shop_.setParent(this);
    connect(&shop_, &ShopController::paymentReady, this, &ShopViewController::onPaymentReady);
    connect(&shop_, &ShopController::paymentFailed, this, &ShopViewController::onPaymentFailed);
}

// Defined here because deleting through the unique_ptr needs the complete Ui::ShopView, which the
// header only forward declares.
ShopViewController::~ShopViewController() = default;

void ShopViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    Ui::ShopView& ui = *ui_;
    // btn1 to btn4 pick the device count, btn5 and btn6 the duration.
    connect(ui.btn1, &QPushButton::clicked, this, &ShopViewController::onBtn1);
    connect(ui.btn2, &QPushButton::clicked, this, &ShopViewController::onBtn2);
    connect(ui.btn3, &QPushButton::clicked, this, &ShopViewController::onBtn3);
    connect(ui.btn4, &QPushButton::clicked, this, &ShopViewController::onBtn4);
    connect(ui.btn5, &QPushButton::clicked, this, &ShopViewController::onPrice1);
    connect(ui.btn6, &QPushButton::clicked, this, &ShopViewController::onPrice2);
    connect(ui.btnBuy, &QPushButton::clicked, this, &ShopViewController::onPayClick);
    connect(ui.orderString, &ClickableLabel::clicked, this, &ShopViewController::onOrderClickWithSender);
    panel::addFootBar(this, QStringLiteral("btnShop"));

    // The stored plans may be old; the fresh list is used from the next show or pay on.
    ShopInfo::refreshShopList();

    // The loop needs one element type for the whole braced list, hence the casts to QWidget*.
    for (QWidget* label :
         {static_cast<QWidget*>(ui.titleString), static_cast<QWidget*>(ui.orderString),
          static_cast<QWidget*>(ui.lbMember), static_cast<QWidget*>(ui.lbDevice), static_cast<QWidget*>(ui.lbShop)}) {
        panel::setTextColor(label, Qt::white);
    }
    for (ImageButton* button : {ui.btn1, ui.btn2, ui.btn3, ui.btn4}) panel::setTextColor(button, Qt::white);
}

// Positions are measured from the bottom left, so the column is built downwards by subtracting
// from the control above. The order of the calls matters: each bottomLeftFrame() must read a
// control that has already been placed.
void ShopViewController::refreshLayout() {
    ensureSetUp();
    Ui::ShopView& ui = *ui_;
    // Centres the title in the strip from 595 to 640. A title 21 high gets y = 640 - 33 = 607 and
    // reaches 628, which leaves 12 above and 12 below.
    placeBottomLeft(ui.titleString, centredX(ui.titleString->width()), 640 - (45.0 + ui.titleString->height()) / 2);
    placeBottomLeft(ui.orderString, 400 - ui.orderString->width() - 10, bottomLeftFrame(ui.titleString).y());
    placeBottomLeft(ui.lbMember, 20, 595 - ui.lbMember->height());
    placeBottomLeft(ui.imgMember, centredX(ui.imgMember->width()),
                    bottomLeftFrame(ui.lbMember).y() - ui.imgMember->height());
    placeBottomLeft(ui.lbDevice, 20, bottomLeftFrame(ui.imgMember).y() - 20 - ui.lbDevice->height());

    // Four buttons of btn1's width with five equal gaps across the 400-point row.
    const double gap = (400.0 - 4 * ui.btn1->width()) / 5;
    // With btn1 80 wide the gap is (400 - 320) / 5 = 16 and the buttons start at 16, 112, 208 and
    // 304. The even spacing holds only while all four have btn1's width.
    placeBottomLeft(ui.btn1, gap, bottomLeftFrame(ui.lbDevice).y() - 5 - ui.btn1->height());
    QWidget* previous = ui.btn1;
    for (QWidget* button : {ui.btn2, ui.btn3, ui.btn4}) {
        const QRectF before = bottomLeftFrame(previous);
        placeBottomLeft(button, before.x() + before.width() + gap, before.y());
        previous = button;
    }
    placeBottomLeft(ui.lbShop, 20, bottomLeftFrame(ui.btn4).y() - 20 - ui.lbShop->height());
    placeBottomLeft(ui.btn5, 20, bottomLeftFrame(ui.lbShop).y() - 5 - ui.btn5->height());
    placeBottomLeft(ui.btn6, 20, bottomLeftFrame(ui.btn5).y() - 10 - ui.btn6->height());
    const QRectF yearly = bottomLeftFrame(ui.btn6);
    // Lines up the top left corners of the badge and btn6: with btn6 at y 150 and 60 high, a badge
    // 20 high goes to 190, and both end at 210.
    placeBottomLeft(ui.imgRecommend, yearly.x(), yearly.y() + yearly.height() - ui.imgRecommend->height());
    ui.imgRecommend->raise();
    placeBottomLeft(ui.btnBuy, 20, 84);

    resetDeviceButtons();
    ui.btn1->setImageName(QStringLiteral("img_num2"));
    // Has to be set before updatePrices(), which looks up the prices for this count.
    selectNum = 1;
    updatePrices();
    chooseMonths(12);
    ui.orderString->setVisible(UserInfo::shared().hasAccountAndConfig());
}

// Clears the mark from all four buttons, so a caller must mark its own button after this call.
void ShopViewController::resetDeviceButtons() {
    for (ImageButton* button : {ui_->btn1, ui_->btn2, ui_->btn3, ui_->btn4}) {
        button->setImageName(QStringLiteral("img_num"));
    }
}

// The cast is unchecked, so `button` must be one of the four count buttons. The duration stays as
// chosen; only the prices depend on the count.
void ShopViewController::chooseDevices(int count, QWidget* button) {
    resetDeviceButtons();
    static_cast<ImageButton*>(button)->setImageName(QStringLiteral("img_num2"));
    selectNum = count;
    updatePrices();
}

// The first argument is the number of devices, not the button's position: btn3 stands for 4 and
// btn4 for 10.
void ShopViewController::onBtn1() { chooseDevices(1, ui_->btn1); }
void ShopViewController::onBtn2() { chooseDevices(2, ui_->btn2); }
void ShopViewController::onBtn3() { chooseDevices(4, ui_->btn3); }
void ShopViewController::onBtn4() { chooseDevices(10, ui_->btn4); }

// Marks at most one button: 12 gives btn6 the selected image and btn5 the plain one. A value other
// than 1 or 12 would leave both unmarked.
void ShopViewController::chooseMonths(int months) {
    ui_->btn5->setImageName(months == 1 ? QStringLiteral("img_shop2") : QStringLiteral("img_shop1"));
    ui_->btn6->setImageName(months == 12 ? QStringLiteral("img_shop2") : QStringLiteral("img_shop1"));
    selectMonth = months;
}

void ShopViewController::onPrice1() { chooseMonths(1); }
void ShopViewController::onPrice2() { chooseMonths(12); }

void ShopViewController::updatePrices() {
    const std::pair<ImageButton*, qint64> durations[] = {{ui_->btn5, 1}, {ui_->btn6, 12}};
    for (const auto& [button, months] : durations) {
        const std::optional<QString> title = ShopController::priceTitle(selectNum, months);
        // An old price on a button that buys nothing would mislead: say there is none.
        button->setText(title.value_or(QStringLiteral("—")));
        // Set in both directions, so a button disabled for one count works again once a count with
        // a plan is chosen.
        button->setEnabled(title.has_value());
        panel::setTextColor(button, Qt::white);
    }
}

void ShopViewController::onPayClick() { payForSelection(); }

// Sign-in is tested before the plan. An answer that is neither sign-in nor carries a plan ends
// here without a request.
void ShopViewController::payForSelection() {
    const ShopController::PayChoice choice = shop_.choosePay(selectNum, selectMonth);
    if (choice.kind == ShopController::PayChoice::Kind::SignIn) {
        PannelWindowController::shared().showLogin();
    } else if (choice.plan) {
        requestPayQrcode(*choice.plan);
    }
}

// The overlay goes up before the request, so that even a signal sent at once finds it there to
// remove.
void ShopViewController::requestPayQrcode(const shopItem& plan) {
    showWaiting(QStringLiteral("正在加载"));
    shop_.requestPayQrcode(plan);
}

void ShopViewController::onPaymentReady() {
    removeWaiting();
    PannelWindowController::shared().showPay();
}

// The network error stands in only when there is no message at all; an empty message would be
// shown as it is.
void ShopViewController::onPaymentFailed(const std::optional<QString>& msg) {
    removeWaiting();
    showMessage(msg.value_or(kNetworkErrorMessage));
}

// The navigation slots leave the choice alone; refreshLayout() sets it back to one device and
// twelve months.
void ShopViewController::onOrderClickWithSender() { PannelWindowController::shared().showOrders(); }
void ShopViewController::onAccountClick() { PannelWindowController::shared().showAccount(); }
void ShopViewController::onConnectClick() { PannelWindowController::shared().showMain(); }
void ShopViewController::onSettingClick() { PannelWindowController::shared().showSetting(); }
void ShopViewController::onDownloadClick() { PannelWindowController::shared().showDownload(); }
