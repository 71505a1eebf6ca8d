// A paste of share links through MenuController::importShareLinks, at 1,000 and 10,000
// links in one Windows (CR LF) text: each link read, its core configuration built and
// stored, one menu rebuild at the end. Then the same text pasted again, when every link is a
// duplicate and only the duplicate check runs. Both should grow linearly with the count.
#include "BenchSupport.h"

#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString pastedText(int count) {
    QStringList links;
    links.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString share = QStringLiteral(R"({"v":"2","ps":"节点 %1","add":"198.51.%2.%3","port":"%4",)"
                                             R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws",)"
                                             R"("type":"none","host":"cdn.example","path":"/ray","tls":"tls"})")
                                  .arg(i)
                                  .arg(i / 250)
                                  .arg(i % 250 + 1)
                                  .arg(10000 + i);
        links << QStringLiteral("vmess://") + QString::fromLatin1(share.toUtf8().toBase64());
    }
    return links.join(QStringLiteral("\r\n"));
}

struct Quiet {
    Quiet() : previous(setLogSink([](LogChannel, const QString&) {})) {}
    ~Quiet() { setLogSink(previous); }
    LogSink previous;
};

void freshStore() {
    UserDefaults::resetStandardForTesting();
    QFile::remove(Paths::userDefaultsPath());
    V2rayServer::removeAllProfiles();
}

}  // namespace

static void BM_PasteLinks(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    const Quiet quiet;
    const QString text = pastedText(static_cast<int>(state.range(0)));
    MenuController menu;
    for (auto _ : state) {
        state.PauseTiming();
        freshStore();
        state.ResumeTiming();
        menu.importShareLinks(text);
    }
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    UserDefaults::resetStandardForTesting();
}
BENCHMARK(BM_PasteLinks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_PasteLinksAgainAllDuplicates(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    const Quiet quiet;
    const QString text = pastedText(static_cast<int>(state.range(0)));
    MenuController menu;
    freshStore();
    menu.importShareLinks(text);
    for (auto _ : state) menu.importShareLinks(text);
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    UserDefaults::resetStandardForTesting();
}
BENCHMARK(BM_PasteLinksAgainAllDuplicates)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same links converted only (no store, no menu): the share of the paste that the link
// reader and the configuration builder take.
static void BM_ConvertLinksOnly(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    const Quiet quiet;
    const QStringList links = pastedText(static_cast<int>(state.range(0))).split(QStringLiteral("\r\n"));
    for (auto _ : state) {
        for (const QString& link : links) {
            ImportUri imported;
            imported.convertVmessLink(link);
            benchmark::DoNotOptimize(imported.isValid);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    UserDefaults::resetStandardForTesting();
}
BENCHMARK(BM_ConvertLinksOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
