#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The bound in force for reading and for writing alike; lowered by tests only.
std::atomic<qint64> maxFileSize{UserDefaults::kMaxFileBytes};

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<UserDefaults>& standardInstance() {
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}

bool isNumber(const QVariant& v) { return PropertyList::isIntegerType(v.typeId()); }

// The leading decimal integer of a text, after white space and an optional sign; 0 when
// there is none. Saturates instead of overflowing.
qint64 leadingInteger(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

QVariant normalized(const QVariant& value) {
    if (isNumber(value)) return QVariant(value.toLongLong());
    if (value.typeId() == QMetaType::Float) return QVariant(value.toDouble());
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString& s : value.toStringList()) list.append(s);
        return list;
    }
    return value;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (!instance) {
        instance = std::make_unique<UserDefaults>(Paths::userDefaultsPath());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            UserDefaults* raw = instance.get();
            QObject::connect(app, &QCoreApplication::aboutToQuit, raw, [raw] { raw->synchronize(); });
        }
    }
    return *instance;
}

void UserDefaults::setMaxFileSizeForTesting(qint64 bytes) { maxFileSize = bytes > 0 ? bytes : kMaxFileBytes; }

void UserDefaults::resetStandardForTesting() {
    std::unique_ptr<UserDefaults> old;
    {
        std::lock_guard lock(standardMutex());
        old = std::move(standardInstance());
    }
    // Destroyed outside the lock: the destructor flushes.
}

UserDefaults::UserDefaults(const QString& path) : path_(path) { load(); }

UserDefaults::~UserDefaults() {
    synchronize();
    if (writer_.joinable()) {
        {
            std::lock_guard lock(queueMutex_);
            stopWriter_ = true;
        }
        queueReady_.notify_one();
        writer_.join();
    }
}

void UserDefaults::load() {
    OpenedFile opened = openRegularFile(path_);
    if (opened.state == FileReadState::missing) return;
    if (opened.state != FileReadState::read) {
        // A file we may not open, behind a folder we may not search, or something that is
        // not a file at all is the user's all the same, not a damaged store: leave it where
        // it is, unread, and take care never to write over it.
        unreadable_ = opened.reason;
        nslog(QStringLiteral("user defaults: %1 cannot be read (%2); it is left as it is and nothing is saved over it")
                  .arg(path_, unreadable_));
        failing_ = true;  // said once, below; the writes that fail later say nothing new
        QMetaObject::invokeMethod(this, &UserDefaults::reportWriteFailure, Qt::QueuedConnection);
        return;
    }
    QFile file;
    const bool readable = opened.size <= maxFileSize.load() &&
                          file.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    std::optional<QVariant> root;
    if (readable) {
        // Parsed straight from the page cache: a large store is not copied first. The parsed
        // values own their bytes, so the mapping goes with the file.
        if (uchar* mapped = opened.size > 0 ? file.map(0, opened.size) : nullptr) {
            // Read ahead in one go rather than page by page as the parser reaches each.
            ::madvise(mapped, static_cast<size_t>(opened.size), MADV_WILLNEED);
            root = PropertyList::parse(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), opened.size));
        } else {
            root = PropertyList::parse(file.readAll());
        }
    }
    file.close();
    if (root && root->typeId() == QMetaType::QVariantMap) {
        const QVariantMap values = root->toMap();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            QVariantMap& part = values_[partOf(it.key())];
            part.insert(part.cend(), it.key(), it.value());  // in order: each lands at the end
        }
        return;
    }
    // Keep the damaged file for inspection instead of overwriting it at the next flush.
    const QString aside = path_ + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    if (QFile::rename(path_, aside)) {
        nslog(QStringLiteral("user defaults: unreadable file moved to %1").arg(aside));
        return;
    }
    // Left where it is, it would be written over: the only copy of what it holds.
    unreadable_ = QStringLiteral("it is damaged and could not be moved aside");
    nslog(QStringLiteral("user defaults: unreadable file %1 could not be moved aside; nothing is saved over it").arg(path_));
    failing_ = true;
    QMetaObject::invokeMethod(this, &UserDefaults::reportWriteFailure, Qt::QueuedConnection);
}

bool UserDefaults::contains(const QString& key) const {
    std::shared_lock lock(mutex_);
    return values_[partOf(key)].contains(key);
}

QVariant UserDefaults::object(const QString& key) const {
    std::shared_lock lock(mutex_);
    return values_[partOf(key)].value(key);
}

