#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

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

    // Starts `program` with `arguments`, its output in `logPath`, and waits until something
    // accepts TCP connections on 127.0.0.1:`port`. False when the program does not start,
    // ends early or the port stays closed for `bound`.
    bool start(const QString& program, const QStringList& arguments, const QString& logPath, quint16 port,
               std::chrono::milliseconds bound = std::chrono::seconds(15));

    // Kills the child and waits (bounded) for it to go.
    void stop();

    // What the peer wrote so far.
    QString output() const;

private:
    QProcess process_;
    QString logPath_;
};

// True when a TCP connection to 127.0.0.1:`port` succeeds right now.
bool loopbackPortAccepts(quint16 port);

}  // namespace testsupport
