#include "Quorrin/profiles/V2rayItem.h"

#include "Quorrin/profiles/KeyedArchive.h"
#include "platform/UserDefaults.h"

namespace {

const QString kName = QStringLiteral("Name");
const QString kRemark = QStringLiteral("Remark");
const QString kJson = QStringLiteral("Json");
const QString kIsValid = QStringLiteral("IsValid");
const QString kUrl = QStringLiteral("Url");
const QString kSubscribe = QStringLiteral("Subscribe");
const QString kSpeed = QStringLiteral("Speed");

}  // namespace

V2rayItem::V2rayItem(QString name, QString remark, QString json, bool isValid, QString url, QString subscribe,
                     QString speed)
    : name(std::move(name)),
      remark(std::move(remark)),
      json(std::move(json)),
      isValid(isValid),
      url(std::move(url)),
      subscribe(std::move(subscribe)),
      speed(std::move(speed)) {}

V2rayItem::V2rayItem(const QVariantMap& coder)
    : name(KeyedArchive::text(coder, kName)),
      remark(KeyedArchive::text(coder, kRemark)),
      json(KeyedArchive::text(coder, kJson)),
      isValid(KeyedArchive::flag(coder, kIsValid)),
      url(KeyedArchive::text(coder, kUrl)),
      subscribe(KeyedArchive::text(coder, kSubscribe)),
      speed(KeyedArchive::text(coder, kSpeed)) {}

QVariantMap V2rayItem::encode() const {
    return {{kName, name}, {kRemark, remark},       {kJson, json},  {kIsValid, isValid},
            {kUrl, url},   {kSubscribe, subscribe}, {kSpeed, speed}};
}

QByteArray V2rayItem::archivedData() const { return KeyedArchive::archive(kClassName, encode()); }

std::shared_ptr<V2rayItem> V2rayItem::loadByName(const QString& name) {
    const std::optional<QVariantMap> keys = KeyedArchive::loadStored(name, kClassName);
    return keys ? std::make_shared<V2rayItem>(*keys) : nullptr;
}
