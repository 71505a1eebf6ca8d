#pragma once

#include "Quorrin/profiles/UriComponents.h"

#include <QString>

// One "vmess://" link read into fields. Two forms:
//   - JSON: "vmess://" + base64 of an object with "ps", "add", "port", "id", "aid", "net",
//     "host", "path", "tls", "type" (what our export writes);
//   - user and host: "vmess://" + base64(security ":" id "@" address ":" port), then
//     optionally "?" and "&"-separated parameters.
// The body is what follows "vmess://" up to the first "?". A body holding ":" is read as
// plain text; otherwise it is URL-safe base64 (padding optional) of UTF-8 text.
//
// Each parse writes a diagnostic line or two to standard output, with the user id and the
// transport path (which may hold an access token) masked.
class VmessUri {
public:
    virtual ~VmessUri() = default;

    QString error;
    QString remark;
    QString address;
    qint64 port = 8379;
    QString id;
    qint64 alterId = 0;
    QString security = QStringLiteral("aes-128-gcm");
    QString network = QStringLiteral("tcp");
    QString netHost;
    QString netPath;
    QString tls;
    QString type = QStringLiteral("none");
    qint64 uplinkCapacity = 50;
    qint64 downlinkCapacity = 20;
    // An imported TLS link verifies its peer unless it says "allowInsecure=1".
    bool allowInsecure = false;
    QString tlsServer;
    bool mux = true;
    qint64 muxConcurrency = 8;
    // No diagnostic lines: for readings that are not an import (the duplicate check reads
    // every stored link).
    bool quiet = false;

    // The TLS server name the import gives the core: `tlsServer`, or the host of an "h2" or
    // "ws" transport when `tlsServer` is empty.
    QString tlsServerName() const;

    // Never fails but for an undecodable body ("error decode Str"); fields it does not find
    // keep their values.
    virtual void parseUserHostForm(const UriComponents& link);
    // "decode vmess error" or "invalid json" on failure; a missing key gives "" or 0.
    virtual void parseJsonForm(const UriComponents& link);

    // The JSON documents a link may carry are bounded: deeper nesting is refused as invalid.
    static constexpr int kMaxJsonDepth = 64;
};
