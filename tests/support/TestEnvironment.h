#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace testsupport {

// Points HOME and the XDG folders of the whole test process at a fresh temporary folder.
void isolateProcess();

// Lays out a fresh HOME with its XDG folders and points the environment, Paths and the
// standard user defaults at it; restores the previous environment afterwards.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    QString path() const { return dir_.path(); }
    QString configHome() const { return path() + QStringLiteral("/config"); }
    QString dataHome() const { return path() + QStringLiteral("/data"); }
    QString stateHome() const { return path() + QStringLiteral("/state"); }

private:
    QTemporaryDir dir_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

// Base fixture: every test gets its own HOME and XDG folders.
class IsolatedTest : public ::testing::Test {
protected:
    void SetUp() override { home_ = std::make_unique<ScopedHome>(); }
    void TearDown() override { home_.reset(); }
    const ScopedHome& home() const { return *home_; }

private:
    std::unique_ptr<ScopedHome> home_;
};

// Collects what nslog() and print() receive while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList nslogLines() const;
    QStringList printLines() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs the event loop until `done` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Posts a call to `context`'s thread and runs the event loop until it has run, so that every
// call queued to that thread before it has run too; false when it did not run in a minute.
bool runQueuedCalls(QObject* context);

// The permission bits of a file or folder (e.g. 0600); -1 when it does not exist.
int fileMode(const QString& path);

// A TCP port on 127.0.0.1 for a program that takes its port from a setting or its command
// line and cannot bind port 0 and tell which port it got. The port lies outside the range the
// system hands out for port 0 and for outgoing connections, nothing listened on it a moment
// ago, and no other test process is given it while this one runs. 0 when none is left.
quint16 leasedLoopbackPort();

// A TCP port on 127.0.0.1 that refuses connections for as long as the object lives: bound
// and never listening, so no one else can take it meanwhile.
class ClosedLoopbackPort {
public:
    ClosedLoopbackPort();
    ~ClosedLoopbackPort();
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// The folder of the built programs (Quorrin, Gandry, the test tools, ...).
QString binDir();

}  // namespace testsupport
