#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <shared_mutex>

// The standard user-defaults domain: typed values under text keys, kept in memory and
// saved as an XML property list. Values are texts, integers (qint64), reals, booleans,
// data (QByteArray), arrays (QVariantList) and dictionaries (QVariantMap).
//
// Changes are flushed to disk on a zero-delay main-loop timer, by synchronize() and when
// the object goes away; each flush replaces the file atomically (temporary file + rename,
// mode 0600). Reads may come from any thread; writes come from the main thread, and each
// write that changes a value is announced by changed().
//
// A read asks for a type: "absent" means there is no value of that type under the key.
// A number or boolean read as text gives its text; an array, data or dictionary read as
// text is absent.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    static UserDefaults& standard();

    // A domain backed by the property list at `path`, loaded now. A file that cannot be
    // read as a dictionary property list is moved aside (the move is logged) and the
    // domain starts empty.
    explicit UserDefaults(const QString& path);
    ~UserDefaults() override;

    QString path() const { return path_; }

    bool contains(const QString& key) const;
    QVariant object(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    // 0 when absent. Texts are read as their leading decimal integer, booleans as 0 or 1.
    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    // false when absent. Texts starting with Y, y, T, t or a non-zero digit are true.
    bool boolean(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    // Absent unless the value is an array holding texts only.
    std::optional<QStringList> stringArray(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    QVariantMap snapshot() const;

    // Stores `value` (QString, integral types, double, bool, QByteArray, QStringList,
    // QVariantList, QVariantMap). An invalid QVariant removes the key.
    void set(const QString& key, const QVariant& value);
    void setString(const QString& key, const QString& value) { set(key, value); }
    void setInteger(const QString& key, qint64 value) { set(key, value); }
    void setBool(const QString& key, bool value) { set(key, value); }
    void setStringArray(const QString& key, const QStringList& value) { set(key, value); }
    void remove(const QString& key);
    // Appends `value` to the array stored under `key` without copying the array. False (and
    // nothing changed) when the key holds no array.
    bool appendToArray(const QString& key, const QVariant& value);

    // Writes pending changes now. True when the file holds every change.
    bool synchronize();

    // Flushes and forgets the standard domain, so the next standard() loads the file of
    // the current Paths again. For tests, which give each case its own folders.
    static void resetStandardForTesting();

signals:
    // A value was stored, replaced by a different one, appended to or removed. Emitted on the
    // writing (main) thread after the change is in place, so a slot reads the new value.
    void changed(const QString& key);

private:
    void scheduleFlush();
    void flushIfDirty();
    void load();

    const QString path_;
    mutable std::shared_mutex mutex_;
    QVariantMap values_;
    bool dirty_ = false;
    bool flushScheduled_ = false;
};
