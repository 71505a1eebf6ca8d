#include "Quorrin/runtime/SingleInstance.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            // A peer that never finishes its line must not keep a socket of ours for good.
            QTimer::singleShot(kLineBound, peer, [peer] { peer->abort(); });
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

QString SingleInstance::defaultSocketPath() {
    const QString runtime = Paths::runtimeHome();
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/quorrin/instance.socket");
}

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

SingleInstance::Claim SingleInstance::claim() {
    if (path_.isEmpty()) {
        nslog(QStringLiteral("cannot start: no runtime folder for the instance socket (XDG_RUNTIME_DIR)"));
        return Claim::failed;
    }
    if (tellRunningInstance()) {
        nslog(QStringLiteral("Quorrin is already running; asked it to re-open"));
        return Claim::handedOver;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    if (!Paths::ensureDirectory(folder)) {
        nslog(QStringLiteral("cannot start: cannot make the folder %1 for the instance socket").arg(folder));
        return Claim::failed;
    }
    // Nobody answers: a socket file left by a process that is gone.
    QLocalServer::removeServer(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) {
        // Running anyway would make a second full instance beside one we cannot see, both
        // running the proxy tool and fighting over the ports.
        nslog(QStringLiteral("cannot start: cannot listen on %1: %2").arg(path_, server_.errorString()));
        return Claim::failed;
    }
    return Claim::instance;
}
