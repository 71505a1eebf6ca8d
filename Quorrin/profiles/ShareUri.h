#pragma once

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/profiles/V2rayItem.h"
#include "Quorrin/profiles/VmessShare.h"

#include <QString>

// Turns one stored profile into a share link: "vmess://" + base64 of the VmessShare JSON for
// a vmess profile, an "ss://" link for a Shadowsocks one. One object per export; read `error`
// first and use `uri` only when it is "".
class ShareUri {
public:
    virtual ~ShareUri() = default;

    QString error;
    QString remark;
    QString uri;
    V2rayConfig v2ray;
    VmessShare share;

    virtual void buildLink(const V2rayItem& profile);

protected:
    virtual void fillVmessShare();
    virtual void buildSsLink();
};
