// A subscription whose list holds 10,000 links (vmess, ss and ssr in turn), synced end to
// end from a local HTTP server: download, base64 decoding, every link converted to a core
// configuration, duplicate checks against the growing list, and every profile stored.
// Progress notifications go out as in the application; printed lines are discarded.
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
#include <QUuid>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

constexpr int kLinks = 10'000;

QString base64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }
QString base64Url(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString link(int i) {
    const QString host = QStringLiteral("node%1.example.org").arg(i);
    const int port = 10000 + i;
    switch (i % 3) {
        case 0: {
            const QString json =
                QStringLiteral(R"({"v":"2","ps":"vmess %1","add":"%2","port":"%3","id":"%4","aid":"0","net":"ws",)"
                               R"("type":"none","host":"cdn.example.org","path":"/ws","tls":"tls"})")
                    .arg(i)
                    .arg(host)
                    .arg(port)
                    .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
            return QStringLiteral("vmess://") + base64(json);
        }
        case 1:
            return QStringLiteral("ss://") + base64Url(QStringLiteral("aes-256-gcm:pass-%1").arg(i)) + u'@' + host +
                   u':' + QString::number(port) + QStringLiteral("#ss%20") + QString::number(i);
        default:
            return QStringLiteral("ssr://") + base64Url(QStringLiteral("%1:%2:origin:aes-256-cfb:plain:%3/?remarks=%4")
                                                            .arg(host)
                                                            .arg(port)
                                                            .arg(base64Url(QStringLiteral("pass-%1").arg(i)))
                                                            .arg(base64Url(QStringLiteral("ssr %1").arg(i))));
    }
}

// The list as providers send it: base64 of the links, one per line.
std::string subscriptionBody() {
    QStringList links;
    for (int i = 0; i < kLinks; ++i) links << link(i);
    return links.join(u'\n').toUtf8().toBase64().toStdString();
}

}  // namespace

static void BM_SyncTenThousandLinkSubscription(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    const LogSink previous = setLogSink([](LogChannel, const QString&) {});

    const std::string body = subscriptionBody();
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
    NotificationHub::shared().addObserver(&imported, V2raySubSync::kNotification, [&](const QString& text) {
        if (text.startsWith(QLatin1String("success: ")))
            ++imported;
        else if (text.startsWith(QLatin1String("fail: ")) || text.startsWith(QLatin1String("parse fail : ")) ||
                 text.startsWith(QLatin1String("loading fail : ")))
            ++refused;
    });

    for (auto _ : state) {
        state.PauseTiming();
        UserDefaults::resetStandardForTesting();
        QFile::remove(Paths::userDefaultsPath());
        V2rayServer::removeAllProfiles();
        V2raySubscribe::addSubscription(QStringLiteral("bench"), QStringLiteral("http://127.0.0.1:%1/list").arg(port));
        imported = refused = 0;
        state.ResumeTiming();

        V2raySubSync::syncAll();
        const QDeadlineTimer deadline(std::chrono::minutes(5));
        while (imported + refused < kLinks && refused == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        benchmark::DoNotOptimize(UserDefaults::standard().synchronize());

        if (imported != kLinks) {
            state.SkipWithError("the subscription did not import every link");
            break;
        }
    }
    state.counters["links"] = kLinks;
    state.counters["profiles"] = static_cast<double>(V2rayServer::profiles().size());

    NotificationHub::shared().removeObserver(&imported);
    server.stop();
    serving.join();
    UserDefaults::resetStandardForTesting();
    setLogSink(previous);
}
BENCHMARK(BM_SyncTenThousandLinkSubscription)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
