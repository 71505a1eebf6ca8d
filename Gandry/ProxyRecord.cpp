/*
 * Keeps on disk what was applied to each service and which switch was under way. Reading uses the
 * backup's reader and turns trouble into flags instead of an error, so a caller has to look at
 * `known` and `damaged` before it relies on `applied`. The size check and the write build their
 * property list the same way, so a record that passes the check is not refused later for its size.
 */
#include "Gandry/ProxyRecord.h"

#include "Gandry/ProxyBackup.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/ProxySettingsStore.h"

#include <QFileInfo>

namespace {

const QString kApplied = QStringLiteral("Applied");
const QString kSwitch = QStringLiteral("Switch");
const QString kMode = QStringLiteral("Mode");
const QString kProxies = QStringLiteral("Proxies");

// Only dictionaries of dictionaries are kept; anything else in the file is dropped.
QVariantMap dictionariesIn(const QVariant& value) {
    // An empty inner dictionary is kept: under "Applied" it stands for proxies of ours whose
    // details are not known.
    QVariantMap out;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (it->typeId() == QMetaType::QVariantMap) out.insert(it.key(), *it);
    return out;
}

}  // namespace

ProxyRecord readProxyRecord(const QString& path) {
    ProxyRecord record;
    // The same reader as the backup: a regular file of bounded size holding a dictionary.
    const ProxyBackupRead file = readProxyBackup(path);
    if (file.state == ProxyBackupRead::State::Damaged) {
        nslog(QStringLiteral("record of applied proxies not used: ") + file.problem);
        record.damaged = true;
        return record;
    }
    if (file.state != ProxyBackupRead::State::Usable) return record;
    // Every record this tool writes has it.
    if (file.services.value(kApplied).typeId() == QMetaType::QVariantMap) {
        record.known = true;
        record.applied = dictionariesIn(file.services.value(kApplied));
    } else {
        nslog(QStringLiteral("record of applied proxies not used: no ") + kApplied);
        record.damaged = true;
    }
    // Read even when "Applied" was unusable, so that an interrupted switch is still noticed in a
    // damaged record.
    const QVariant pending = file.services.value(kSwitch);
    if (pending.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = pending.toMap();
        record.pending = ProxyRecord::Switch{map.value(kMode).toString(), dictionariesIn(map.value(kProxies))};
    }
    return record;
}

namespace {

// "Applied" is written even when empty, since its presence is what makes the record known when
// read back. `known` and `damaged` are not stored: reading works them out.
QVariantMap recordRoot(const ProxyRecord& record) {
    QVariantMap root{{kApplied, record.applied}};
    if (record.pending)
        root.insert(kSwitch, QVariantMap{{kMode, record.pending->mode}, {kProxies, record.pending->proxies}});
    return root;
}

}  // namespace

bool proxyRecordFits(const ProxyRecord& record, QString* problem) {
    return !boundedPropertyList(recordRoot(record), problem).isEmpty();
}

bool writeProxyRecord(const QString& path, const ProxyRecord& record, QString* problem) {
    // Collected here because `problem` may be null; it is copied out only on failure.
    QString why;
    const QByteArray xml = boundedPropertyList(recordRoot(record), &why);
    bool written = !xml.isEmpty() && ensureToolFolder(QFileInfo(path).absolutePath(), &why);
    if (written && !writeFileAtomically(path, xml, 0600)) {
        why = QStringLiteral("cannot write ") + path;
        written = false;
    }
    if (!written && problem) *problem = why;
    return written;
}

// A service absent from the record arrives as an invalid value and does not match. Two equal
// dictionaries with every flag off do not match either, so a service without an enabled proxy is
// not taken for ours.
bool sameEnabledProxies(const QVariantMap& proxies, const QVariant& recorded) {
    if (recorded.typeId() != QMetaType::QVariantMap) return false;
    bool anyEnabled = false;
    for (auto it = proxies.cbegin(); it != proxies.cend(); ++it)
        if (it.key().endsWith(QLatin1String("Enable")) && proxyFlagIsOn(*it)) anyEnabled = true;
    // Settings too large to be written are not known to be those on record: not ours by it.
    return anyEnabled && PropertyList::sameXml(proxies, recorded).value_or(false);
}
