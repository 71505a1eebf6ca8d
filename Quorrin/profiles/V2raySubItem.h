#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <memory>

// One subscription: a URL whose reply lists share links. Its `name` is also the tag that
// the profiles made from it carry in their `subscribe` field.
class V2raySubItem {
public:
    // Class tag of the stored archive.
    static inline const QString kClassName = QStringLiteral("V2raySubItem");

    QString name;    // storage key: "subscribe." + UUID
    QString remark;  // display name, as entered
    bool isValid;    // true for every subscription made here
    QString url;     // the subscription's URL text, as entered

    V2raySubItem(QString name, QString remark, bool isValid, QString url);

    // Keyed coding: the archive keys "Name", "Remark", "IsValid", "Url". Decoding gives ""
    // or false for a key that is missing or of another type.
    explicit V2raySubItem(const QVariantMap& coder);
    QVariantMap encode() const;

    QByteArray archivedData() const;

    // The subscription archived in the user defaults under `name`; none when nothing is
    // stored there, when the data does not unarchive (then "load userDefault error: " and the
    // reason are printed), or when it holds another class.
    static std::shared_ptr<V2raySubItem> loadByName(const QString& name);
};
