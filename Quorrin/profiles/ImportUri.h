#pragma once

#include "Quorrin/profiles/ShadowsockUri.h"

#include <QString>

#include <memory>

class V2rayConfig;

// The result of importing one share link ("vmess://", "ss://" or "ssr://"): a validated,
// formatted core configuration ready to be stored as a profile. Nothing is stored here.
//
// After a conversion: `isValid` true means `json` holds the configuration and `error` is "";
// false means `error` says why and `json` is "". `uri` is the link as given once it passed
// the URL test of its conversion.
class ImportUri {
public:
    virtual ~ImportUri() = default;

    bool isValid = false;
    QString json;
    QString remark;
    QString error;
    QString uri;

    // With `checkExist`, a link that is the same as a stored profile's url (LinkIdentity)
    // gives "Url already exists".
    // Then by prefix (case counts): "vmess://", "ss://", "ssr://", each on a fresh object.
    // Null for any other text.
    static std::unique_ptr<ImportUri> fromLink(const QString& link, bool checkExist);

    virtual void convertSsLink(const QString& link);
    virtual void convertSsrLink(const QString& link);
    virtual void convertVmessLink(const QString& link);

private:
    void takeShadowsocks(const ShadowsockUri& reader);
    // Validation and the configuration text.
    void finish(V2rayConfig& config);
};
