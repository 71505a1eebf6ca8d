#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// The stored form of one profile or subscription: a binary property-list dictionary that
// carries the item's class under "$class" beside the item's own keys. Readers are tolerant
// of missing and mistyped keys (see text() and flag()), so an archive written by an older
// or newer build still loads.
namespace KeyedArchive {

inline const QString kClassKey = QStringLiteral("$class");

struct Unarchived {
    QString className;
    QVariantMap keys;
};

QByteArray archive(const QString& className, const QVariantMap& keys);

// Nothing, with `error` describing why, when the bytes are not such a dictionary or carry
// no class tag.
std::optional<Unarchived> unarchive(const QByteArray& data, QString* error = nullptr);

// The keys archived in the user defaults under `name` when they are of class `className`.
// Nothing when nothing is stored there, when the data does not unarchive (then
// "load userDefault error: " and the reason are printed) or when it holds another class.
std::optional<QVariantMap> loadStored(const QString& name, const QString& className);
// The same for archive bytes at hand.
std::optional<QVariantMap> keysOf(const QByteArray& data, const QString& className);

// The text under `key`; "" when it is missing or not a text.
QString text(const QVariantMap& keys, const QString& key);
// The boolean under `key`; false when it is missing or not a boolean.
bool flag(const QVariantMap& keys, const QString& key);

}  // namespace KeyedArchive
