/*
 * Runs helper programs for tests until they end, hands back what they wrote, and builds or reads
 * the data those programs work on. Both runGandry and gsettings go through runProgram, which
 * starts the process and leaves waiting, killing and collecting output to waitForRun. The
 * environment comes from the caller, so a run is cut off from the desktop session only when it is
 * given one made by isolatedProgramEnvironment. The plist and kioslaverc functions turn files into
 * maps that a test can compare.
 */
#include "support/GandryProcess.h"

#include "platform/PropertyList.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace testsupport {

QProcessEnvironment isolatedProgramEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed rather than set to an empty text, because a child can tell an empty variable from an
    // absent one.
    for (const char* name : {"QUORRIN_PROXY_STORE", "GSETTINGS_BACKEND", "GSETTINGS_SCHEMA_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"})
        env.remove(QString::fromLatin1(name));
    return env;
}

ProgramRun waitForRun(QProcess& process, std::chrono::milliseconds bound) {
    ProgramRun run;
    if (!process.waitForFinished(static_cast<int>(bound.count()))) {
        // Why it did not end on its own goes with what it wrote, so a failure says it.
        const QString why = process.state() == QProcess::NotRunning
                                ? QStringLiteral("not started: ") + process.errorString()
                                : QStringLiteral("still running after %1 ms, killed").arg(bound.count());
        // The state had to be read before this kill, since afterwards a timed-out process would
        // look like one that never started. The second wait lets the killed child be collected and
        // its last error output arrive. On this path `finished` stays false and `exitStatus` stays
        // -1.
        process.kill();
        process.waitForFinished(5000);
        run.err = why + u'\n' + QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    // QProcess reports death by a signal as CrashExit, so such a run counts as not finished
    // although it is over.
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitStatus = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    if (!run.finished) run.err.prepend(QStringLiteral("ended by a signal: ") + process.errorString() + u'\n');
    return run;
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    return waitForRun(process, std::chrono::seconds(120));
}

QStringList gandryArguments(const QString& mode, const QString& httpPort, const QString& socksPort) {
    return {QStringLiteral("-mode"),      mode,     QStringLiteral("-pac-url"),   kGandryPacUrl,
            QStringLiteral("-http-port"), httpPort, QStringLiteral("-sock-port"), socksPort};
}

ProgramRun runGandry(const QStringList& arguments, const QProcessEnvironment& env) {
    return runProgram(binDir() + QStringLiteral("/Gandry"), arguments, env);
}

QString gsettings(const QStringList& arguments, const QProcessEnvironment& env) {
    const ProgramRun r = runProgram(QStringLiteral("/usr/bin/gsettings"), arguments, env);
    // EXPECT_TRUE records the failure and carries on, so after a failed run the caller still gets
    // whatever was printed, possibly nothing.
    EXPECT_TRUE(r.finished && r.exitStatus == 0) << arguments.join(u' ').toStdString() << ": " << r.err.toStdString();
    return r.out.trimmed();
}

QVariantMap wifiWithUsersHttpProxy() {
    const QVariantMap wifi{
        {QStringLiteral("Interface"), QVariantMap{{QStringLiteral("Hardware"), QStringLiteral("Wi-Fi")}}},
        {QStringLiteral("Proxies"), QVariantMap{{QStringLiteral("HTTPEnable"), qint64(1)},
                                                {QStringLiteral("HTTPProxy"), QStringLiteral("10.0.0.1")},
                                                {QStringLiteral("HTTPPort"), qint64(3128)}}}};
    return {{QStringLiteral("wifi"), wifi}};
}

bool writePlistFile(const QString& path, const QVariantMap& root) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // A write error gives -1 and an empty serialisation gives 0; both are reported as failure.
    return file.write(PropertyList::toXml(root)) > 0;
}

std::optional<QVariantMap> readPlistFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<QVariant> root = PropertyList::parse(file.readAll());
    // A root that parses but is no dictionary gets the same answer as a file that cannot be
    // opened.
    if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return root->toMap();
}

std::map<QString, QString> kioslavercProxyGroup(const QByteArray& file) {
    std::map<QString, QString> entries;
    bool inGroup = false;
    for (const QByteArray& line : file.split('\n')) {
        if (line.startsWith('[')) {
            // The whole line must match, so "[Proxy Settings][x]" closes the group instead of
            // opening it.
            inGroup = line == "[Proxy Settings]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c". A line without '='
        // (-1) or with an empty key (0) is skipped.
        if (inGroup && equals > 0)
            entries[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
    }
    return entries;
}

}  // namespace testsupport
