#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The JSON record inside a "vmess://" link: eleven texts, the numbers written as decimal
// text. Written compact, every key present even when empty.
struct VmessShare {
    QString v = QStringLiteral("2");
    QString ps;
    QString add;
    QString port;
    QString id;
    QString aid;
    QString net;
    QString type = QStringLiteral("none");
    QString host;
    QString path;
    QString tls = QStringLiteral("none");

    // The compact JSON text; none when a field has no UTF-8 form.
    std::optional<QString> toJsonText() const;
    // Every one of the eleven keys must be present and hold a text; other keys are ignored.
    static std::optional<VmessShare> fromJson(const nlohmann::json& object);

    bool operator==(const VmessShare&) const = default;
};
