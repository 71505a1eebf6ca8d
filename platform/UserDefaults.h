#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

// The standard user-defaults domain: typed values under text keys, kept in memory and
// saved as an XML property list. Values are texts, integers (qint64), reals, booleans,
// data (QByteArray), arrays (QVariantList) and dictionaries (QVariantMap).
//
// Changes are flushed to disk a short while after the first of them (kFlushDelay), so a
// burst of changes costs one write; the file is written on a thread of its own, from a
// snapshot of the values, so the main thread never waits for a large store. synchronize()
// (called at quit and by the signals that end the program) and the destructor write
// every change before they return. Each write replaces the file atomically (temporary
// file + rename, mode 0600): a process killed at any moment leaves the last written store
// whole. Reads may come from any thread; writes come from the main thread. Storing a value
// equal to the stored one changes nothing; each write that changes a value is announced
// by changed().
//
// A read asks for a type: "absent" means there is no value of that type under the key.
// A number or boolean read as text gives its text; an array, data or dictionary read as
// text is absent.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    // How long the first change waits for others before the store is written.
    static constexpr std::chrono::milliseconds kFlushDelay{250};

    static UserDefaults& standard();

    // The bound on the store file's size for every reader and writer of it, here and in the
    // other programs that read it: a store that would be larger is not written (the write
    // fails, is logged, and the last file written stays), so no store written here is
    // refused by any of its readers. 1 GiB holds some 180,000 profiles of 4 KB (100,000
    // make about 560 MB), stays well below the 2 GiB the parsing library can take, and the
    // values read from it take less memory than it.
    static constexpr qint64 kMaxFileBytes = 1024LL * 1024 * 1024;

    // A domain backed by the property list at `path`, loaded now. A file that cannot be
    // read as a dictionary property list is moved aside (the move is logged) and the
    // domain starts empty. A store that is there but cannot be reached (its mode, or that of
    // a folder above it) or that is not a regular file (a FIFO, a device) is not damaged:
    // it stays as it is, unread, the domain starts empty and never writes over it (every
    // write fails and saveFailed() says so); changes are kept in memory.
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

    // Writes pending changes now, waiting for a write already under way. True when the file
    // holds every change.
    bool synchronize();

    // While held, the writes that changes schedule wait, and the last release writes
    // everything that changed meanwhile, at once and in one write: for a long run of changes
    // made a part at a time from the event loop, which would otherwise write the whole store
    // again every kFlushDelay while it runs. Nothing is dropped: synchronize() and the
    // destructor still write every change. Main thread; each hold is released once.
    void holdBackgroundWrites();
    void releaseBackgroundWrites();

    // How long a failed write waits before the next try when nothing else changes; it
    // doubles with each failure in a row, up to kMaxRetryDelay.
    static constexpr std::chrono::milliseconds kRetryDelay{5000};
    static constexpr std::chrono::milliseconds kMaxRetryDelay{300000};

    // For tests: the wait before a background flush (a long one leaves every change to
    // synchronize()), the first wait before a failed write is tried again, and how many
    // times the file was written.
    void setFlushDelayForTesting(std::chrono::milliseconds delay) { flushDelay_ = delay; }
    // For tests: the bound on the file's size for every domain's reading and writing from
    // now on; 0 restores the usual one.
    static void setMaxFileSizeForTesting(qint64 bytes);
    void setRetryDelayForTesting(std::chrono::milliseconds delay) { retryDelay_ = delay; }
    int writeCountForTesting() const;

    // Flushes and forgets the standard domain, so the next standard() loads the file of
    // the current Paths again. For tests, which give each case its own folders.
    static void resetStandardForTesting();

signals:
    // A value was stored, replaced by a different one, appended to or removed. Emitted on the
    // writing (main) thread after the change is in place, so a slot reads the new value.
    void changed(const QString& key);
    // The store could not be written (or, at start, not read), so changes are held in
    // memory only; `message` says where and what happens next. Emitted on the main thread
    // once for a run of failures: a write that succeeds arms it again.
    void saveFailed(const QString& message);

private:
    // The values in parts by a hash of their keys. A snapshot for the writer copies the
    // parts, each a shared map; the next change then copies only its own part, not the
    // whole store (which with many profiles would pause the main thread).
    static constexpr std::size_t kParts = 64;
    using Parts = std::array<QVariantMap, kParts>;
    static std::size_t partOf(const QString& key) { return qHash(key, 0) % kParts; }
    static QVariantMap joined(const Parts& parts);
    // The XML property list of the values of `parts`, handed to `sink` in pieces.
    static bool writeXml(const Parts& parts, const std::function<bool(const char*, qsizetype)>& sink);

    struct Snapshot {
        Parts values;
        quint64 generation = 0;
    };

    void scheduleFlush();
    void flushInBackground();
    // The values as they stand, when anything changed since the last snapshot.
    std::optional<Snapshot> takeSnapshot();
    // Writes `snapshot` unless a newer one is on disk already. Any thread.
    bool write(const Snapshot& snapshot);
    void writerLoop();
    void load();
    // Emits saveFailed() with what went wrong. Main thread.
    void reportWriteFailure();

    const QString path_;
    mutable std::shared_mutex mutex_;
    Parts values_;
    quint64 generation_ = 0;   // counts changes; guarded by mutex_
    quint64 snapshotted_ = 0;  // the generation of the last snapshot taken
    bool flushScheduled_ = false;
    int holds_ = 0;           // main thread only
    bool flushHeld_ = false;  // a flush came while held; main thread only
    std::chrono::milliseconds flushDelay_ = kFlushDelay;
    std::chrono::milliseconds retryDelay_ = kRetryDelay;
    // Why the file found at start could not be opened; set only by load(). While set, the
    // file is never written: an empty store over the user's unreadable one would lose it.
    QString unreadable_;

    // One write at a time, and never an older snapshot over a newer one.
    mutable std::mutex writeMutex_;
    quint64 written_ = 0;
    std::atomic<int> writeCount_{0};                    // read without waiting for a write under way
    bool failing_ = false;                              // guarded by writeMutex_
    std::chrono::milliseconds nextRetry_{kRetryDelay};  // guarded by writeMutex_

    // The writer thread and the snapshot it is to write next.
    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::optional<Snapshot> queued_;
    bool stopWriter_ = false;
    std::thread writer_;
};
