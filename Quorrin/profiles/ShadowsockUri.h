#pragma once

#include "Quorrin/profiles/UriComponents.h"

#include <QString>

#include <optional>

// Appends "=" until the length of `text` in UTF-8 bytes is a multiple of four.
QString padBase64(const QString& text);

// One Shadowsocks server as written to or read from an "ss://" link. Callers make a fresh
// object per link, set or read the fields and drop it.
//
// Written: "ss://" + base64(method ":" password "@" host ":" port) + "#" + the remark
// percent-encoded for a fragment (an IPv6 host is written in brackets).
// Read, three shapes:
//   1. "ss://" + base64 of the same text, optionally "#" + remark (the legacy form);
//   2. "ss://" method ":" password "@" host ":" port [?query] [#remark];
//   3. "ss://" base64(method ":" password) "@" host ":" port [?query] [#remark] (SIP002; the
//      user information in the standard or the URL-safe alphabet, padding optional).
// In shapes 2 and 3 a query item "Remark" names a link without "#". A query item "plugin"
// ("obfs-local;obfs=http;...") is read into `plugin` in every shape.
class ShadowsockUri {
public:
    struct LinkBody {
        std::optional<QString> linkText;
        std::optional<QString> remark;
        // The body was base64 (shape 1): the link text holds the plain user information,
        // whose password may contain any character, so it is split rather than parsed.
        bool decoded = false;
    };

    virtual ~ShadowsockUri() = default;

    QString host;
    qint64 port = 8379;
    QString method = QStringLiteral("aes-128-gcm");
    QString password;
    QString remark;
    // The name of the plugin the link asks for (query item "plugin", up to its first ";"),
    // "" when it names none. The server then speaks the plugin's protocol, not plain
    // Shadowsocks.
    QString plugin;
    QString error;

    // The "ss://" link, or "" with `error` set.
    virtual QString makeLink();
    // Sets host, port, method, password and remark, or `error` (stopping at the first failure).
    virtual void parseLink(const UriComponents& link);

protected:
    virtual LinkBody decodeLinkBody(const UriComponents& link);

private:
    // Each false after setting `error`.
    bool parseUrlForm(const QString& linkText);
    bool parseDecodedForm(const QString& linkText);
    // The user information without a password: base64 of method ":" password.
    bool takeEncodedUser(const QString& user);
};

// An "ssr://" link read into the fields of ShadowsockUri: "ssr://" + lenient base64 of
// host ":" port ":" protocol ":" method ":" obfs ":" base64(password), optionally "/?" and
// "&"-separated parameters, of which only "remarks" (lenient base64) is kept.
class ShadowsockRUri : public ShadowsockUri {
public:
    // As written in the link. Only "origin" and "plain" leave the traffic plain Shadowsocks.
    QString protocol;
    QString obfs;

    void parseLink(const UriComponents& link) override;

protected:
    LinkBody decodeLinkBody(const UriComponents& link) override;
};
