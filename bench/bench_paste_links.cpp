// A paste of share links through MenuController::importShareLinks, at 1,000 and 10,000
// links in one Windows (CR LF) text, into a store of as many profiles: each link read, its
// core configuration built with the usual settings and stored, one menu rebuild at the
// end. Then the same text pasted again, when every link is a duplicate and only the
// duplicate check runs. Both should grow linearly with the count. The paste runs on the
// main thread from start to end: its time is the time the main thread is busy.
#include "BenchSupport.h"

#include "Quorrin/runtime/MenuController.h"

#include <QTemporaryDir>

namespace {

QString pastedText(int count) { return benchdata::shareLinks(count, count).join(QStringLiteral("\r\n")); }

}  // namespace

static void BM_PasteLinks(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    const QString text = pastedText(count);
    MenuController menu;
    for (auto _ : state) {
        state.PauseTiming();
        benchdata::freshStoreOf(count);
        state.ResumeTiming();
        menu.importShareLinks(text);
    }
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    anchor(state, "a pasted text (tray import; the row's figure is for 100,000 lines)",
           "main thread never busy > 100 ms at a time");
}
BENCHMARK(BM_PasteLinks)->TWO_SIZES->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_PasteLinksAgainAllDuplicates(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    const QString text = pastedText(count);
    MenuController menu;
    benchdata::freshStoreOf(count);
    menu.importShareLinks(text);
    for (auto _ : state) menu.importShareLinks(text);
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    anchor(state, "a pasted text, every link a duplicate", "linear");
}
BENCHMARK(BM_PasteLinksAgainAllDuplicates)->TWO_SIZES->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
