#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <optional>

class QProcess;

namespace testsupport {

struct ProgramRun {
    bool finished = false;  // ended on its own within the bound
    int exitStatus = -1;
    QString out;
    QString err;
};

// An environment for a helper program of one test: the current one (which the test's
// ScopedHome points at its own HOME and XDG folders) without any proxy store choice,
// GSettings backend, desktop name or session bus, so nothing can reach the real desktop by accident.
QProcessEnvironment isolatedProgramEnvironment();

// Runs a program with `env` and waits for it, at most two minutes, as the application waits
// for its helper programs: a run that writes with a wait for the disk can take long on a
// machine busy writing.
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env);

// Waits for the started `process` within `bound` (killed after it) and takes what it wrote.
ProgramRun waitForRun(QProcess& process, std::chrono::milliseconds bound);

// The PAC URL the application passes for the default PAC port.
inline const QString kGandryPacUrl = QStringLiteral("http://127.0.0.1:10805/pac/proxy.js");

// Gandry's eight arguments as the application passes them: a connect passes its ports,
// backup and restore pass none.
QStringList gandryArguments(const QString& mode, const QString& httpPort = QString(),
                            const QString& socksPort = QString());

// Runs the built Gandry with `arguments` (without the program path).
ProgramRun runGandry(const QStringList& arguments, const QProcessEnvironment& env);

// Runs the desktop's `gsettings` with `arguments` in `env` and answers its output less the
// final newline; a run that does not end with status 0 fails the test that made it.
QString gsettings(const QStringList& arguments, const QProcessEnvironment& env);

// A file store's services: the user's own HTTP proxy 10.0.0.1:3128 on Wi-Fi.
QVariantMap wifiWithUsersHttpProxy();

// The entries of a kioslaverc's "[Proxy Settings]", read the simple way: key=value, the last
// one winning.
std::map<QString, QString> kioslavercProxyGroup(const QByteArray& file);

// Property-list files as dictionaries, for the file store and the backup.
bool writePlistFile(const QString& path, const QVariantMap& root);
std::optional<QVariantMap> readPlistFile(const QString& path);

}  // namespace testsupport
