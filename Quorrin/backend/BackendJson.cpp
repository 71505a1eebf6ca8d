/*
 * Keeps records as compact JSON text in the user defaults, reads them back as parsed values, and
 * logs replies that could not be used.
 */
#include "Quorrin/backend/BackendJson.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace backendjson {

std::optional<Json> storedJson(const QString& key) {
    const QVariant stored = UserDefaults::standard().object(key);
    if (stored.typeId() != QMetaType::QString) return std::nullopt;
    const std::string text = stored.toString().toStdString();
    // With exceptions off, broken text gives a discarded value, distinct from a stored JSON null.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void storeJson(const QString& key, const OrderedJson& value) { UserDefaults::standard().setString(key, compactText(value)); }

void logBadReply(const QString& endpoint) { nslog(QStringLiteral("error: bad reply ") + endpoint); }

void logNoRet() { nslog(QStringLiteral("error: no ret")); }

}  // namespace backendjson
