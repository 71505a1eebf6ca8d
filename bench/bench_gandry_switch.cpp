// Gandry in a Plasma session whose kioslaverc holds a long exception list: a switch to PAC
// and the restore after it, as the application runs them, at two list sizes four times
// apart. The time has to grow with the list (about four times), not with its square. The
// time is the processor time of the runs: the tool syncs its files to disk, and on a
// machine busy writing that wait would hide what the code itself takes.
#include "BenchSupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/resource.h>

namespace {

// A kioslaverc with the user's manual proxy and `hosts` exceptions, some 20 bytes each.
QByteArray kioslavercWithExceptions(int hosts) {
    QByteArray list;
    for (int i = 0; i < hosts; ++i) list += (i ? "," : "") + QByteArray::number(i) + ".hosts.example";
    return "[Proxy Settings]\n"
           "NoProxyFor=" +
           list +
           "\n"
           "ProxyType=1\n"
           "httpProxy=http://10.0.0.1 3128\n";
}

// The tool's environment: the benchmark's own HOME and XDG folders, GSettings in a keyfile
// there, a Plasma session and no session bus, so nothing reaches the desktop it runs on.
QProcessEnvironment switchEnvironment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QUORRIN_PROXY_STORE", "GSETTINGS_SCHEMA_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    return env;
}

// User and system time of the finished child processes so far, in seconds.
double childProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool runSwitch(const QString& mode, const QProcessEnvironment& env) {
    QProcess gandry;
    gandry.setProcessEnvironment(env);
    gandry.setStandardOutputFile(QProcess::nullDevice());
    gandry.setStandardErrorFile(QProcess::nullDevice());
    gandry.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Gandry"),
                 {QStringLiteral("-mode"), mode, QStringLiteral("-pac-url"),
                  QStringLiteral("http://127.0.0.1:10805/pac/proxy.js"), QStringLiteral("-http-port"), QString(),
                  QStringLiteral("-sock-port"), QString()});
    return gandry.waitForFinished(300000) && gandry.exitStatus() == QProcess::NormalExit && gandry.exitCode() == 0;
}

void BM_GandryPacAndRestoreWithLongExceptionList(benchmark::State& state) {
    QTemporaryDir dir;
    const QProcessEnvironment env = switchEnvironment(dir.path());
    const QString config = dir.path() + QStringLiteral("/config");
    QDir().mkpath(config);
    const QByteArray user = kioslavercWithExceptions(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QDir(config).removeRecursively();
        QDir().mkpath(config);
        QFile file(config + QStringLiteral("/kioslaverc"));
        if (!file.open(QIODevice::WriteOnly) || file.write(user) != user.size()) {
            state.SkipWithError("cannot write kioslaverc");
            return;
        }
        file.close();
        const double before = childProcessorSeconds();
        if (!runSwitch(QStringLiteral("pac"), env) || !runSwitch(QStringLiteral("restore"), env)) {
            state.SkipWithError("a run of Gandry failed");
            return;
        }
        state.SetIterationTime(childProcessorSeconds() - before);
    }
    state.SetLabel(QStringLiteral("NoProxyFor of %1 KB").arg(user.size() / 1000).toStdString());
}

BENCHMARK(BM_GandryPacAndRestoreWithLongExceptionList)
    ->Arg(12500)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
