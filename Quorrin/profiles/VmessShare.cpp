/*
 * Converts a share record to JSON text and back through one table pairing each key with its
 * member, so both directions cover the same fields.
 */
#include "Quorrin/profiles/VmessShare.h"

#include <QStringEncoder>

#include <array>
#include <utility>

namespace {

using Field = QString VmessShare::*;

// The order matters for output: ordered_json keeps insertion order, so the text starts with "v"
// and ends with "tls".
constexpr std::array<std::pair<const char*, Field>, 11> kFields = {{
    {"v", &VmessShare::v},
    {"ps", &VmessShare::ps},
    {"add", &VmessShare::add},
    {"port", &VmessShare::port},
    {"id", &VmessShare::id},
    {"aid", &VmessShare::aid},
    {"net", &VmessShare::net},
    {"type", &VmessShare::type},
    {"host", &VmessShare::host},
    {"path", &VmessShare::path},
    {"tls", &VmessShare::tls},
}};

}  // namespace

std::optional<QString> VmessShare::toJsonText() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, field] : kFields) {
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        const QByteArray bytes = encoder(this->*field);
        // Text that has no UTF-8 form, such as an unpaired surrogate, fails the whole conversion
        // instead of being stored altered.
        if (encoder.hasError()) return std::nullopt;
        object[key] = bytes.toStdString();
    }
    return QString::fromStdString(object.dump());
}

std::optional<VmessShare> VmessShare::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    VmessShare share;
    for (const auto& [key, field] : kFields) {
        const auto found = object.find(key);
        // Every key must be present as a string: "port": "443" is accepted, the number 443 is not.
        // Extra keys are ignored.
        if (found == object.end() || !found->is_string()) return std::nullopt;
        share.*field = QString::fromStdString(found->get<std::string>());
    }
    return share;
}
