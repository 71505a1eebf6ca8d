// 10,000 settings written, then one flush to disk: the cost of a burst of changes such as
// a subscription import.
#include "BenchSupport.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_TenThousandSetsThenFlush(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.plist");
    for (auto _ : state) {
        UserDefaults defaults(path);
        for (int i = 0; i < 10000; ++i)
            defaults.setString(QStringLiteral("config.%1").arg(i), QStringLiteral("{\"port\": %1}").arg(i));
        benchmark::DoNotOptimize(defaults.synchronize());
    }
}
BENCHMARK(BM_TenThousandSetsThenFlush)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
