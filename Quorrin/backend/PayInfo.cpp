/*
 * Keeps one payment in memory for the whole process and writes it out as an ordered JSON object,
 * with text fields converted through utf8.
 */
#include "Quorrin/backend/PayInfo.h"

#include "Quorrin/backend/BackendJson.h"

using backendjson::utf8;

PayInfo& PayInfo::shared() {
    static PayInfo instance;
    return instance;
}

nlohmann::ordered_json PayInfo::toJson() const {
    return {{"ret", ret},         {"qrcode", utf8(qrcode)},   {"num", num},         {"month", month},
            {"tradeno", utf8(tradeno)}, {"msg", utf8(msg)}, {"content", utf8(content)}, {"code", utf8(code)},
            {"price", utf8(price)}};
}
