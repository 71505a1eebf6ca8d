// A paste of share links through MenuController::importShareLinks, at 1,000, 10,000 and
// 20,000 links in one Windows (CR LF) text, into a store of as many profiles, with the tray's menu
// there as in the application: each link read, its core configuration built with the usual
// settings and stored, the server submenu following. A long paste is read a slice at a time
// from the event loop: the figure is the time to the last link, with the longest stretch
// the main thread did not answer its event loop meanwhile. Then the same text pasted again,
// when every link is a duplicate and only the duplicate check runs (linear). Then one new
// vmess link pasted into a store of as many vmess profiles, read from disk as the start-up
// reads it: the first paste after a start, and a paste after a change of the list. Last, the
// row's own case: a paste of 100,000 lines into an empty store, with the peak resident
// memory of the process while it is read and when the store is then written.
#include "BenchSupport.h"
#include "InputProbe.h"
#include "WidgetBenchSupport.h"

#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/shell/TrayShell.h"

#include <QTemporaryDir>

namespace {

QString pastedText(int count) { return benchdata::shareLinks(count, count).join(QStringLiteral("\r\n")); }

// Pastes `text` and runs the event loop until its last link is stored; the longest pause
// of the main thread meanwhile, in ms.
qint64 pasteAndWait(MenuController& menu, const QString& text) {
    StallWatch watch;
    watch.start();
    menu.importShareLinks(text);
    while (menu.importingShareLinks()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return watch.stop();
}

// A line of /proc/self/status in MB ("VmHWM", "VmRSS").
double statusMb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(qstrlen(field)) + 1).trimmed().split(' ')[0].toDouble() / 1024.0;
    }
    return 0;
}

// Link `k` of the vmess links among the bench's share links (over WebSocket with TLS, and
// over TCP, in turn): every fifth link is of each kind.
QString vmessShareLink(int k) { return benchdata::shareLink(5 * (k / 2) + k % 2); }

// A store of `count` vmess profiles made as the application makes them, with the usual
// settings, written to disk. Vmess links are the ones whose duplicate check reads them.
void freshVmessStoreOf(int count) {
    UserDefaults::resetStandardForTesting();
    QFile::remove(Paths::userDefaultsPath());
    benchdata::storeUsualSettings();
    V2rayServer::removeAllProfiles();
    for (int k = 0; k < count; ++k) {
        const std::unique_ptr<ImportUri> imported = ImportUri::fromLink(vmessShareLink(k), false);
        if (imported && imported->isValid)
            V2rayServer::addProfile(imported->remark, imported->json, true, imported->uri, QString());
    }
    UserDefaults::standard().synchronize();
}

