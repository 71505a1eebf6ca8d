// libFuzzer target: any text handed to the share-link import. Besides the sanitizers' own
// findings, a result that breaks the import's promises stops the run.
#include "Quorrin/profiles/ImportUri.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// The import reads the settings and the stored profiles; both live in a folder of its own.
void isolate() {
    static QTemporaryDir home;
    for (const char* sub : {"config", "data", "state", "cache"}) QDir().mkpath(home.path() + u'/' + QLatin1String(sub));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/state")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    isolate();
    static QCoreApplication app(*argc, *argv);
    // The vmess reader prints a line or two per link, and the formatting script logs through
    // Qt's message handler; a million of those lines would only slow the run.
    setLogSink([](LogChannel, const QString&) {});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::unique_ptr<ImportUri> result = ImportUri::fromLink(link, true);
    if (!result) return 0;
    if (result->isValid != result->error.isEmpty()) std::abort();
    if (result->isValid == result->json.isEmpty()) std::abort();
    if (!result->uri.isEmpty() && result->uri != link) std::abort();
    return 0;
}
