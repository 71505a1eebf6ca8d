#include "Quorrin/runtime/CoreConfigWriter.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

QByteArray buildCoreConfig(V2rayItem& profile) {
    V2rayConfig config;
    config.importConfigJson(profile.json());
    // Taken before the build, which judges the form and not the text.
    const bool understood = config.isValid;
    const QString firstMessage = config.errors.value(0);

    const QString text = config.makeConfigText();

    if (!understood) {
        nslog(QStringLiteral("keep profile json, import failed: ") + firstMessage);
    } else if (text.isEmpty()) {
        // Only a document that cannot be encoded gives no text; it must not wipe the profile.
        nslog(QStringLiteral("keep profile json, no configuration text"));
    } else {
        V2rayServer::saveProfileJson(profile, text);
    }
    return text.toUtf8();
}

void writeCoreConfigText(const QByteArray& text) {
    const QString path = Paths::coreConfigPath();
    // The old file goes first: should the write fail, the core must not start with the
    // configuration of another profile.
    if (QFile::exists(path)) QFile::remove(path);

    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) Paths::ensureDirectory(folder, 0700);

    errno = 0;
    if (!writeFileAtomically(path, text, 0600)) {
        const int failure = errno;
        nslog(QStringLiteral("save json file fail: ") +
              (failure != 0 ? QString::fromLocal8Bit(std::strerror(failure)) : QStringLiteral("write failed")));
    }
}

void writeCoreConfigFile(V2rayItem& profile) { writeCoreConfigText(buildCoreConfig(profile)); }

void writeCoreConfigFile(const std::shared_ptr<V2rayItem>& profile) {
    if (profile) writeCoreConfigFile(*profile);
}
