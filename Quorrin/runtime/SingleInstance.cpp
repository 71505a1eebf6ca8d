#include "Quorrin/runtime/SingleInstance.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QLocalSocket>

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Only a whole "re-open" line counts; anything else on the socket is ignored.
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 64) peer->abort();
                    return;
                }
                const QByteArray line = peer->readLine(64);
                if (line == kReopen) emit reopenRequested();
                peer->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::defaultSocketPath() { return Paths::preferencesPath() + QStringLiteral("/instance.socket"); }

bool SingleInstance::tellRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(1000)) return false;
    // Wait (bounded) for the running instance to take the line and hang up.
    if (socket.state() == QLocalSocket::ConnectedState) socket.waitForDisconnected(2000);
    return true;
}

bool SingleInstance::claim() {
    if (tellRunningInstance()) {
        nslog(QStringLiteral("Quorrin is already running; asked it to re-open"));
        return false;
    }
    Paths::ensureDirectory(QFileInfo(path_).absolutePath());
    // Nobody answers: a socket file left by a process that is gone.
    QLocalServer::removeServer(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) {
        // Still run: a second instance is worse than none only for the re-open hand-over.
        nslog(QStringLiteral("cannot listen for other starts: ") + server_.errorString());
    }
    return true;
}