QVariantMap UserDefaults::snapshot() const {
    std::shared_lock lock(mutex_);
    return joined(values_);
}

QVariantMap UserDefaults::joined(const Parts& parts) {
    QVariantMap all;
    for (const QVariantMap& part : parts) {
        for (auto it = part.cbegin(); it != part.cend(); ++it) all.insert(it.key(), it.value());
    }
    return all;
}

bool UserDefaults::writeXml(const Parts& parts, const std::function<bool(const char*, qsizetype)>& sink) {
    // The parts' entries merged in the order of their keys, as one map of them all would
    // hold them, one value at a time: no joined copy of the store, no whole text of it.
    using Entry = QVariantMap::const_iterator;
    struct Head {
        Entry at;
        Entry end;
    };
    std::vector<Head> heads;
    heads.reserve(parts.size());
    for (const QVariantMap& part : parts)
        if (!part.isEmpty()) heads.push_back({part.cbegin(), part.cend()});
    const auto later = [](const Head& a, const Head& b) { return b.at.key() < a.at.key(); };
    std::make_heap(heads.begin(), heads.end(), later);
    PropertyList::XmlWriter writer(sink);
    writer.beginDictionary();
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        Head& first = heads.back();
        writer.entry(first.at.key(), first.at.value());
        if (++first.at == first.end) {
            heads.pop_back();
        } else {
            std::push_heap(heads.begin(), heads.end(), later);
        }
    }
    return writer.endDictionary();
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 17);
    default:
        if (isNumber(v)) return QString::number(v.toLongLong());
        return std::nullopt;
    }
}

qint64 UserDefaults::integer(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return leadingInteger(v.toString());
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!(d == d)) return 0;
        if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    default:
        return isNumber(v) ? v.toLongLong() : 0;
    }
}

double UserDefaults::real(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::Double:
        return v.toDouble();
    default:
        return isNumber(v) ? static_cast<double>(v.toLongLong()) : 0.0;
    }
}

bool UserDefaults::boolean(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        int i = 0;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
        while (i < s.size() && s[i] == u'0') ++i;
        if (i >= s.size()) return false;
        const QChar c = s[i];
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default:
        return isNumber(v) && v.toLongLong() != 0;
    }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    return v.toList();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const {
    const std::optional<QVariantList> list = array(key);
    if (!list) return std::nullopt;
    QStringList out;
    for (const QVariant& v : *list) {
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return v.toMap();
}

void UserDefaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const QVariant stored = normalized(value);
    {
        std::unique_lock lock(mutex_);
        QVariantMap& part = values_[partOf(key)];
        const auto it = part.constFind(key);
        // The same value again (start-up writes some settings every time): nothing to save.
        if (it != part.constEnd() && it->typeId() == stored.typeId() && *it == stored) return;
        part.insert(key, stored);
        ++generation_;
    }
    scheduleFlush();
    emit changed(key);
}

void UserDefaults::remove(const QString& key) {
    {
        std::unique_lock lock(mutex_);
        if (values_[partOf(key)].remove(key) == 0) return;
        ++generation_;
    }
    scheduleFlush();
    emit changed(key);
}

bool UserDefaults::appendToArray(const QString& key, const QVariant& value) {
    {
        std::unique_lock lock(mutex_);
        QVariantMap& part = values_[partOf(key)];
        auto it = part.find(key);
        if (it == part.end() || it->typeId() != QMetaType::QVariantList) return false;
        static_cast<QVariantList*>(it->data())->append(normalized(value));
        ++generation_;
    }
    scheduleFlush();
    emit changed(key);
    return true;
}

int UserDefaults::writeCountForTesting() const { return writeCount_.load(); }

void UserDefaults::scheduleFlush() {
    {
        std::unique_lock lock(mutex_);
        if (flushScheduled_) return;
        flushScheduled_ = true;
    }
    // Without an event loop the changes wait for synchronize() or the destructor.
    if (!QCoreApplication::instance()) return;
    if (QThread::currentThread() == thread()) {
        QTimer::singleShot(flushDelay_, this, &UserDefaults::flushInBackground);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { QTimer::singleShot(flushDelay_, this, &UserDefaults::flushInBackground); },
        Qt::QueuedConnection);
}

std::optional<UserDefaults::Snapshot> UserDefaults::takeSnapshot() {
    std::unique_lock lock(mutex_);
    flushScheduled_ = false;
    if (generation_ == snapshotted_) return std::nullopt;
    snapshotted_ = generation_;
    // Shallow copies: the next change on the main thread copies its own part once, the
    // values themselves stay shared.
    return Snapshot{values_, generation_};
}

