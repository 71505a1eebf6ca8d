#pragma once

#include <nlohmann/json.hpp>

#include <QString>

// The one place that composes backend request URLs: the base URL immediately followed by
// the endpoint text. Endpoint texts begin with "//" and are kept exactly so.
//
// The base URL is the user-defaults setting "backendBaseUrl"; when it is absent or empty,
// "http://" + the build's backend host + ":9999". A deployment whose backend offers TLS
// stores an https URL there.
class HttpUrl {
public:
    static HttpUrl& shared();

    // The settings key of the base URL.
    static QString settingsKey() { return QStringLiteral("backendBaseUrl"); }
    // "http://" + the build's backend host + ":9999".
    static QString defaultBaseUrl();

    QString baseUrl() const;
    // baseUrl() + endpoint, with nothing normalised ("//config" stays "//config").
    QString url(const QString& endpoint) const;

    // The record has no fields: an empty object. It is never stored.
    nlohmann::ordered_json toJson() const { return nlohmann::ordered_json::object(); }
};
