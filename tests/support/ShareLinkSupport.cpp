#include "support/ShareLinkSupport.h"

#include <QByteArray>

namespace testsupport {

QString b64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

QString b64url(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace testsupport
