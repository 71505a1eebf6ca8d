// The tray's server submenu with 1,000 and 10,000 profiles made from share links with the
// usual settings: one rebuild after the tick moved to another server (what a switch, a
// ping batch or a rename asks for), and the menu built anew by a fresh tray.
#include "BenchSupport.h"
#include "WidgetBenchSupport.h"

#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/shell/TrayShell.h"

#include <QTemporaryDir>

static void BM_TrayServerMenuRebuild(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    benchdata::freshStoreOf(count);
    MenuController menu;
    TrayShell shell(menu);
    menu.rebuildServerMenu();
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto& profiles = V2rayServer::profiles();
        UserDefaults::standard().setString(QStringLiteral("v2rayCurrentServerName"),
                                           profiles[static_cast<std::size_t>(++i % count)]->name);
        state.ResumeTiming();
        menu.rebuildServerMenu();
    }
    if (shell.serverMenu()->actions().size() != count) state.SkipWithError("the submenu does not list every server");
    anchor(state, "tray server submenu rebuild", "linear, <= 30 ms at 10k");
}
BENCHMARK(BM_TrayServerMenuRebuild)->TWO_SIZES->Unit(benchmark::kMillisecond)->MinTime(1.0);

static void BM_TrayServerMenuFirstBuild(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    benchdata::freshStoreOf(count);
    MenuController menu;
    menu.rebuildServerMenu();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        TrayShell shell(menu);
        benchmark::DoNotOptimize(shell.serverMenu()->actions().size());
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);  // not its destruction
    }
    anchor(state, "tray server submenu, first build (once per start)", "none set; shown for the start-up rows");
}
BENCHMARK(BM_TrayServerMenuFirstBuild)->TWO_SIZES->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return runWidgetBenchmarks(argc, argv); }
