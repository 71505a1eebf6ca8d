/*
 * Builds the tree of links and copies that the core and the helper programs are run from. Links go
 * through linkWhenPresent, which either hands over to placeLink or drops a stale link, so they
 * follow what is installed at each run. Copies go through copyWhenAbsent, which leaves an existing
 * entry as it is. The steps return false for a real failure, not for something that isn't
 * installed, and layOut gathers their results.
 */
#include "Quorrin/runtime/ResourcesFolder.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(bytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// lstat looks at the entry itself, so a dangling link counts as existing here, where
// QFileInfo::exists would say no.
bool existsNoFollow(const QString& path) {
    struct stat st {};
    return ::lstat(bytes(path).constData(), &st) == 0;
}

QString linkTarget(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(bytes(path).constData(), buffer, sizeof buffer);
    // readlink neither ends the text with a null nor reports a cut, so a result that fills all
    // 4096 bytes is treated as unreadable. The empty answer equals no real target, and placeLink
    // then makes the link again.
    return n > 0 && n < static_cast<ssize_t>(sizeof buffer) ? QFile::decodeName(QByteArray(buffer, n)) : QString();
}

// Points `link` at `target`, replacing whatever file stood there in one step, so a core
// start never sees the name missing.
bool placeLink(const QString& link, const QString& target) {
    if (isLink(link) && linkTarget(link) == target) return true;
    // symlink fails when its name is taken, so a temporary left by an interrupted run is removed
    // first. The rename then swaps the finished link in.
    const QByteArray temporary = bytes(link + QStringLiteral(".new"));
    ::unlink(temporary.constData());
    if (::symlink(bytes(target).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), bytes(link).constData()) != 0) {
        ::unlink(temporary.constData());
        nslog(QStringLiteral("cannot link ") + link + QStringLiteral(" to ") + target);
        return false;
    }
    return true;
}

// A link to something no longer installed would run or read a stale file.
void removeLink(const QString& link) {
    if (isLink(link)) ::unlink(bytes(link).constData());
}

bool linkWhenPresent(const QString& link, const QString& target, bool executable) {
    const QFileInfo info(target);
    if (info.isFile() && (!executable || info.isExecutable())) return placeLink(link, target);
    // Not installed is no failure: an old link goes, a regular file of that name stays, and the
    // result is true.
    removeLink(link);
    return true;
}

// The user may edit these (user-rule.txt above all): copied once, never overwritten.
bool copyWhenAbsent(const QString& source, const QString& destination) {
    if (existsNoFollow(destination) || !QFileInfo(source).isFile()) return true;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || !writeFileAtomically(destination, in.readAll(), 0600)) {
        nslog(QStringLiteral("cannot copy ") + source + QStringLiteral(" to ") + destination);
        return false;
    }
    return true;
}

bool ensureFolder(const QString& path) {
    if (Paths::ensureDirectory(path, 0700)) return true;
    nslog(QStringLiteral("cannot create ") + path);
    return false;
}

}  // namespace

namespace ResourcesFolder {

bool layOut() {
    const QString root = Paths::bundleResourcesPath();
    const QString installed = Paths::installedResourcesPath();
    if (!ensureFolder(root)) return false;
    bool ok = true;

    for (const char* program : {"Gandry", "Kiltern", "quorrin-agent"}) {
        const QString name = QLatin1String(program);
        // &= evaluates its right side even when ok is already false, so one failed link doesn't
        // keep the others from being made.
        ok &= linkWhenPresent(root + QLatin1Char('/') + name, Paths::programsPath() + QLatin1Char('/') + name, true);
    }

    const QString core = root + QStringLiteral("/v2ray-core");
    if (ensureFolder(core)) {
        ok &= linkWhenPresent(core + QStringLiteral("/v2ray"), QString::fromLatin1(kSystemCore), true);
        for (const char* data : {"geoip.dat", "geoip-all.dat", "geosite.dat"}) {
            const QString name = QLatin1String(data);
            ok &= linkWhenPresent(core + QLatin1Char('/') + name, installed + QStringLiteral("/v2ray-core/") + name,
                                  false);
        }
    } else {
        ok = false;
    }

    const QString pac = root + QStringLiteral("/pac");
    if (ensureFolder(pac)) {
        for (const char* file : {"abp.js", "user-rule.txt", "gfwlist.txt"}) {
            const QString name = QLatin1String(file);
            ok &= copyWhenAbsent(installed + QStringLiteral("/pac/") + name, pac + QLatin1Char('/') + name);
        }
    } else {
        ok = false;
    }

    // Written by an earlier run, perhaps with looser modes.
    Paths::restrictOwnEntryMode(Paths::coreConfigPath(), 0600);
    return ok;
}

}  // namespace ResourcesFolder
