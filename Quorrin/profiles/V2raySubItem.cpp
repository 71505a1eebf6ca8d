/*
 * Converts a subscription to and from a keyed archive: encode and the decoding constructor use the
 * same four keys, and archivedData and loadByName the same class tag.
 */
#include "Quorrin/profiles/V2raySubItem.h"

#include "Quorrin/profiles/KeyedArchive.h"
#include "platform/UserDefaults.h"

namespace {

// These texts are part of the stored format: after renaming one, older archives would decode that
// field as "" or false.
const QString kSubItemName = QStringLiteral("Name");
const QString kSubItemRemark = QStringLiteral("Remark");
const QString kSubItemIsValid = QStringLiteral("IsValid");
const QString kSubItemUrl = QStringLiteral("Url");

}  // namespace

V2raySubItem::V2raySubItem(QString name, QString remark, bool isValid, QString url)
    : name(std::move(name)), remark(std::move(remark)), isValid(isValid), url(std::move(url)) {}

V2raySubItem::V2raySubItem(const QVariantMap& coder)
    : name(KeyedArchive::text(coder, kSubItemName)),
      remark(KeyedArchive::text(coder, kSubItemRemark)),
      isValid(KeyedArchive::flag(coder, kSubItemIsValid)),
      url(KeyedArchive::text(coder, kSubItemUrl)) {}

QVariantMap V2raySubItem::encode() const {
    return {{kSubItemName, name}, {kSubItemRemark, remark}, {kSubItemIsValid, isValid}, {kSubItemUrl, url}};
}

QByteArray V2raySubItem::archivedData() const { return KeyedArchive::archive(kClassName, encode()); }

// The item's own name comes from the archived "Name" value; the argument only selects the storage
// key.
std::shared_ptr<V2raySubItem> V2raySubItem::loadByName(const QString& name) {
    const std::optional<QVariantMap> keys = KeyedArchive::loadStored(name, kClassName);
    return keys ? std::make_shared<V2raySubItem>(*keys) : nullptr;
}
