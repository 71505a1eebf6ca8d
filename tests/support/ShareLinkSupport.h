#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace testsupport {

// Standard base64 of the UTF-8 bytes of `text`, with padding.
QString b64(const QString& text);
// URL-safe base64 of the UTF-8 bytes of `text`, without padding.
QString b64url(const QString& text);

// The outbound tagged "proxy" of a core configuration text; null when there is none.
nlohmann::json proxyOutbound(const QString& configText);

}  // namespace testsupport
