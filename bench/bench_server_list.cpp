// The account panel's server list with 1,000 and 10,000 servers: the first show of the
// screen (its set-up and every row the list shows), a later show (the list made again
// from the servers, as each visit does), and what the rows add to the resident memory.
#include "BenchSupport.h"
#include "WidgetBenchSupport.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/ServerListViewController.h"

#include <QTemporaryDir>

namespace {

// Resident memory of this process in MB, or -1 when the status file or its VmRSS line cannot be
// read. The kernel gives the figure in kB: "VmRSS: 204800 kB" loses its six-character label and
// its unit, and 204800 / 1024 gives 200.
double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Replaces the shared server list that the screen reads. Each field follows from the index alone,
// so every run with the same count shows the same rows.
void fillServers(int count) {
    std::vector<serverItem>& items = ServerInfo::shared().items;
    items.clear();
    const char* areas[] = {"hk", "jp", "sg", "us", "tw", "kr"};
    for (int i = 0; i < count; ++i) {
        serverItem item;
        item.index = i;
        item.id = 1000 + i;
        item.name = QStringLiteral("服务器 %1").arg(i);
        item.area = QString::fromLatin1(areas[i % 6]);
        item.areaname = item.area.toUpper();
        item.ip = benchdata::hostOf(i);
        // Servers 0, 3, 6 and so on get a null text, so the list mixes rows with and without it.
        item.info = i % 3 ? QStringLiteral("IPLC 专线 %1").arg(i) : QString();
        item.nodeclass = i % 4;
        item.payload = i % 5;
        // Every seventh server gets 0, the others 20 to 319: server 7 has 0, server 8 has 28,
        // server 300 has 20 again.
        item.delay = i % 7 ? 20 + i % 300 : 0;
        items.push_back(item);
    }
    UserInfo::shared().selectindex = 3;
    UserInfo::shared().userclass = 3;
}

// The events are run here because show() leaves work such as painting to the event loop; without
// that the timing would miss it.
void showOnce(ServerListViewController& screen) {
    screen.appear();
    screen.show();
    QCoreApplication::processEvents();
}

void hide(ServerListViewController& screen) {
    screen.disappear();
    screen.hide();
    QCoreApplication::processEvents();
}

}  // namespace

static void BM_ServerListFirstShow(benchmark::State& state) {
    const PrivateHome home;
    fillServers(static_cast<int>(state.range(0)));
    double first = -1;
    double grown = 0;
    for (auto _ : state) {
        const double before = residentMb();
        QElapsedTimer timer;
        timer.start();
        auto screen = std::make_unique<ServerListViewController>();
        screen->resize(400, 640);
        screen->ensureSetUp();
        showOnce(*screen);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Read while the screen still exists, so its rows count; its destruction at the end of the
        // iteration falls outside the time already set.
        grown = residentMb() - before;
        if (first < 0) first = grown;
    }
    // The first show of the process also loads the images and fonts the rows use.
    state.counters["rss_growth_first_MB"] = first;
    // The growth in the last iteration, which may reuse memory freed by earlier screens.
    state.counters["rss_growth_MB"] = grown;
    anchor(state, "panel server list: first show (memory: rss_growth_MB)", "<= 100 ms at 1,000 servers, <= +10 MB");
}
BENCHMARK(BM_ServerListFirstShow)->TWO_SIZES->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_ServerListLaterShow(benchmark::State& state) {
    const PrivateHome home;
    fillServers(static_cast<int>(state.range(0)));
    ServerListViewController screen;
    screen.resize(400, 640);
    screen.ensureSetUp();
    // Set-up and the first show happen before the loop, which times repeat visits only.
    showOnce(screen);
    for (auto _ : state) {
        state.PauseTiming();
        hide(screen);
        state.ResumeTiming();
        showOnce(screen);
    }
    anchor(state, "panel server list: every later show", "<= 30 ms at 1,000 servers");
}
BENCHMARK(BM_ServerListLaterShow)->TWO_SIZES->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) { return runWidgetBenchmarks(argc, argv); }
