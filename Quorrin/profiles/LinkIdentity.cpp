#include "Quorrin/profiles/LinkIdentity.h"

#include "Quorrin/profiles/UriComponents.h"
#include "Quorrin/profiles/VmessUri.h"

#include <nlohmann/json.hpp>

namespace {

bool isAsciiLink(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

QString canonicalText(const QString& text) {
    return isAsciiLink(text) ? text : text.normalized(QString::NormalizationForm_C);
}

// Marks an identity made of a vmess link's values; no link text starts with it.
const QString kVmessValues = QStringLiteral("\x01vmess\x01");

}  // namespace

namespace LinkIdentity {

QString of(const QString& link) {
    if (!link.startsWith(QLatin1String("vmess://"))) return canonicalText(link);
    const std::optional<UriComponents> parsed = UriComponents::parse(link);
    if (!parsed) return canonicalText(link);
    // Read as the import reads it: the JSON form first, else the other.
    VmessUri jsonForm;
    jsonForm.quiet = true;
    jsonForm.parseJsonForm(*parsed);
    VmessUri userHostForm;
    userHostForm.quiet = true;
    const VmessUri* reader = &jsonForm;
    if (!jsonForm.error.isEmpty()) {
        userHostForm.parseUserHostForm(*parsed);
        reader = &userHostForm;
    }
    // The other form reads any decodable text, leaving what it does not find at its defaults:
    // a link that names no server and user is never a profile, and two such are not one.
    if (!reader->error.isEmpty() || reader->address.isEmpty() || reader->id.isEmpty()) return canonicalText(link);
    const auto text = [](const QString& value) { return value.toStdString(); };
    // Each value the import puts into the configuration, in the form it puts it there.
    const nlohmann::json values = nlohmann::json::array({
        text(reader->remark),
        text(reader->address),
        reader->port,
        text(reader->id),
        reader->alterId,
        text(reader->security),
        text(reader->network),
        text(reader->netHost),
        text(reader->netPath),
        // The configuration knows TLS on ("tls") or off: "", "none" and any other word are off.
        reader->tls == QLatin1String("tls"),
        text(reader->type),
        reader->uplinkCapacity,
        reader->downlinkCapacity,
        reader->allowInsecure,
        text(reader->tlsServerName()),
    });
    return kVmessValues +
           canonicalText(QString::fromStdString(values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace LinkIdentity
