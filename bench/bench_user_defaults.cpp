// 1,000 and 10,000 settings of 4 KB (the size of a profile's archive) written, then one
// write to disk: the cost of a burst of changes such as a subscription import.
#include "BenchSupport.h"

#include <QTemporaryDir>

static void BM_SetsThenWrite(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.plist");
    const int count = static_cast<int>(state.range(0));
    const QByteArray archive(4096, 'x');
    for (auto _ : state) {
        UserDefaults defaults(path);
        for (int i = 0; i < count; ++i)
            defaults.set(QStringLiteral("config.%1").arg(i), archive + QByteArray::number(i));
        benchmark::DoNotOptimize(defaults.synchronize());
    }
    anchor(state, "(no row) a burst of settings written, then the store", "linear");
}
BENCHMARK(BM_SetsThenWrite)->TWO_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);

// The same value stored again (start-up writes some settings every time): no write at all.
static void BM_StoreTheStoredValueAgain(benchmark::State& state) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.plist"));
    const QByteArray archive(4096, 'x');
    for (int i = 0; i < state.range(0); ++i) defaults.set(QStringLiteral("config.%1").arg(i), archive);
    defaults.synchronize();
    const int writes = defaults.writeCountForTesting();
    for (auto _ : state) {
        defaults.set(QStringLiteral("autoLaunch"), false);
        benchmark::DoNotOptimize(defaults.synchronize());
    }
    state.counters["writes"] = defaults.writeCountForTesting() - writes;
    anchor(state, "start to the first event (\"autoLaunch\" stored at every start)", "no write");
}
BENCHMARK(BM_StoreTheStoredValueAgain)->TWO_SIZES->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
