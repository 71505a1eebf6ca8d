/*
 * Turns an item's keys into binary property-list bytes tagged with its class, and back again.
 * Reading runs through unarchive(), which splits the tag from the keys; keysOf() adds the class
 * comparison and the log line, and loadStored() feeds it bytes from the user defaults. Single
 * values are then read by text() and flag(), which test the type and never convert.
 */
#include "Quorrin/profiles/KeyedArchive.h"

#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace KeyedArchive {

QByteArray archive(const QString& className, const QVariantMap& keys) {
    QVariantMap root = keys;
    // Inserted after the copy, so a "$class" entry among the caller's keys is overwritten by
    // `className`.
    root.insert(kClassKey, className);
    return PropertyList::toBinary(root);
}

std::optional<Unarchived> unarchive(const QByteArray& data, QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<Unarchived> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (data.isEmpty()) return fail(QStringLiteral("The archive is empty."));
    const std::optional<QVariant> root = PropertyList::parse(data);
    if (!root) return fail(QStringLiteral("The data is not a property list."));
    if (root->typeId() != QMetaType::QVariantMap) return fail(QStringLiteral("The archive is not a dictionary."));
    QVariantMap keys = root->toMap();
    // take() also removes the tag, so callers get back just the item's own keys.
    const QVariant tag = keys.take(kClassKey);
    if (tag.typeId() != QMetaType::QString || tag.toString().isEmpty())
        return fail(QStringLiteral("The archive names no class."));
    return Unarchived{tag.toString(), keys};
}

QString text(const QVariantMap& keys, const QString& key) {
    const QVariant v = keys.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool flag(const QVariantMap& keys, const QString& key) {
    const QVariant v = keys.value(key);
    // Without the type test QVariant would convert: a stored 1 or "true" reads as false here.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

std::optional<QVariantMap> loadStored(const QString& name, const QString& className) {
    const std::optional<QByteArray> data = UserDefaults::standard().data(name);
    if (!data) return std::nullopt;
    return keysOf(*data, className);
}

std::optional<QVariantMap> keysOf(const QByteArray& data, const QString& className) {
    QString error;
    const std::optional<Unarchived> archived = unarchive(data, &error);
    if (!archived) {
        print(QStringLiteral("load userDefault error: ") + error);
        return std::nullopt;
    }
    if (archived->className != className) return std::nullopt;
    return archived->keys;
}

}  // namespace KeyedArchive
