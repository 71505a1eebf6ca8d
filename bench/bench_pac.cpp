// The PAC file with a rule list of 6,000 rules, the size of a full GFW list: how long the
// file takes to generate (start-up and every PAC or port change), and how long one
// FindProxyForURL call takes in a script engine once the file is loaded.
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kRuleCount = 6000;

// A list shaped like a real one: mostly "||domain" rules, then prefixes, plain texts,
// wildcards, regular expressions and exceptions, with a header and comments.
QByteArray makeRuleList() {
    std::mt19937 random(20240601);
    const char* tlds[] = {"com", "net", "org", "io", "co.uk", "info", "tv", "me"};
    auto word = [&](int length) {
        QByteArray w;
        for (int i = 0; i < length; ++i) w += static_cast<char>('a' + random() % 26);
        return w;
    };
    QByteArray text = "[AutoProxy 0.2.9]\n! Generated for the benchmark\n";
    for (int i = 0; i < kRuleCount; ++i) {
        const QByteArray domain = word(5 + static_cast<int>(random() % 8)) + '.' + tlds[random() % 8];
        const int kind = i % 100;
        if (i % 500 == 0) text += "! section " + QByteArray::number(i) + '\n';
        if (kind < 80) text += "||" + domain + '\n';
        else if (kind < 90) text += "|http://" + domain + "/" + word(4) + '\n';
        else if (kind < 95) text += word(6) + "." + word(3) + "/" + word(5) + '\n';
        else if (kind < 97) text += "|https://*." + domain + "/*/" + word(5) + '\n';
        else if (kind < 98) text += "/^https?:\\/\\/[^\\/]+" + word(7) + "\\.(.*)/\n";
        else text += "@@||" + word(4) + "." + domain + '\n';
    }
    const QByteArray encoded = text.toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < encoded.size(); i += 64) wrapped += encoded.mid(i, 64) + '\n';
    return wrapped;
}

// A private HOME with the resources folder, the template and the settings.
class Setup {
public:
    Setup() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            qputenv(name, dir_.path().toUtf8());
        Paths::resetForTesting();
        UserDefaults::resetStandardForTesting();
        const QString pac = Paths::bundleResourcesPath() + QStringLiteral("/pac");
        QDir().mkpath(pac);
        QFile::copy(Paths::installedResourcesPath() + QStringLiteral("/pac/abp.js"), pac + QStringLiteral("/abp.js"));
        UserDefaults::standard().setString(keyText(SettingsKey::gfwPacFileContent), QString::fromLatin1(makeRuleList()));
        UserDefaults::standard().setString(keyText(SettingsKey::userRules), QStringLiteral("||user.example\n"));
    }

private:
    QTemporaryDir dir_;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_GeneratePACFile(benchmark::State& state) {
    state.SetLabel("(no row) the PAC file | aim: none set");
    setup();
    for (auto _ : state) {
        if (!V2rayLaunch::GeneratePACFile(true)) state.SkipWithError("GeneratePACFile failed");
    }
}
BENCHMARK(BM_GeneratePACFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FindProxyForURL(benchmark::State& state) {
    state.SetLabel("(no row) the PAC file | aim: none set");
    setup();
    if (!V2rayLaunch::GeneratePACFile(true)) {
        state.SkipWithError("GeneratePACFile failed");
        return;
    }
    QFile file(V2rayLaunch::PACFilePath());
    file.open(QIODevice::ReadOnly);
    QJSEngine engine;
    const QJSValue loaded = engine.evaluate(QString::fromUtf8(file.readAll()));
    if (loaded.isError()) {
        state.SkipWithError("the PAC file does not load");
        return;
    }
    QJSValue find = engine.globalObject().property(QStringLiteral("FindProxyForURL"));
    const QStringList urls = {
        QStringLiteral("https://www.example.org/"),
        QStringLiteral("http://news.somewhere.net/articles/2024/06/01/some-long-title.html?ref=front"),
        QStringLiteral("https://cdn.static-files.io/assets/app.js"),
        QStringLiteral("http://user.example/"),
        QStringLiteral("https://mail.provider.com/inbox"),
    };
    QList<QJSValueList> arguments;
    for (const QString& url : urls) arguments.append(QJSValueList{url, QUrl(url).host()});
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find.call(arguments.at(i)));
        i = (i + 1) % arguments.size();
    }
}
BENCHMARK(BM_FindProxyForURL)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Loading the file (evaluating the script, which files the 6,000 rules) happens once per
// engine, when the desktop fetches the PAC file.
void BM_LoadPACFile(benchmark::State& state) {
    state.SetLabel("(no row) the PAC file | aim: none set");
    setup();
    V2rayLaunch::GeneratePACFile(true);
    QFile file(V2rayLaunch::PACFilePath());
    file.open(QIODevice::ReadOnly);
    const QString script = QString::fromUtf8(file.readAll());
    for (auto _ : state) {
        QJSEngine engine;
        benchmark::DoNotOptimize(engine.evaluate(script));
    }
}
BENCHMARK(BM_LoadPACFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setLogSink([](LogChannel, const QString&) {});  // the generator's progress lines
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
