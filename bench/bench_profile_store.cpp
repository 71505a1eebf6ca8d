// The profile store with 1,000 and 10,000 profiles made from share links with the usual
// settings (about 4 KB each):
//  - one profile edited (a rename, then the editor's save): what the main thread spends on
//    it, including the copy of the store that the next background write takes; the write
//    itself runs on the store's own thread and is measured apart (BM_WriteWholeStore);
//  - every profile saved in turn, as the configuration regeneration does: the cost of one
//    save must not grow with the list;
//  - profiles added one by one, then one write: a large subscription import.
#include "BenchSupport.h"

#include <QTemporaryDir>

namespace {

// Runs the event loop until the store has been written once more in the background.
void waitForBackgroundWrite(int before) {
    QElapsedTimer bound;
    bound.start();
    while (UserDefaults::standard().writeCountForTesting() <= before && bound.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace

static void BM_EditOneProfile(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    benchdata::freshStoreOf(count);
    StallWatch stall;
    qint64 longestStall = 0;
    int i = 0;
    for (auto _ : state) {
        const qsizetype index = (i * 7919) % count;
        const auto profile = V2rayServer::profiles()[static_cast<std::size_t>(index)];
        const QString json = profile->json() + (i % 2 ? QStringLiteral(" ") : QString());
        const int writes = UserDefaults::standard().writeCountForTesting();
        QElapsedTimer timer;
        timer.start();
        V2rayServer::setRemarkAt(index, QStringLiteral("edited %1").arg(i));
        V2rayServer::saveProfileAt(index, true, json);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Not timed: the background write, while the main thread's turns are watched.
        stall.start();
        waitForBackgroundWrite(writes);
        longestStall = std::max(longestStall, stall.stop());
        ++i;
    }
    state.counters["main_thread_stall_ms"] = static_cast<double>(longestStall);
    state.counters["profile_bytes"] = benchdata::averageProfileBytes();
    anchor(state, "one profile edit, 10k store (main thread busy)", "<= 16 ms");
}
BENCHMARK(BM_EditOneProfile)->TWO_SIZES->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// What the store's writer does for one change: the whole store serialised and replaced.
static void BM_WriteWholeStore(benchmark::State& state) {
    const PrivateHome home;
    benchdata::freshStoreOf(static_cast<int>(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        UserDefaults::standard().setString(QStringLiteral("probe"), QString::number(++i));
        benchmark::DoNotOptimize(UserDefaults::standard().synchronize());
    }
    state.counters["file_MB"] = static_cast<double>(QFile(Paths::userDefaultsPath()).size()) / 1e6;
    anchor(state, "one profile edit, 10k store (off the main thread: the write itself)", "none (background)");
}
BENCHMARK(BM_WriteWholeStore)->TWO_SIZES->Unit(benchmark::kMillisecond)->Iterations(5);

// Every profile saved with a new text, one after the other (the regeneration's loop).
static void BM_SaveEveryProfileInTurn(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    benchdata::freshStoreOf(count);
    int round = 0;
    qint64 spent = 0;
    for (auto _ : state) {
        ++round;
        QElapsedTimer timer;
        timer.start();
        const V2rayServer::ProfileList profiles = V2rayServer::profiles();
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            const QString json = profiles[i]->json() + (round % 2 ? QStringLiteral(" ") : QString());
            V2rayServer::saveProfileAt(static_cast<qsizetype>(i), true, json);
        }
        spent += timer.nsecsElapsed();
    }
    state.counters["per_save_us"] = static_cast<double>(spent) / 1e3 / round / count;
    anchor(state, "saveProfileAt inside regenerateAllConfig, 1k->10k", "linear (per save flat)");
}
BENCHMARK(BM_SaveEveryProfileInTurn)->TWO_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);

// Profiles added one by one from converted links, then one write to disk.
static void BM_AddProfilesThenWrite(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<ImportUri>> converted;
    benchdata::storeUsualSettings();
    for (const QString& link : benchdata::shareLinks(count)) converted.push_back(ImportUri::fromLink(link, false));
    for (auto _ : state) {
        state.PauseTiming();
        UserDefaults::resetStandardForTesting();
        QFile::remove(Paths::userDefaultsPath());
        benchdata::storeUsualSettings();
        V2rayServer::removeAllProfiles();
        state.ResumeTiming();
        for (const auto& c : converted) V2rayServer::addProfile(c->remark, c->json, true, c->uri, QString());
        benchmark::DoNotOptimize(UserDefaults::standard().synchronize());
    }
    anchor(state, "(no row) a large import stored: adds then one write", "linear");
}
BENCHMARK(BM_AddProfilesThenWrite)->TWO_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
