/*
 * Holds one profile and moves it to and from its keyed archive. The configuration text lives in
 * one of two places, json_ or the archive bytes, and a null archive_ is the switch between them:
 * setJson() selects the first, keepArchive() the second, and each clears the other. Code that
 * needs the text should go through json(), which knows both.
 */
#include "Quorrin/profiles/V2rayItem.h"

#include "Quorrin/profiles/KeyedArchive.h"
#include "Quorrin/profiles/LinkIdentity.h"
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
      isValid(isValid),
      url(std::move(url)),
      subscribe(std::move(subscribe)),
      speed(std::move(speed)),
      json_(std::move(json)) {}

V2rayItem::V2rayItem(const QVariantMap& coder)
    : name(KeyedArchive::text(coder, kName)),
      remark(KeyedArchive::text(coder, kRemark)),
      isValid(KeyedArchive::flag(coder, kIsValid)),
      url(KeyedArchive::text(coder, kUrl)),
      subscribe(KeyedArchive::text(coder, kSubscribe)),
      speed(KeyedArchive::text(coder, kSpeed)),
      json_(KeyedArchive::text(coder, kJson)) {}

QString V2rayItem::json() const {
    if (archive_.isNull()) return json_;
    // Unarchives anew on each call, so a caller that needs the text repeatedly should keep the
    // result. Bytes that do not unarchive give "".
    const std::optional<KeyedArchive::Unarchived> archived = KeyedArchive::unarchive(archive_);
    return archived ? KeyedArchive::text(archived->keys, kJson) : QString();
}

void V2rayItem::setJson(QString json) {
    json_ = std::move(json);
    // Must be a null array, not merely an empty one, because json() tests isNull().
    archive_ = QByteArray();
}

void V2rayItem::keepArchive(const QByteArray& archive) {
    archive_ = archive;
    json_ = QString();
}

bool V2rayItem::readsFrom(const QByteArray& archive) const {
    // Compares buffer addresses: copies of a QByteArray share one buffer until one is changed,
    // while equal bytes held elsewhere answer false.
    return !archive_.isNull() && archive_.constData() == archive.constData();
}

const QString& V2rayItem::linkIdentity() const {
    // The text is compared on each call because url is a public field that can change without
    // notice.
    if (identityUrl_ != url) {
        identity_ = LinkIdentity::of(url);
        identityUrl_ = url;
    }
    return identity_;
}

void V2rayItem::takeLinkIdentityFrom(const V2rayItem& other) {
    // On a mismatch nothing is touched, and linkIdentity() works the value out when next asked.
    if (other.identityUrl_ != url) return;
    identityUrl_ = url;
    identity_ = other.identity_;
}

QVariantMap V2rayItem::encode() const {
    // Goes through json() because json_ is empty while the text is kept in the archive.
    return {{kName, name}, {kRemark, remark},       {kJson, json()}, {kIsValid, isValid},
            {kUrl, url},   {kSubscribe, subscribe}, {kSpeed, speed}};
}

QByteArray V2rayItem::archivedData() const { return KeyedArchive::archive(kClassName, encode()); }

std::shared_ptr<V2rayItem> V2rayItem::loadByName(const QString& name) {
    // Nothing stored and unreadable data both end in null; V2rayServer tells them apart by asking
    // the defaults whether the name exists.
    const std::optional<QByteArray> data = UserDefaults::standard().data(name);
    if (!data) return nullptr;
    const std::optional<QVariantMap> keys = KeyedArchive::keysOf(*data, kClassName);
    if (!keys) return nullptr;
    auto profile = std::make_shared<V2rayItem>(*keys);
    // The stored bytes hold the text already; the copy decoded from them goes.
    profile->keepArchive(*data);
    // The caller's text is usually the stored name list's: shared rather than held again.
    if (profile->name == name) profile->name = name;
    return profile;
}
