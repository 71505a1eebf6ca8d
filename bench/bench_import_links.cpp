// 1,000 share links of every kind imported the way a subscription sync does it: the
// duplicate check against the store, the link read, the core configuration built, encoded
// and formatted, and the profile stored; then one flush to disk. Should stay under a second.
#include "BenchSupport.h"

#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

QString b64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }
QString b64url(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::vector<QString> mixedLinks(int count) {
    const QString id = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    std::vector<QString> links;
    links.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QString port = QString::number(10000 + i);
        const QString host = QStringLiteral("198.51.%1.%2").arg(i / 250).arg(i % 250 + 1);
        switch (i % 5) {
            case 0:
                links.push_back(QStringLiteral("vmess://") +
                                b64(QStringLiteral(R"({"v":"2","ps":"节点 %1","add":"%2","port":"%3","id":"%4",)"
                                                   R"("aid":"0","net":"ws","type":"none","host":"cdn.example",)"
                                                   R"("path":"/ray","tls":"tls"})")
                                        .arg(i)
                                        .arg(host, port, id)));
                break;
            case 1:
                links.push_back(QStringLiteral("vmess://") +
                                b64url(QStringLiteral("auto:%1@%2:%3").arg(id, host, port)) +
                                QStringLiteral("?network=kcp&kcpHeader=wechat-video&remark=kcp%20%1").arg(i));
                break;
            case 2:
                links.push_back(QStringLiteral("ss://") + b64url(QStringLiteral("aes-256-gcm:secret%1").arg(i)) + u'@' +
                                host + u':' + port + QStringLiteral("#ss%20") + QString::number(i));
                break;
            case 3:
                links.push_back(QStringLiteral("ss://") +
                                b64(QStringLiteral("chacha20-ietf-poly1305:p@ss%1@%2:%3").arg(i).arg(host, port)) +
                                QStringLiteral("#legacy ") + QString::number(i));
                break;
            default:
                links.push_back(QStringLiteral("ssr://") +
                                b64url(QStringLiteral("%1:%2:origin:aes-128-gcm:plain:%3/?remarks=%4&group=%5")
                                           .arg(host, port, b64url(QStringLiteral("pw%1").arg(i)),
                                                b64url(QStringLiteral("ssr %1").arg(i)), b64url(QStringLiteral("g")))));
                break;
        }
    }
    return links;
}

}  // namespace

static void BM_ImportThousandMixedLinks(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    // The vmess reader's diagnostic lines would measure the terminal.
    const LogSink previous = setLogSink([](LogChannel, const QString&) {});
    const std::vector<QString> links = mixedLinks(1000);
    int imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UserDefaults::resetStandardForTesting();
        QFile::remove(Paths::userDefaultsPath());
        V2rayServer::removeAllProfiles();
        imported = 0;
        state.ResumeTiming();
        for (const QString& link : links) {
            const std::unique_ptr<ImportUri> result = ImportUri::fromLink(link, true);
            if (!result || !result->isValid) continue;
            V2rayServer::addProfile(result->remark, result->json, true, result->uri, QStringLiteral("subscribe.BENCH"));
            ++imported;
        }
        benchmark::DoNotOptimize(UserDefaults::standard().synchronize());
    }
    state.counters["imported"] = imported;
    setLogSink(previous);
    UserDefaults::resetStandardForTesting();
}
BENCHMARK(BM_ImportThousandMixedLinks)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
