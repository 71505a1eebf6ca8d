#include "Quorrin/profiles/V2raySubItem.h"

#include "Quorrin/profiles/KeyedArchive.h"
#include "platform/UserDefaults.h"

namespace {

const QString kName = QStringLiteral("Name");
const QString kRemark = QStringLiteral("Remark");
const QString kIsValid = QStringLiteral("IsValid");
const QString kUrl = QStringLiteral("Url");

}  // namespace

V2raySubItem::V2raySubItem(QString name, QString remark, bool isValid, QString url)
    : name(std::move(name)), remark(std::move(remark)), isValid(isValid), url(std::move(url)) {}

V2raySubItem::V2raySubItem(const QVariantMap& coder)
    : name(KeyedArchive::text(coder, kName)),
      remark(KeyedArchive::text(coder, kRemark)),
      isValid(KeyedArchive::flag(coder, kIsValid)),
      url(KeyedArchive::text(coder, kUrl)) {}

QVariantMap V2raySubItem::encode() const {
    return {{kName, name}, {kRemark, remark}, {kIsValid, isValid}, {kUrl, url}};
}

QByteArray V2raySubItem::archivedData() const { return KeyedArchive::archive(kClassName, encode()); }

std::shared_ptr<V2raySubItem> V2raySubItem::loadByName(const QString& name) {
    const std::optional<QVariantMap> keys = KeyedArchive::loadStored(name, kClassName);
    return keys ? std::make_shared<V2raySubItem>(*keys) : nullptr;
}
