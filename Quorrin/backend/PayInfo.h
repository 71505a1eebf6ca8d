#pragma once

#include <nlohmann/json.hpp>

#include <QString>

// The payment under way, filled by the shop screen and read by the pay screen. One shared
// instance, never stored. Main thread only.
class PayInfo {
public:
    static PayInfo& shared();

    bool ret = false;
    QString qrcode;   // the text of the QR code to pay with
    qint64 num = 0;   // devices of the chosen plan
    qint64 month = 0; // months of the chosen plan
    QString tradeno;  // the trade number, polled for
    QString msg;
    QString content;
    QString code = QStringLiteral("CNY");
    QString price;    // the amount

    nlohmann::ordered_json toJson() const;
    bool operator==(const PayInfo&) const = default;
};
