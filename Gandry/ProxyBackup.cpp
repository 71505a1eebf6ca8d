/*
 * Loads and stores dictionary property lists on disk and provides the lock that keeps runs apart.
 * A read opens, bounds and parses the file, then reports its outcome as a state with a reason; the
 * entry of a single service is judged separately, so one bad entry does not spoil the rest. A
 * write turns the value into bytes and checks their size before it touches a folder or file. The
 * lock has to be taken before the read, because nothing else here guards a read that is followed
 * by a write.
 */
#include "Gandry/ProxyBackup.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/ProxySettingsStore.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Describes the errno of the last failed call, so nothing that may set errno belongs between that
// call and this one.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return true;
        default:
            return false;
    }
}

// Stricter than isNumber(), for ports: a value read as a Bool or a Double passes as a flag but not
// as a port.
bool isWholeNumber(const QVariant& v) {
    return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt ||
           v.typeId() == QMetaType::ULongLong;
}

// An empty list passes. The list must be a QVariantList: a variant holding a QStringList is
// refused.
bool isTextList(const QVariant& v) {
    if (v.typeId() != QMetaType::QVariantList) return false;
    for (const QVariant& item : v.toList())
        if (item.typeId() != QMetaType::QString) return false;
    return true;
}

// Checks kinds only, not ranges: a port of 0 or 70000 passes. An absent key is fine and an unknown
// one is not looked at, but a single known key of the wrong kind refuses the whole dictionary.
bool wellFormedProxies(const QVariantMap& proxies) {
    using namespace ProxyKey;
    for (const QString& key :
         {kHttpEnable, kHttpsEnable, kSocksEnable, kProxyAutoConfigEnable, kExcludeSimpleHostnames})
        if (proxies.contains(key) && !isNumber(proxies.value(key))) return false;
    for (const QString& key : {kHttpProxy, kHttpsProxy, kSocksProxy, kProxyAutoConfigUrlString})
        if (proxies.contains(key) && proxies.value(key).typeId() != QMetaType::QString) return false;
    for (const QString& key : {kHttpPort, kHttpsPort, kSocksPort})
        if (proxies.contains(key) && !isWholeNumber(proxies.value(key))) return false;
    if (proxies.contains(kExceptionsList) && !isTextList(proxies.value(kExceptionsList))) return false;
    return true;
}

}  // namespace

ProxyBackupRead readDictionaryFile(const QString& path, qint64 maxBytes) {
    ProxyBackupRead result;
    // Fills in the shared result and returns a copy, so that each failure below is one return
    // statement and leaves `services` empty.
    auto damaged = [&](const QString& problem) {
        result.state = ProxyBackupRead::State::Damaged;
        result.problem = problem;
        return result;
    };
    // Only a regular file: a FIFO put in its place cannot hang the run, nor a device feed it
    // without end.
    OpenedFile opened = openRegularFile(path);
    if (opened.state == FileReadState::missing) return result;
    if (opened.state != FileReadState::read) return damaged(opened.reason);
    if (opened.size > maxBytes) return damaged(QStringLiteral("larger than ") + QString::number(maxBytes) + " bytes");
    QFile file;
    // QFile only borrows the descriptor: with DontCloseHandle, destroying `file` does not close
    // what `opened` still holds.
    if (!file.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return damaged(QStringLiteral("cannot open: ") + file.errorString());
    // Parsed from the page cache, and no further than the size taken above, however the
    // file grows meanwhile: the application's user defaults may be as large as the bound.
    std::optional<QVariant> root;
    if (uchar* mapped = opened.size > 0 ? file.map(0, opened.size) : nullptr) {
        // fromRawData() copies nothing: the array is valid only while `file` keeps the mapping, so
        // it goes straight to the parser and is not kept.
        root = PropertyList::parse(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), opened.size));
    } else {
        // Reached by an empty file, which is not mapped, and by one whose mapping failed.
        const QByteArray bytes = file.read(opened.size);
        // A file that shrank after its size was taken yields fewer bytes; it is refused rather
        // than parsed cut short.
        if (bytes.size() != opened.size) return damaged(QStringLiteral("cannot read: ") + file.errorString());
        root = PropertyList::parse(bytes);
    }
    if (!root) return damaged(QStringLiteral("not a property list"));
    if (root->typeId() != QMetaType::QVariantMap) return damaged(QStringLiteral("not a dictionary"));
    result.state = ProxyBackupRead::State::Usable;
    result.services = root->toMap();
    return result;
}

ProxyBackupRead readProxyBackup(const QString& path) { return readDictionaryFile(path, kMaxProxyBackupBytes); }

