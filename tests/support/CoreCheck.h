#pragma once

#include <QString>

// The real v2ray core as the judge of a configuration: "v2ray -test -config <file>" parses
// and builds the whole configuration and prints "Configuration OK." only when it accepts it.
namespace testsupport {

struct CoreVerdict {
    bool accepted = false;
    QString output;  // what the core printed, for failure messages
};

QString corePath();
// Runs the core with the routing data of the build, so presets that name geoip and geosite
// entries are checked too.
CoreVerdict checkConfigFileWithCore(const QString& path);
// Writes `text` to `path` and checks it.
CoreVerdict checkConfigTextWithCore(const QString& text, const QString& path);

}  // namespace testsupport
