// Share links of every kind imported the way a subscription sync does it, into a store that
// already holds as many profiles: the duplicate check against the store, the link read,
// the core configuration built with the usual settings, encoded and formatted, and the
// profile stored; then one write to disk. At 1,000, 10,000 and 20,000 links: the time per
// link must not grow with the store.
#include "BenchSupport.h"

#include <QTemporaryDir>

static void BM_ImportLinks(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    // The links of the store and those imported differ: every check looks through a full list.
    const QStringList links = benchdata::shareLinks(count, count);
    int imported = 0;
    qint64 spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        benchdata::freshStoreOf(count);
        imported = 0;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        for (const QString& link : links) {
            const std::unique_ptr<ImportUri> result = ImportUri::fromLink(link, true);
            if (!result || !result->isValid) continue;
            V2rayServer::addProfile(result->remark, result->json, true, result->uri, QStringLiteral("subscribe.BENCH"));
            ++imported;
        }
        benchmark::DoNotOptimize(UserDefaults::standard().synchronize());
        spent += timer.nsecsElapsed();
    }
    if (imported != count) state.SkipWithError("not every link was imported");
    state.counters["imported"] = imported;
    state.counters["per_link_us"] = static_cast<double>(spent) / 1e3 / static_cast<double>(state.iterations()) / count;
    anchor(state,
           count == 1000 ? "import of 1,000 links / ImportUri::fromLink with the duplicate check, 1k"
                         : "ImportUri::fromLink with the duplicate check, a link's time against 1k",
           count == 1000 ? "<= 0.25 s" : "<= 1.2 x the 1k time a link");
}
BENCHMARK(BM_ImportLinks)->TWO_SIZES->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The duplicate check alone: every link already stored.
static void BM_DuplicateCheckOnly(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    benchdata::freshStoreOf(count);
    QStringList links;
    for (const auto& p : V2rayServer::profiles()) links << p->url;
    for (auto _ : state) {
        for (const QString& link : links) benchmark::DoNotOptimize(ImportUri::fromLink(link, true));
    }
    anchor(state, "ImportUri::fromLink with the duplicate check (check only)", "linear");
}
BENCHMARK(BM_DuplicateCheckOnly)->TWO_SIZES->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
