#include "support/TrayAppSupport.h"

#include "support/ShareLinkSupport.h"

namespace testsupport {

QString vmessLink(const QString& remark, quint16 port, const QString& id) {
    const QString share = QStringLiteral(R"({"v":"2","ps":"%1","add":"127.0.0.1","port":"%2","id":"%3","aid":"0",)"
                                         R"("net":"tcp","type":"none","host":"","path":"","tls":""})")
                              .arg(remark)
                              .arg(port)
                              .arg(id);
    return QStringLiteral("vmess://") + b64(share);
}

}  // namespace testsupport