// The stored list read from disk the way a fresh start reads it: with nothing of it in memory
// (the list emptied by loading it from an empty store first), 200 profiles a turn of the
// event loop, the store's file already read. Returns the longest part, in ms.
double loadAsAtStart() {
    const QString path = Paths::userDefaultsPath();
    const QString aside = path + QStringLiteral(".aside");
    UserDefaults::resetStandardForTesting();
    QFile::remove(aside);
    QFile::rename(path, aside);
    V2rayServer::reloadProfiles();
    UserDefaults::resetStandardForTesting();
    QFile::remove(path);
    QFile::rename(aside, path);
    UserDefaults::standard();
    double longest = 0;
    QElapsedTimer part;
    for (bool done = false; !done;) {
        part.start();
        done = V2rayServer::reloadProfilesInParts(200);
        longest = std::max(longest, static_cast<double>(part.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    return longest;
}

// Sets the peak resident size back to the present one.
void resetPeakRss() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

}  // namespace

static void BM_PasteLinks(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    const QString text = pastedText(count);
    MenuController menu;
    TrayShell tray(menu);
    qint64 longest = 0;
    qint64 spent = 0;
    const std::unique_ptr<InputProbe> probe = InputProbe::echoOnMainLoop();
    bool firstRun = true;
    for (auto _ : state) {
        state.PauseTiming();
        benchdata::freshStoreOf(count);
        menu.rebuildServerMenu();  // the menu shows the store, as in the application
        state.ResumeTiming();
        probe->start(std::exchange(firstRun, false));
        QElapsedTimer timer;
        timer.start();
        longest = std::max(longest, pasteAndWait(menu, text));
        spent += timer.nsecsElapsed();
        probe->stop();
    }
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.counters["longest_pause_ms"] = static_cast<double>(longest);
    // The time a link takes must not grow with the paste and the store: 20k <= 2.2 x 10k.
    state.counters["per_link_us"] = static_cast<double>(spent) / 1e3 / static_cast<double>(state.iterations()) / count;
    addInputWaitCounters(state, probe->stop());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    anchor(state, "a pasted text (tray import; the row's figure is for 100,000 lines)",
           "no input waits > 100 ms; a link's time 20k <= 2.2 x 10k");
}
BENCHMARK(BM_PasteLinks)->TWO_SIZES->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_PasteLinksAgainAllDuplicates(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    const QString text = pastedText(count);
    MenuController menu;
    TrayShell tray(menu);
    benchdata::freshStoreOf(count);
    pasteAndWait(menu, text);
    qint64 longest = 0;
    for (auto _ : state) longest = std::max(longest, pasteAndWait(menu, text));
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.counters["longest_pause_ms"] = static_cast<double>(longest);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    anchor(state, "a pasted text, every link a duplicate", "linear");
}
BENCHMARK(BM_PasteLinksAgainAllDuplicates)->TWO_SIZES->Unit(benchmark::kMillisecond);

// One new vmess link pasted into a store of vmess profiles, with the tray's menu there: the
// first paste after the store is loaded as at a start (whose longest part is shown beside),
// then pastes after a change of the list (the last paste's profile removed again). The
// figure is the longest pause of the main thread over the pastes: a one-link paste is read
// within one turn of the event loop, so it is the paste's time (and no input is served
// until it ends).
static void BM_PasteOneLink(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    MenuController menu;
    TrayShell tray(menu);
    freshVmessStoreOf(count);
    const double longestLoadPart = loadAsAtStart();
    menu.rebuildServerMenu();
    // Share link 59,995 is a vmess one over WebSocket with TLS that no store here holds.
    const QString link = benchdata::shareLink(59995);
    std::vector<qint64> pauses;
    for (auto _ : state) {
        pauses.push_back(pasteAndWait(menu, link));
        state.PauseTiming();
        if (V2rayServer::profiles().size() != static_cast<std::size_t>(count) + 1) {
            state.SkipWithError("the link was not stored");
            break;
        }
        V2rayServer::removeProfileAt(count);
        state.ResumeTiming();
    }
    if (pauses.empty()) return;
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.counters["load_part_max_ms"] = longestLoadPart;
    state.counters["first_paste_ms"] = static_cast<double>(pauses.front());
    state.counters["longest_pause_ms"] = static_cast<double>(*std::max_element(pauses.begin(), pauses.end()));
    addLoadCounters(state);
    anchor(state, "one vmess link pasted into a store of vmess profiles (tray import)",
           "main thread never busy > 100 ms at 20k");
}
BENCHMARK(BM_PasteOneLink)->TWO_SIZES->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

// 100,000 lines of distinct links, pasted into an empty store, then written to disk. With
// the settings a fresh installation has: with the usual ones 100,000 profiles alone would be
// 380 MB of configuration.
static void BM_Paste100kLines(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    MenuController menu;
    TrayShell tray(menu);
    qint64 longest = 0;
    double peak = 0;
    double peakRead = 0;
    double before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UserDefaults::resetStandardForTesting();
        QFile::remove(Paths::userDefaultsPath());
        V2rayServer::removeAllProfiles();
        UserDefaults::standard().synchronize();
        menu.rebuildServerMenu();
        const QString text = pastedText(count);
        resetPeakRss();
        before = statusMb("VmRSS:");
        state.ResumeTiming();
        longest = std::max(longest, pasteAndWait(menu, text));
        peakRead = statusMb("VmHWM:");
        UserDefaults::standard().synchronize();
        peak = statusMb("VmHWM:");
    }
    // A whole rebuild of the menu and the tray's items (what the paste no longer does).
    QElapsedTimer rebuild;
    rebuild.start();
    menu.rebuildServerMenu();
    state.counters["menu_rebuild_ms"] = static_cast<double>(rebuild.elapsed());
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    state.counters["longest_pause_ms"] = static_cast<double>(longest);
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = peak;
    state.counters["peak_rss_read_MB"] = peakRead;  // before the final write of the store
    state.counters["profile_bytes"] = benchdata::averageProfileBytes();
    anchor(state, "a pasted text of 100,000 lines (tray import)",
           "main thread never busy > 100 ms at a time; peak <= 200 MB");
}
BENCHMARK(BM_Paste100kLines)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return runWidgetBenchmarks(argc, argv); }
