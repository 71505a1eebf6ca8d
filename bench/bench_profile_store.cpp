// 10,000 profiles added one by one, then one flush to disk: a large subscription import.
// Each add archives the profile and writes the whole name list, so the cost grows with the
// list; this keeps an eye on it.
#include "BenchSupport.h"

#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_AddTenThousandProfilesThenFlush(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    const QString json =
        QStringLiteral(R"({"outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.7","port":443,)"
                       R"("users":[{"id":"27848739-7e62-4138-9fd3-098a63964b6b","alterId":0}]}]}}]})");
    for (auto _ : state) {
        state.PauseTiming();
        UserDefaults::resetStandardForTesting();
        QFile::remove(Paths::userDefaultsPath());
        V2rayServer::removeAllProfiles();
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i)
            V2rayServer::addProfile(QStringLiteral("server %1").arg(i), json, true,
                                    QStringLiteral("vmess://server-%1").arg(i), QStringLiteral("subscribe.BENCH"));
        benchmark::DoNotOptimize(UserDefaults::standard().synchronize());
    }
    UserDefaults::resetStandardForTesting();
}
BENCHMARK(BM_AddTenThousandProfilesThenFlush)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
