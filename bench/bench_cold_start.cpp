// The start of the built Quorrin until its event loop runs, with no profile and with 1,000,
// 10,000 and 20,000 profiles made from share links with the usual settings (about 4 KB
// each), its resident memory and processor time once it is idle (the start-up steps done),
// and how long an input waited meanwhile; beside the same for an
// empty Qt Widgets program (bare_qt_widget).
// "Runs" is measured the same way for both: a "re-open" line sent to the program's local
// socket right after the start is answered (the socket hung up) only by the event loop.
// Both run on the offscreen platform; Quorrin with its own HOME, a file proxy store and the
// real helper programs of the build tree.
#include "BenchSupport.h"
#include "InputProbe.h"

#include "Quorrin/runtime/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// Resident memory of `pid` in MB, from /proc.
double residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The processor time `pid` has used so far, in clock ticks; -1 when it is gone.
qint64 processorTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    // After the command's closing parenthesis: state is field 3, utime and stime 14 and 15.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// Waits until `pid` has used no processor time for `quiet` (its start-up steps are done
// and it waits for events), at most `bound`. False when it never went quiet.
// `allowedTicks` of processor time within `quiet` still count as quiet: the input probe's
// requests cost the program a little.
bool waitUntilIdle(qint64 pid, std::chrono::milliseconds quiet, std::chrono::milliseconds bound,
                   qint64 allowedTicks = 0) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer still;
    still.start();
    qint64 last = processorTicks(pid);
    while (total.elapsed() < bound.count()) {
        QThread::msleep(20);
        const qint64 now = processorTicks(pid);
        if (now < 0) return false;
        if (now - last > allowedTicks) {
            last = now;
            still.restart();
        } else if (still.elapsed() >= quiet.count()) {
            return true;
        }
    }
    return false;
}

// Connects (retrying while the program sets up its socket), sends "re-open" and waits for
// the hang-up. False when nothing answered within 20 s.
bool waitForEventLoop(const QString& socketPath) {
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 20000) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(50)) {
            socket.write(SingleInstance::kReopen);
            socket.waitForBytesWritten(1000);
            if (socket.state() != QLocalSocket::ConnectedState || socket.waitForDisconnected(20000)) return true;
        }
        QThread::usleep(500);
    }
    return false;
}

void run(benchmark::State& state, const QString& program, const QStringList& arguments, const QString& socketPath,
         const QProcessEnvironment& env) {
    double rss = 0;
    // Processor time from the start until idle, in seconds, one per run.
    std::vector<double> cpu;
    // From the first answer until the program is idle: how long an input waits meanwhile.
    const std::unique_ptr<InputProbe> probe = InputProbe::lineToLocalSocket(socketPath);
    bool firstRun = true;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!process.waitForStarted(10000) || !waitForEventLoop(socketPath)) {
            state.SkipWithError("the program did not come up");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Idle memory: once the start-up steps that follow the first event are done too.
        probe->start(std::exchange(firstRun, false));
        const bool idle =
            waitUntilIdle(process.processId(), std::chrono::milliseconds(500), std::chrono::seconds(30), 5);
        probe->stop();
        if (!idle) {
            state.SkipWithError("the program did not go idle");
            return;
        }
        rss = residentMb(process.processId());
        cpu.push_back(static_cast<double>(processorTicks(process.processId())) /
                      static_cast<double>(::sysconf(_SC_CLK_TCK)));
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(30000)) process.kill();
    }
    state.counters["rss_MB"] = rss;
    if (!cpu.empty()) {
        std::sort(cpu.begin(), cpu.end());
        state.counters["cpu_until_idle_s"] = cpu[cpu.size() / 2];
    }
    addInputWaitCounters(state, probe->stop());
}

}  // namespace

static void BM_ColdStartQuorrin(benchmark::State& state) {
    QTemporaryDir home;
    pointHomeAt(home.path());
    const int count = static_cast<int>(state.range(0));
    {
        const QuietLog quiet;
        if (count > 0) benchdata::freshStoreOf(count);
        UserDefaults::resetStandardForTesting();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORRIN_PROXY_STORE"),
               QStringLiteral("file:") + home.path() + QStringLiteral("/ns.plist"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    run(state, QCoreApplication::applicationDirPath() + QStringLiteral("/Quorrin"), {},
        SingleInstance::defaultSocketPath(), env);
    anchor(state, "start to the first event, 0 / 1k / 10k profiles; idle memory (rss_MB) at 10k",
           "<= 3 x the empty program / <= 100 ms / <= 250 ms; rss <= 100 MB at 10k");
}
BENCHMARK(BM_ColdStartQuorrin)
    ->Arg(0)
    ->TWO_SIZES->Arg(20000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

static void BM_ColdStartBareQtWidgetProgram(benchmark::State& state) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString socket = dir.path() + QStringLiteral("/bare.socket");
    run(state, QCoreApplication::applicationDirPath() + QStringLiteral("/bare_qt_widget"), {socket}, socket, env);
    anchor(state, "the empty Qt widgets program (the yardstick of the start rows)", "none");
}
BENCHMARK(BM_ColdStartBareQtWidgetProgram)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
