// One Advanced save (the preference pane's Save clicked, wired to the runtime as the
// application wires it) with 1,000 and 10,000 profiles made from share links with the usual
// settings, the tray's menu there and the core stopped: the save stores the settings, writes
// the PAC file, rebuilds every profile with the new SOCKS port and moves the PAC server. The
// figures run from the click until the views show the rebuilt list and the store's file
// holds it: the longest time the main thread stayed away from its event loop, the longest
// wait of an input meanwhile (InputProbe), the time to the views' refresh, the time until
// the file holds the rebuilt list, and how many times the save wrote the store.
#include "BenchSupport.h"
#include "InputProbe.h"
#include "WidgetBenchSupport.h"

#include "Quorrin/editor/PreferenceAdvanceViewController.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/shell/TrayShell.h"
#include "Quorrin/shell/WindowWiring.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

namespace {

// Runs the event loop for at most `boundMs` or until `done` holds; whether it held.
bool runUntil(const std::function<bool()>& done, qint64 boundMs) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// Runs the event loop until the store has written what changed: a first write after `since`,
// then any that follows within a flush delay and a little more (a write under way when the
// last change came held an older snapshot). The time on `clock` when the last of them was
// seen to end, in milliseconds.
double waitForTheStoreWritten(int since, const QElapsedTimer& clock) {
    UserDefaults& store = UserDefaults::standard();
    double lastWrite = 0;
    if (!runUntil([&] { return store.writeCountForTesting() > since; }, 60000)) return lastWrite;
    for (int seen = store.writeCountForTesting();; seen = store.writeCountForTesting()) {
        lastWrite = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!runUntil([&] { return store.writeCountForTesting() > seen; }, 3 * UserDefaults::kFlushDelay.count()))
            return lastWrite;
    }
}

// A TCP port on 127.0.0.1 that nothing listens on now, for the PAC server the save moves.
QString freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QString::number(probe.serverPort());
}

}  // namespace

static void BM_AdvancedSave(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    ResourcesFolder::layOut();
    benchdata::freshStoreOf(count);
    MenuController menu;
    TrayShell tray(menu);
    installApplicationWindows(menu);
    menu.rebuildServerMenu();  // the menu shows the store, as in the application
    // The configuration window is closed: its table's refresh is where the save has ended.
    bool refreshed = false;
    V2rayServer::setConfigTableReloadHook([&refreshed] { refreshed = true; });
    PreferenceAdvanceViewController pane;
    auto* sockPort = pane.findChild<QLineEdit*>(QStringLiteral("sockPort"));
    auto* pacPort = pane.findChild<QLineEdit*>(QStringLiteral("pacPort"));
    auto* save = pane.findChild<QPushButton*>(QStringLiteral("saveBtn"));
    if (!sockPort || !pacPort || !save) {
        state.SkipWithError("the pane's fields are not there");
        return;
    }
    QElapsedTimer setUp;
    setUp.start();
    waitForTheStoreWritten(UserDefaults::standard().writeCountForTesting() - 1, setUp);

    const std::unique_ptr<InputProbe> probe = InputProbe::echoOnMainLoop();
    StallWatch watch;
    qint64 longest = 0;
    double untilViews = 0;
    double untilWritten = 0;
    int storeWrites = 0;
    int round = 0;
    for (auto _ : state) {
        // Another SOCKS port each time, so that every profile's text changes.
        sockPort->setText(QString::number(31080 + round % 2));
        pacPort->setText(freePort());
        const int writes = UserDefaults::standard().writeCountForTesting();
        refreshed = false;
        probe->start(round == 0);
        watch.start();
        QElapsedTimer timer;
        timer.start();
        save->click();
        if (!runUntil([&refreshed] { return refreshed; }, 120000)) {
            state.SkipWithError("the save did not end");
            break;
        }
        untilViews = std::max(untilViews, static_cast<double>(timer.nsecsElapsed()) / 1e6);
        untilWritten = std::max(untilWritten, waitForTheStoreWritten(writes, timer));
        storeWrites = std::max(storeWrites, UserDefaults::standard().writeCountForTesting() - writes);
        longest = std::max(longest, watch.stop());
        probe->stop();
        ++round;
    }
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.counters["profile_bytes"] = benchdata::averageProfileBytes();
    state.counters["longest_pause_ms"] = static_cast<double>(longest);
    state.counters["until_views_ms"] = untilViews;
    state.counters["until_written_ms"] = untilWritten;
    state.counters["store_writes"] = storeWrites;
    addInputWaitCounters(state, probe->stop());
    V2rayServer::setConfigTableReloadHook({});
    anchor(state, "an Advanced save: the longest main-thread hold and input wait", "no input waits > 100 ms");
}
BENCHMARK(BM_AdvancedSave)->TWO_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return runWidgetBenchmarks(argc, argv); }