// A missing entry comes back as an invalid QVariant and fails the same kind check as a wrong one.
// An empty "Proxies" dictionary is a real answer, distinct from nullopt: servicesToBackUp()
// removes the key only when nothing was saved.
std::optional<QVariantMap> proxiesFromBackup(const QVariantMap& backup, const QString& serviceId) {
    const QVariant entry = backup.value(serviceId);
    if (entry.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariant proxies = entry.toMap().value(NetworkServiceKey::kProxies);
    if (proxies.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = proxies.toMap();
    if (!wellFormedProxies(map)) return std::nullopt;
    return map;
}

QByteArray boundedPropertyList(const QVariant& root, QString* problem) {
    QByteArray xml = PropertyList::toXml(root);
    // Exactly 16777216 bytes still pass; one more is refused.
    if (xml.size() > kMaxProxyBackupBytes) {
        // applyProxySettings() shows only the part of this text before its first "; ", so that
        // separator must stay right after the sizes.
        if (problem)
            *problem = QStringLiteral("the proxy settings are too large to be saved (") + QString::number(xml.size()) +
                       QStringLiteral(" bytes, at most ") + QString::number(kMaxProxyBackupBytes) +
                       QStringLiteral("); they are left as they are");
        return {};
    }
    if (xml.isEmpty() && problem) *problem = QStringLiteral("the proxy settings cannot be written as a property list");
    return xml;
}

// Climbs to the nearest folder that exists, then creates the missing ones on the way back down.
// With only /a there, a call for /a/b/c recurses to /a, makes /a/b and then /a/b/c. A symbolic
// link to a folder counts as one, since stat(2) follows it.
bool ensureToolFolder(const QString& path, QString* problem) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        if (problem) *problem = path + QStringLiteral(" is not a folder");
        return false;
    }
    // Only ENOENT means there is something to create; any other error, such as a folder above that
    // may not be searched, is reported.
    if (errno != ENOENT) {
        if (problem)
            *problem = QStringLiteral("cannot reach the folder ") + path + QStringLiteral(": ") + systemError();
        return false;
    }
    const QString parent = QFileInfo(path).absolutePath();
    // The root is its own parent, which ends the recursion.
    if (parent != path && !ensureToolFolder(parent, problem)) return false;
    // Only a folder made here gets our mode; another run may make it at the same moment.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        if (problem)
            *problem = QStringLiteral("cannot create the folder ") + path + QStringLiteral(": ") + systemError();
        return false;
    }
    return true;
}

bool writeProxyBackup(const QString& path, const QVariantMap& services, QString* problem) {
    // Comes first so that a refused backup creates no folder and leaves the old file untouched.
    const QByteArray xml = boundedPropertyList(services, problem);
    if (xml.isEmpty()) return false;
    if (!ensureToolFolder(QFileInfo(path).absolutePath(), problem)) return false;
    if (!writeFileAtomically(path, xml, 0600)) {
        if (problem) *problem = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

// `aside` must not be null, and it is set even when the move fails. rename(2) replaces a file
// already under the new name, hence the milliseconds in it.
bool moveDamagedBackupAside(const QString& path, QString* aside) {
    *aside = path + QStringLiteral(".damaged-") +
             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    // rename(2), not a copy: the file goes as it is, whatever it is and whoever may read it.
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(*aside).constData()) == 0;
}

// The lock has a file of its own because the backup can be renamed away while the lock is held,
// and a lock follows the file, not its name.
ProxyRunLock::ProxyRunLock(const QString& backupPath) : path_(backupPath + QStringLiteral(".lock")) {}

ProxyRunLock::~ProxyRunLock() {
    // Closing the descriptor releases the lock; the file stays for the next run.
    if (fd_ >= 0) ::close(fd_);
}

bool ProxyRunLock::acquire(int timeoutMs, QString* error) {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!ensureToolFolder(folder, error)) return false;
    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and could keep the lock after this run ends.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A lock needs no write access: a file that is there is locked read-only (a read-only
    // folder or file system), and where none can be made or opened, the folder is.
    if (fd_ < 0) fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        if (error) *error = QStringLiteral("cannot open ") + path_ + QStringLiteral(": ") + systemError();
        return false;
    }
    constexpr int kStepMs = 50;
    // Polls because a blocking flock(2) has no timeout. The first try is immediate, so a timeout
    // of 0 means a single try; with 120 the tries come after 0, 50, 100 and 150 ms of sleep, and
    // the last one gives up.
    for (int waited = 0;; waited += kStepMs) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            if (error) *error = QStringLiteral("cannot lock ") + path_ + QStringLiteral(": ") + systemError();
            return false;
        }
        if (waited >= timeoutMs) {
            if (error) *error = QStringLiteral("another run holds ") + path_;
            return false;
        }
        QThread::msleep(kStepMs);
    }
}
