#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace testsupport {

// A peer program (the core, ss-server, ...) run as a child of the test for as long as the
// object lives. Its output goes to a file, so a chatty peer never blocks on a full pipe and
// a failing test can show what it said.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts `program` with `arguments`, its output in `logPath`, and waits until it listens
    // for TCP connections on `port` itself (someone else listening there does not count).
    // False when the program does not start, ends early or does not listen within `bound`.
    bool start(const QString& program, const QStringList& arguments, const QString& logPath, quint16 port,
               std::chrono::milliseconds bound = std::chrono::seconds(15));

    // For a program that takes its port on its command line or in a file it reads: starts
    // it on a leased port, which `arguments` turns into the arguments (writing any file that
    // names the port); when the program ends saying the port is in use, starts it again on
    // another port, at most five times in all. The port it listens on, or 0.
    quint16 startOnOwnPort(const QString& program, const std::function<QStringList(quint16 port)>& arguments,
                           const QString& logPath, std::chrono::milliseconds bound = std::chrono::seconds(15));

    // True when the last start failed because the program found its port in use.
    bool portWasInUse() const;

    // Kills the child and waits (bounded) for it to go.
    void stop();

    // What the peer wrote so far.
    QString output() const;

private:
    QProcess process_;
    QString logPath_;
};

// A vmess server core on 127.0.0.1 for `userId` (alterId 0) that sends everything out
// directly, run by `server`, its configuration and output in `folder`. Its port, or 0.
quint16 startVmessServer(PeerProcess& server, const QString& folder, const QString& userId);

// True when a TCP connection to 127.0.0.1:`port` succeeds right now.
bool loopbackPortAccepts(quint16 port);

// True when process `pid` holds a socket listening on TCP `port` (any address).
bool processListensOn(qint64 pid, quint16 port);

}  // namespace testsupport
