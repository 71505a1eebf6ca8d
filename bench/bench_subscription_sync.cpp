// A subscription whose list holds 1,000 or 10,000 links (vmess over WebSocket and TCP, ss
// and ssr with ciphers the core runs), synced end to end from a local HTTP server into a
// store of as many profiles: download, base64 decoding, every link converted to a core
// configuration with the usual settings, duplicate checks against the growing list, and
// every profile stored. Progress notifications go out as in the application; printed lines
// are discarded.
#include "BenchSupport.h"

#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubSync.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "platform/Log.h"
#include "platform/NotificationHub.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

// The list as providers send it: base64 of the links, one per line.
std::string subscriptionBody(int count) {
    return benchdata::shareLinks(count, count).join(u'\n').toUtf8().toBase64().toStdString();
}

}  // namespace

static void BM_SyncSubscription(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    const LogSink previous = setLogSink([](LogChannel, const QString&) {});

    const int count = static_cast<int>(state.range(0));
    const std::string body = subscriptionBody(count);
    httplib::Server server;
    // Served as it stands: for a text type the server would compress the 4 MB with brotli on
    // every request, which measures the test server instead of the client.
    server.Get("/list", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int imported = 0;
    int refused = 0;
    QString firstRefusal;
    NotificationHub::shared().addObserver(&imported, V2raySubSync::kNotification, [&](const QString& text) {
        if (text.startsWith(QLatin1String("success: ")))
            ++imported;
        else if (text.startsWith(QLatin1String("fail: ")) || text.startsWith(QLatin1String("parse fail : ")) ||
                 text.startsWith(QLatin1String("loading fail : "))) {
            if (refused++ == 0) firstRefusal = text.trimmed();
        }
    });

    for (auto _ : state) {
        state.PauseTiming();
        benchdata::freshStoreOf(count);
        V2raySubscribe::addSubscription(QStringLiteral("bench"), QStringLiteral("http://127.0.0.1:%1/list").arg(port));
        imported = refused = 0;
        state.ResumeTiming();

        V2raySubSync::syncAll();
        const QDeadlineTimer deadline(std::chrono::minutes(5));
        while (imported + refused < count && refused == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        benchmark::DoNotOptimize(UserDefaults::standard().synchronize());

        if (imported != count) {
            state.SkipWithError(("the subscription did not import every link: " + firstRefusal).toStdString().c_str());
            break;
        }
    }
    state.counters["links"] = count;
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());
    anchor(state, "(no row) a subscription synced into a store of as many profiles", "linear");

    NotificationHub::shared().removeObserver(&imported);
    server.stop();
    serving.join();
    UserDefaults::resetStandardForTesting();
    setLogSink(previous);
}
BENCHMARK(BM_SyncSubscription)->TWO_SIZES->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
