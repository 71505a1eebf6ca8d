#pragma once

#include <QString>

namespace testsupport {

// Standard base64 of the UTF-8 bytes of `text`, with padding.
QString b64(const QString& text);
// URL-safe base64 of the UTF-8 bytes of `text`, without padding.
QString b64url(const QString& text);

}  // namespace testsupport
