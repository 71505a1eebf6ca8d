#pragma once

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <string>

// Points HOME and the XDG folders at `root`, so a benchmark never reads or writes the
// user's own settings.
inline void pointHomeAt(const QString& root) {
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
    Paths::resetForTesting();
}

// The benchmark program's main: an application object for Qt's event loop and timers, then
// the benchmarks the command line selects.
inline int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The row of the performance table (README, "Performance") that a figure stands for, and
// its aim, printed beside the figure.
inline void anchor(benchmark::State& state, const char* row, const char* aim) {
    state.SetLabel(std::string(row) + " | aim: " + aim);
}

// The two store sizes every profile benchmark runs at.
#define TWO_SIZES Arg(1000)->Arg(10000)

// Discards the lines the code under measure logs: the terminal would measure itself.
struct QuietLog {
    QuietLog() : previous(setLogSink([](LogChannel, const QString&) {})) {}
    ~QuietLog() { setLogSink(previous); }
    LogSink previous;
};

// A benchmark's own HOME (the standard store starts empty there), with the logged lines
// discarded; the store is let go before the folder.
struct PrivateHome {
    PrivateHome() { pointHomeAt(dir.path()); }
    ~PrivateHome() { UserDefaults::resetStandardForTesting(); }
    QTemporaryDir dir;
    QuietLog quiet;
};

namespace benchdata {

inline QString base64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }
inline QString base64Url(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The host of link `i`: a documentation address, distinct for 60,000 links.
inline QString hostOf(int i) {
    return QStringLiteral("198.%1.%2.%3").arg(18 + i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
}

// Share links as providers hand them out, in turn: vmess over WebSocket with TLS, vmess
// over TCP, Shadowsocks (AEAD, both link forms), ShadowsocksR with the origin protocol and
// a cipher the core runs.
inline QString shareLink(int i) {
    const QString host = hostOf(i);
    const QString port = QString::number(10000 + i % 50000);
    const QString id = QStringLiteral("b831381d-6324-4d53-ad4f-%1").arg(i, 12, 10, QLatin1Char('0'));
    switch (i % 5) {
        case 0:
            return QStringLiteral("vmess://") +
                   base64(QStringLiteral(R"({"v":"2","ps":"香港 %1 | 1x","add":"%2","port":"%3","id":"%4","aid":"0",)"
                                         R"("net":"ws","type":"none","host":"hk%1.cdn.example.org","path":"/ray%1",)"
                                         R"("tls":"tls"})")
                              .arg(i)
                              .arg(host, port, id));
        case 1:
            return QStringLiteral("vmess://") +
                   base64(QStringLiteral(R"({"v":"2","ps":"Tokyo %1","add":"%2","port":"%3","id":"%4","aid":"0",)"
                                         R"("net":"tcp","type":"none","host":"","path":"","tls":""})")
                              .arg(i)
                              .arg(host, port, id));
        case 2:
            return QStringLiteral("ss://") + base64Url(QStringLiteral("aes-256-gcm:secret-%1").arg(i)) + u'@' + host +
                   u':' + port + QStringLiteral("#SS%20") + QString::number(i);
        case 3:
            return QStringLiteral("ss://") +
                   base64(QStringLiteral("chacha20-ietf-poly1305:p@ss%1@%2:%3").arg(i).arg(host, port)) +
                   QStringLiteral("#Singapore%20") + QString::number(i);
        default:
            return QStringLiteral("ssr://") +
                   base64Url(QStringLiteral("%1:%2:origin:aes-128-gcm:plain:%3/?remarks=%4&group=%5")
                                 .arg(host, port, base64Url(QStringLiteral("pw%1").arg(i)),
                                      base64Url(QStringLiteral("SSR %1").arg(i)),
                                      base64Url(QStringLiteral("provider"))));
    }
}

inline QStringList shareLinks(int count, int first = 0) {
    QStringList links;
    links.reserve(count);
    for (int i = first; i < first + count; ++i) links << shareLink(i);
    return links;
}

// The settings a user who set up routing has: the preset that sends mainland traffic
// direct, sniffing, multiplexing, a few own rules and DNS servers. Profiles built with them
// are about 4 KB, as in the field.
inline void storeUsualSettings() {
    UserDefaults& d = UserDefaults::standard();
    d.set(keyText(SettingsKey::enableMux), true);
    d.set(keyText(SettingsKey::enableSniffing), true);
    d.set(keyText(SettingsKey::routingRule), QStringLiteral("3"));
    d.set(keyText(SettingsKey::routingDomainStrategy), QStringLiteral("IPIfNonMatch"));
    const auto list = [](const char* text) { return QString::fromLatin1(text).split(u' '); };
    d.set(keyText(SettingsKey::routingProxyDomains),
          list("geosite:google geosite:github geosite:telegram geosite:twitter geosite:facebook geosite:netflix "
               "geosite:openai geosite:wikimedia domain:example.com domain:docs.example.org "
               "domain:mail.example.net full:api.example.io"));
    d.set(keyText(SettingsKey::routingProxyIps), list("geoip:telegram 91.108.4.0/22 149.154.160.0/20"));
    d.set(keyText(SettingsKey::routingDirectDomains),
          list("geosite:cn geosite:apple-cn geosite:google-cn geosite:tld-cn geosite:category-games@cn "
               "domain:intranet.example domain:printer.lan domain:nas.lan full:router.lan"));
    d.set(keyText(SettingsKey::routingDirectIps),
          list("geoip:cn geoip:private 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 100.64.0.0/10"));
    d.set(keyText(SettingsKey::routingBlockDomains),
          list("geosite:category-ads-all domain:tracker.example domain:ads.example.net regexp:^ad[0-9]+\\."));
    d.set(keyText(SettingsKey::routingBlockIps), list("203.0.113.66/32"));
    d.set(keyText(SettingsKey::v2rayDnsJson),
          QStringLiteral("{\n  \"servers\": [\n    \"1.1.1.1\",\n    \"8.8.8.8\",\n    \"223.5.5.5\",\n"
                         "    \"localhost\"\n  ]\n}"));
}

// Profiles made the way the application makes them from the share links above, with the
// usual settings; `first` shifts the links, so two fills hold different links.
inline void addProfiles(int count, int first = 0) {
    for (const QString& link : shareLinks(count, first)) {
        const std::unique_ptr<ImportUri> imported = ImportUri::fromLink(link, false);
        if (imported && imported->isValid)
            V2rayServer::addProfile(imported->remark, imported->json, true, imported->uri, QString());
    }
}

// A fresh standard store of `count` profiles, written to disk.
inline void freshStoreOf(int count) {
    UserDefaults::resetStandardForTesting();
    QFile::remove(Paths::userDefaultsPath());
    storeUsualSettings();
    V2rayServer::removeAllProfiles();
    addProfiles(count);
    UserDefaults::standard().synchronize();
}

// The average size of a listed profile's configuration text, in bytes.
inline double averageProfileBytes() {
    const auto& profiles = V2rayServer::profiles();
    if (profiles.empty()) return 0;
    double total = 0;
    for (const auto& p : profiles) total += static_cast<double>(p->json().toUtf8().size());
    return total / static_cast<double>(profiles.size());
}

}  // namespace benchdata

// The longest time the main thread did not come back to its event loop while it ran, in
// ms: a timer asks every millisecond, and the largest gap between two of its turns is kept.
class StallWatch {
public:
    StallWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, clock_.restart()); });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start(1);
    }
    qint64 stop() {
        timer_.stop();
        return std::max(longest_, clock_.elapsed());
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};
