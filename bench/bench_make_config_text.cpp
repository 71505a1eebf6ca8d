// makeConfigText for a typical vmess form (ws + TLS, multiplexing, a routing preset and a few
// user rules): build, encode and format. An import of a large subscription runs it once per
// link, so it has to stay well below a millisecond.
#include "BenchSupport.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void storeTypicalSettings(bool withDns) {
    UserDefaults& store = UserDefaults::standard();
    store.set(keyText(SettingsKey::enableMux), true);
    store.set(keyText(SettingsKey::enableSniffing), true);
    store.set(keyText(SettingsKey::routingRule), QStringLiteral("3"));
    store.set(keyText(SettingsKey::routingDomainStrategy), QStringLiteral("IPIfNonMatch"));
    store.set(keyText(SettingsKey::routingProxyDomains),
              QStringList{QStringLiteral("geosite:google"), QStringLiteral("example.com")});
    store.set(keyText(SettingsKey::routingBlockDomains), QStringList{QStringLiteral("geosite:category-ads")});
    if (withDns)
        store.set(keyText(SettingsKey::v2rayDnsJson),
                  QStringLiteral("{\n  \"servers\": [\n    \"1.1.1.1\",\n    \"8.8.8.8\",\n    \"localhost\"\n  ]\n}"));
    else
        store.remove(keyText(SettingsKey::v2rayDnsJson));
}

void fillVmessForm(V2rayConfig& form) {
    form.serverProtocol = QStringLiteral("vmess");
    form.serverVmess.address = "203.0.113.7";
    form.serverVmess.port = 443;
    form.serverVmess.users.front().id = "27848739-7e62-4138-9fd3-098a63964b6b";
    form.serverVmess.users.front().alterId = 0;
    form.streamNetwork = QStringLiteral("ws");
    form.streamWs = WsSettings{.path = "/ray", .headers = {.host = "cdn.example.com"}};
    form.streamTlsSecurity = QStringLiteral("tls");
    form.streamTlsServerName = QStringLiteral("cdn.example.com");
}

// A filled form copied per call: what one makeConfigText costs on a fresh instance.
void BM_MakeConfigText(benchmark::State& state) {
    state.SetLabel("(no row) one configuration built, encoded and formatted | aim: well below 1 ms");
    storeTypicalSettings(state.range(0) != 0);
    V2rayConfig prototype;
    fillVmessForm(prototype);
    for (auto _ : state) {
        V2rayConfig form(prototype);
        benchmark::DoNotOptimize(form.makeConfigText());
    }
}
BENCHMARK(BM_MakeConfigText)
    ->ArgName("dns")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// The whole job of one imported link: a new form read from the settings, filled and made.
void BM_NewFormThenMakeConfigText(benchmark::State& state) {
    state.SetLabel("(no row) one configuration built, encoded and formatted | aim: well below 1 ms");
    storeTypicalSettings(true);
    for (auto _ : state) {
        V2rayConfig form;
        fillVmessForm(form);
        benchmark::DoNotOptimize(form.makeConfigText());
    }
}
BENCHMARK(BM_NewFormThenMakeConfigText)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // An empty DNS text makes the script write one console line per call; the terminal
    // would measure itself, not the formatting.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    pointHomeAt(home.path());
    UserDefaults::resetStandardForTesting();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UserDefaults::resetStandardForTesting();
    return 0;
}
