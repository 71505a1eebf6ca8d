/*
 * Forms request URLs by joining a base URL and an endpoint, reading the setting anew on each call
 * so that a changed value takes effect with the next request.
 */
#include "Quorrin/backend/HttpUrl.h"

#include "platform/UserDefaults.h"

#ifndef QUORRIN_BACKEND_HOST
#define QUORRIN_BACKEND_HOST "127.0.0.1"
#endif

HttpUrl& HttpUrl::shared() {
    static HttpUrl instance;
    return instance;
}

QString HttpUrl::defaultBaseUrl() {
    return QStringLiteral("http://") + QStringLiteral(QUORRIN_BACKEND_HOST) + QStringLiteral(":9999");
}

QString HttpUrl::baseUrl() const {
    const std::optional<QString> stored = UserDefaults::standard().string(settingsKey());
    // A setting made only of blanks counts as absent.
    if (!stored || stored->trimmed().isEmpty()) return defaultBaseUrl();
    return stored->trimmed();
}

QString HttpUrl::url(const QString& endpoint) const { return baseUrl() + endpoint; }
