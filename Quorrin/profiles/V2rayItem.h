#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <memory>

// One server profile: a complete core configuration with what the lists show about it.
// Profiles are shared objects (std::shared_ptr): the in-memory list of V2rayServer, the
// menu and the windows hold the same object.
class V2rayItem {
public:
    // Class tag of the stored archive.
    static inline const QString kClassName = QStringLiteral("V2rayItem");

    QString name;       // storage key: "config." + UUID, or "config.default"
    QString remark;     // display name
    bool isValid;       // the configuration passed validation
    QString url;        // share link it was imported from, or ""
    QString subscribe;  // name of the subscription that produced it, or ""
    QString speed;      // last latency text, "-1ms" until measured

    V2rayItem(QString name, QString remark, QString json, bool isValid, QString url, QString subscribe, QString speed);

    // The core configuration text, "" for a blank profile.
    QString json() const;
    void setJson(QString json);

    // Keyed coding: the archive keys "Name", "Remark", "Json", "IsValid", "Url", "Subscribe",
    // "Speed". Decoding gives "" or false for a key that is missing or of another type.
    explicit V2rayItem(const QVariantMap& coder);
    QVariantMap encode() const;

    // The keyed archive stored under the profile's name.
    QByteArray archivedData() const;

    // `archive`, an archive of this profile's configuration text (as stored), becomes where
    // json() reads it from: a stored profile's text is then held once, in the bytes the
    // user defaults keep, instead of once more as a text of its own (the texts are most of
    // a large list's memory).
    void keepArchive(const QByteArray& archive);
    // Whether json() reads from these very bytes (not merely equal ones).
    bool readsFrom(const QByteArray& archive) const;

    // The url's LinkIdentity, which the duplicate checks compare. Working it out decodes and
    // reads a vmess link (a few microseconds), and the checks rebuild their index from every
    // listed profile after any change of the list: it is worked out once for a url text and
    // kept, and worked out again only when `url` holds another text.
    const QString& linkIdentity() const;
    // Keeps `other`'s identity when it was worked out for the text this profile's url holds
    // (a reload's new object for an unchanged stored profile).
    void takeLinkIdentityFrom(const V2rayItem& other);

    // The profile archived in the user defaults under `name`; none when nothing is stored
    // there, when the data does not unarchive (then "load userDefault error: " and the reason
    // are printed), or when it holds another class.
    static std::shared_ptr<V2rayItem> loadByName(const QString& name);

private:
    QString json_;        // the text, while archive_ is null
    QByteArray archive_;  // else the text is this archive's "Json"
    // identity_ is the LinkIdentity of identityUrl_ (both "" until worked out, which is the
    // identity of an empty url). identityUrl_ shares url's characters rather than copying them.
    mutable QString identityUrl_;
    mutable QString identity_;
};
