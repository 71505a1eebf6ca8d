#pragma once

#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/service/ShopController.h"

#include <memory>

namespace Ui {
class ShopView;
}
// The shop (layout "ShopView"): four device counts and two durations, the chosen count's
// monthly and yearly prices on the duration buttons, and a pay button that asks the backend
// for the payment code of the plan that matches the choice and opens the payment screen.
class ShopViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit ShopViewController(QWidget* parent = nullptr);
    ~ShopViewController() override;

    QString layoutName() const override { return QStringLiteral("ShopView"); }

    // Plan choice; the panel window presets one device and twelve months on every show.
    int selectNum = 0;
    int selectMonth = 0;

    // On-show step: places the controls and starts from the preset choice with the current
    // plan list's prices.
    void refreshLayout();
    // The pay button: sign-in first, a plan list second, then the code of the chosen plan.
    void payForSelection();
    void requestPayQrcode(const shopItem& plan);
    void resetDeviceButtons();
    // The two duration buttons show the chosen device count's monthly and yearly price; a
    // duration without a plan for that count shows "—" and cannot be chosen.
    void updatePrices();

public slots:
    void onBtn1();
    void onBtn2();
    void onBtn3();
    void onBtn4();
    void onPrice1();
    void onPrice2();
    void onPayClick();
    void onOrderClickWithSender();
    void onAccountClick();
    void onConnectClick();
    void onSettingClick();
    void onDownloadClick();

protected:
    void setupOnce() override;

private:
    void chooseDevices(int count, QWidget* button);
    void chooseMonths(int months);
    void onPaymentReady();
    void onPaymentFailed(const std::optional<QString>& msg);

    std::unique_ptr<Ui::ShopView> ui_;
    ShopController shop_;
};
