#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

// The version data sent to and returned by the update check, stored under "versionInfo".
// One shared instance; a load replaces it as a whole. Main thread only.
class VersionInfo {
public:
    static VersionInfo& shared();

    bool isForce = false;
    bool isUpdata = false;
    QString updataUrl;
    QString version = QStringLiteral("1.0.1");
    QString build = QStringLiteral("1");

    static QString storageKey() { return QStringLiteral("versionInfo"); }
    static void load();
    static void save();

    // The update check ("//updata"): sends the version and build of the instance that is
    // shared when it starts (before its own load), stores the reply. No notification.
    static void fetchVersion();
    // The same request and handling, started by the quiet re-login.
    static void refreshVersion();

    nlohmann::ordered_json toJson() const;
    static std::optional<VersionInfo> fromJson(const nlohmann::json& value);
    bool operator==(const VersionInfo&) const = default;
};