void UserDefaults::holdBackgroundWrites() { ++holds_; }

void UserDefaults::releaseBackgroundWrites() {
    if (holds_ == 0 || --holds_ > 0 || !flushHeld_) return;
    flushHeld_ = false;
    flushInBackground();
}

void UserDefaults::flushInBackground() {
    if (holds_ > 0) {
        // The flush stays scheduled, so further changes add no timers; the release writes.
        flushHeld_ = true;
        return;
    }
    std::optional<Snapshot> snapshot = takeSnapshot();
    if (!snapshot) return;
    if (!writer_.joinable()) writer_ = std::thread(&UserDefaults::writerLoop, this);
    {
        std::lock_guard lock(queueMutex_);
        queued_ = std::move(snapshot);  // an older one not yet begun is superseded
    }
    queueReady_.notify_one();
}

void UserDefaults::writerLoop() {
    for (;;) {
        std::optional<Snapshot> snapshot;
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, [this] { return stopWriter_ || queued_.has_value(); });
            if (!queued_) return;
            snapshot.swap(queued_);
        }
        write(*snapshot);
    }
}

bool UserDefaults::write(const Snapshot& snapshot) {
    std::unique_lock lock(writeMutex_);
    if (snapshot.generation <= written_) return true;
    bool ok = false;
    // A store larger than the reader takes is not written: the last one written stays.
    const qint64 limit = maxFileSize.load();
    bool tooLarge = false;
    if (unreadable_.isEmpty()) {
        const QString folder = QFileInfo(path_).absolutePath();
        qint64 size = 0;
        const auto xml = [&](const AtomicFilePut& put) {
            return writeXml(snapshot.values, [&](const char* data, qsizetype length) {
                size += length;
                if (size > limit) tooLarge = true;
                return !tooLarge && put(data, length);
            });
        };
        ok = Paths::ensureDirectory(folder, 0700) && writeFileAtomically(path_, xml, 0600);
    }
    if (ok) {
        written_ = snapshot.generation;
        ++writeCount_;
        failing_ = false;
        nextRetry_ = retryDelay_;
        return true;
    }
    if (tooLarge)
        nslog(QStringLiteral("user defaults: not written: %1 would be larger than the %2 bytes it is read back from")
                  .arg(path_)
                  .arg(limit));
    else
        nslog(QStringLiteral("user defaults: could not write %1").arg(path_));
    {
        // The next write takes these values again, whether anything changes or not.
        std::unique_lock values(mutex_);
        if (snapshotted_ == snapshot.generation) snapshotted_ = 0;
    }
    const bool first = !failing_;
    failing_ = true;
    const std::chrono::milliseconds wait = nextRetry_;
    nextRetry_ = std::min(nextRetry_ * 2, kMaxRetryDelay);
    lock.unlock();
    // Posted: the write may run on the writer thread, and the signal and the timer belong
    // to the main thread. A domain being destroyed drops what is posted to it.
    const bool retry = unreadable_.isEmpty();
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            this,
            [this, first, retry, wait] {
                if (first) reportWriteFailure();
                if (retry) QTimer::singleShot(wait, this, &UserDefaults::flushInBackground);
            },
            Qt::QueuedConnection);
    }
    return false;
}

void UserDefaults::reportWriteFailure() {
    if (!unreadable_.isEmpty()) {
        emit saveFailed(QStringLiteral("The settings file %1 cannot be read (%2). It is left untouched; "
                                       "changes are not saved.")
                            .arg(path_, unreadable_));
        return;
    }
    emit saveFailed(QStringLiteral("Settings cannot be saved to %1; changes are kept and saved once it can be written.")
                        .arg(path_));
}

bool UserDefaults::synchronize() {
    quint64 target = 0;
    {
        std::shared_lock lock(mutex_);
        target = generation_;
    }
    if (std::optional<Snapshot> snapshot = takeSnapshot()) return write(*snapshot);
    // The newest values went to the writer: write them here when it has not begun with
    // them, else wait for its write to end.
    std::optional<Snapshot> queued;
    {
        std::lock_guard lock(queueMutex_);
        queued.swap(queued_);
    }
    if (queued) write(*queued);
    {
        std::lock_guard lock(writeMutex_);
        if (written_ >= target) return true;
    }
    // That write failed: once more with the values as they stand.
    if (std::optional<Snapshot> snapshot = takeSnapshot()) return write(*snapshot);
    return false;
}
