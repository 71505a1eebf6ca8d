// The latency sweep with the real ICMP echo service: how long until every profile has its
// result, for hosts that answer at once (loopback) and for hosts that never answer (a
// documentation range). One socket and one worker serve the whole sweep, so both should
// end within one echo time-out (5 s) plus a little, whatever the number of profiles; a
// single echo's round trip on loopback is measured beside them. Needs root (a raw socket)
// or a ping group (a datagram socket).
#include "BenchSupport.h"

#include "Quorrin/profiles/V2rayServer.h"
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
// the menu action until the last profile got its result.
void sweep(benchmark::State& state, const std::function<QString(int)>& address) {
    if (!icmpAvailable(state)) return;
    QTemporaryDir home;
    pointHomeAt(home.path());
    UserDefaults::resetStandardForTesting();
    const LogSink previousSink = setLogSink([](LogChannel, const QString&) {});
    const int count = static_cast<int>(state.range(0));
    V2rayServer::removeAllProfiles();
    for (int i = 0; i < count; ++i)
        V2rayServer::addProfile(QStringLiteral("server %1").arg(i),
                                QStringLiteral(R"({"outbounds":[{"protocol":"socks","settings":{"servers":)"
                                               R"([{"address":"%1","port":1080}]}}]})")
                                    .arg(address(i)),
                                true, QString(), QString());
    int rebuilds = 0;
    PingSpeed::setMenuHooks({.rebuildServerMenu = [&rebuilds] { ++rebuilds; }});
    for (auto _ : state) {
        rebuilds = 0;
        PingSpeed::pingSpeed();
        // One rebuild per recorded reply and one at the finish.
        if (!runUntil([&] { return rebuilds == count + 1 && !PingSpeed::inPing(); }, 15000))
            state.SkipWithError("the sweep did not record every profile in 15 s");
    }
    state.counters["profiles"] = count;
    PingSpeed::setMenuHooks({});
    setLogSink(previousSink);
    UserDefaults::resetStandardForTesting();
}

void BM_SweepLoopbackProfiles(benchmark::State& state) {
    sweep(state, [](int i) { return QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250); });
}
BENCHMARK(BM_SweepLoopbackProfiles)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// TEST-NET-2 (198.51.100.0/24) is for documentation: no host there answers, so every
// profile ends by the 5 s time-out.
void BM_SweepSilentProfiles(benchmark::State& state) {
    sweep(state, [](int i) { return QStringLiteral("198.51.100.%1").arg(1 + i % 254); });
}
BENCHMARK(BM_SweepSilentProfiles)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
