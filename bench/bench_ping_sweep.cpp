// The latency sweep with the real ICMP echo service over 1,000 and 10,000 profiles made
// from share links with the usual settings: how long until every profile has its result
// stored and shown in the menu, for hosts that answer at once (loopback) and for hosts that
// never answer (a documentation range), and the longest time the main thread was away from
// its event loop meanwhile. One socket and one worker serve the whole sweep, so both should
// end within one echo time-out (5 s) plus a little, whatever the number of profiles; a
// single echo's round trip on loopback is measured beside them. Needs root (a raw socket)
// or a ping group (a datagram socket).
#include "BenchSupport.h"
#include "InputProbe.h"

#include "Quorrin/runtime/PingSpeed.h"
#include "platform/IcmpPinger.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

// Runs the event loop until `done` holds, checking every millisecond (so a sweep's figure
// may be up to 1 ms late); false after `limitMs`.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > limitMs) loop.quit();
    });
    check.start(1);
    loop.exec();
    return done();
}

bool icmpAvailable(benchmark::State& state) {
    IcmpPingService service;
    if (!service.socketKind().isEmpty()) return true;
    state.SkipWithError(("no ICMP socket: " + service.openError()).toStdString().c_str());
    return false;
}

void BM_SingleLoopbackEcho(benchmark::State& state) {
    if (!icmpAvailable(state)) return;
    IcmpPingService service;
    double measured = 0;
    for (auto _ : state) {
        bool replied = false;
        QEventLoop loop;
        const auto pinger = service.makePinger("127.0.0.1", "127.0.0.1", PingerSettings{});
        pinger->setReplyHandler([&, weak = std::weak_ptr<Pinger>(pinger)](const PingReply& reply) {
            replied = !reply.error.has_value();
            measured += reply.duration;
            if (const auto p = weak.lock()) p->stop();
            loop.quit();
        });
        QTimer::singleShot(6000, &loop, &QEventLoop::quit);
        pinger->start();
        loop.exec();
        if (!replied) state.SkipWithError("no echo from 127.0.0.1");
    }
    // The round trip the pinger itself measured, beside the time through the event loop.
    state.counters["echo_rtt_us"] = benchmark::Counter(measured * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SingleLoopbackEcho)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

// `count` profiles whose servers are `address(i)`; each iteration is one sweep, timed from
// the menu action until the last profile's result is stored and the menu rebuilt with it.
void sweep(benchmark::State& state, const std::function<QString(int)>& address) {
    if (!icmpAvailable(state)) return;
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    UserDefaults::resetStandardForTesting();
    benchdata::storeUsualSettings();
    V2rayServer::removeAllProfiles();
    for (int i = 0; i < count; ++i) {
        // Real links, the server address made to answer (or not) as the case wants.
        const std::unique_ptr<ImportUri> imported =
            ImportUri::fromLink(benchdata::shareLink(i).replace(benchdata::hostOf(i), address(i)), false);
        if (imported && imported->isValid)
            V2rayServer::addProfile(imported->remark, imported->json, true, imported->uri, QString());
    }
    // A profile whose link hid its address (base64) keeps the documentation host: made anew.
    for (std::size_t i = 0; i < V2rayServer::profiles().size(); ++i) {
        const auto& p = V2rayServer::profiles()[i];
        const QString host = PingSpeed::pingHostOfProfile(*p);
        if (host != address(static_cast<int>(i)))
            V2rayServer::saveProfileAt(static_cast<qsizetype>(i), true,
                                       p->json().replace(host, address(static_cast<int>(i))));
    }
    UserDefaults::standard().synchronize();
    int shown = 0;
    PingSpeed::setMenuHooks({.rebuildServerMenu = [&shown] {
        shown = 0;
        for (const auto& p : V2rayServer::profiles()) shown += p->speed != QLatin1String("-1ms");
    }});
    StallWatch stall;
    qint64 longestStall = 0;
    const std::unique_ptr<InputProbe> probe = InputProbe::echoOnMainLoop();
    bool firstRun = true;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < V2rayServer::profiles().size(); ++i)
            V2rayServer::profiles()[i]->speed = QStringLiteral("-1ms");
        shown = 0;
        state.ResumeTiming();
        stall.start();
        probe->start(std::exchange(firstRun, false));
        PingSpeed::pingSpeed();
        if (!runUntil([&] { return shown == count && !PingSpeed::inPing(); }, 60000))
            state.SkipWithError("the sweep did not record every profile in 60 s");
        longestStall = std::max(longestStall, stall.stop());
        probe->stop();
    }
    addInputWaitCounters(state, probe->stop());
    state.counters["profiles"] = count;
    state.counters["main_thread_stall_ms"] = static_cast<double>(longestStall);
    PingSpeed::setMenuHooks({});
}

void BM_SweepLoopbackProfiles(benchmark::State& state) {
    sweep(state,
          [](int i) { return QStringLiteral("127.%1.%2.%3").arg(i / 62500).arg(i / 250 % 250).arg(1 + i % 250); });
    anchor(state, "ping sweep, loopback profiles (the row: 1k / 2k / 4k)", "4k <= 1 s; no input waits > 100 ms");
}
BENCHMARK(BM_SweepLoopbackProfiles)->TWO_SIZES->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// TEST-NET-2 (198.51.100.0/24) is for documentation: no host there answers, so every
// profile ends by the 5 s time-out.
void BM_SweepSilentProfiles(benchmark::State& state) {
    sweep(state, [](int i) { return QStringLiteral("198.51.100.%1").arg(1 + i % 254); });
    anchor(state, "ping sweep, hosts that never answer", "one time-out (5 s) + a little; no input waits > 100 ms");
}
BENCHMARK(BM_SweepSilentProfiles)->TWO_SIZES->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
