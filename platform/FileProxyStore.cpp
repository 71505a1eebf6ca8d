/*
 * Loads a property-list file into a map and writes that map back whole: setProxies() edits only
 * memory, commitChanges() puts it on disk, and synchronize() rereads the file over it.
 */
#include "platform/FileProxyStore.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

#include <QFile>

#include <sys/stat.h>

#include <utility>

FileProxyStore::FileProxyStore(QString path) : path_(std::move(path)) {}

bool FileProxyStore::open(QString* error) {
    const FileContents file = readRegularFile(path_);
    if (!file.failure.isEmpty()) {
        if (error) *error = file.failure;
        return false;
    }
    const std::optional<QVariant> root = PropertyList::parse(file.bytes);
    if (!root || root->typeId() != QMetaType::QVariantMap) {
        if (error) *error = path_ + QStringLiteral(" is not a dictionary property list");
        return false;
    }
    // Assigned only after both checks, so a failed open() leaves the earlier services as they
    // were.
    services_ = root->toMap();
    return true;
}

bool FileProxyStore::setProxies(const QString& serviceId, const QVariantMap& proxies) {
    auto it = services_.find(serviceId);
    if (it == services_.end() || it->typeId() != QMetaType::QVariantMap) return false;
    // toMap() returns a copy, so the edited service must be stored back through the iterator.
    QVariantMap service = it->toMap();
    service.insert(NetworkServiceKey::kProxies, proxies);
    *it = service;
    return true;
}

bool FileProxyStore::commitChanges() {
    struct stat st {};
    int mode = 0600;
    // The mask drops the file type bits: 0100644 gives 0644. If stat fails, 0600 stands.
    if (::stat(QFile::encodeName(path_).constData(), &st) == 0) mode = static_cast<int>(st.st_mode & 0777);
    // A store that cannot be written as a property list is not written at all, never emptied.
    const QByteArray xml = PropertyList::toXml(services_);
    return !xml.isEmpty() && writeFileAtomically(path_, xml, mode);
}

// A failed read goes unreported and leaves uncommitted edits in the map.
void FileProxyStore::synchronize() {
    QString ignored;
    open(&ignored);
}
