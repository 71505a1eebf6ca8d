#include "Quorrin/runtime/SingleInstance.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::takeConnections);
    // The local server stops listening for good, and deletes the socket, when accepting
    // fails (no descriptor left): the next start would then become a second instance.
    // Listen again as soon as that is seen.
    watch_.setInterval(1000);
    connect(&watch_, &QTimer::timeout, this, [this] {
        if (server_.isListening()) return;
        nslog(QStringLiteral("the instance socket stopped listening (%1); listening again").arg(server_.errorString()));
        listen();
    });
}

void SingleInstance::takeConnections() {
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
        std::erase_if(peers_, [](const QPointer<QLocalSocket>& held) {
            return !held || held->state() == QLocalSocket::UnconnectedState;
        });
        peers_.emplace_back(peer);
        while (peers_.size() > kMaxPeers) {
            // Closed now, not later: its descriptor is what the next accept needs.
            if (QLocalSocket* oldest = peers_.front()) oldest->abort();
            peers_.pop_front();
        }
    }
}

QString SingleInstance::defaultSocketPath() {
    const QString runtime = Paths::runtimeHome();
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/quorrin/instance.socket");
}

SingleInstance::Answer SingleInstance::tellRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(1000)) {
        // Still connecting is a listener whose queue is full: a running instance that is busy,
        // not a stale socket. Anything else (refused, no socket) means nobody listens.
        const bool busy =
            socket.state() == QLocalSocket::ConnectingState || socket.error() == QLocalSocket::SocketTimeoutError;
        return busy ? Answer::busy : Answer::nobody;
    }
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(1000)) return Answer::busy;
    // Wait (bounded) for the running instance to take the line and hang up.
    if (socket.state() == QLocalSocket::ConnectedState) socket.waitForDisconnected(2000);
    return Answer::handedOver;
}

bool SingleInstance::listen() {
    // Nobody answers: a socket file left by a process that is gone.
    QLocalServer::removeServer(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(path_);
}

SingleInstance::Claim SingleInstance::claim() {
    if (path_.isEmpty()) {
        nslog(QStringLiteral("cannot start: no runtime folder for the instance socket (XDG_RUNTIME_DIR)"));
        return Claim::failed;
    }
    switch (tellRunningInstance()) {
        case Answer::handedOver:
            nslog(QStringLiteral("Quorrin is already running; asked it to re-open"));
            return Claim::handedOver;
        case Answer::busy:
            // Taking its socket over would make a second full instance beside it.
            nslog(QStringLiteral("cannot start: Quorrin is already running but does not answer on %1").arg(path_));
            return Claim::failed;
        case Answer::nobody:
            break;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    if (!Paths::ensureDirectory(folder)) {
        nslog(QStringLiteral("cannot start: cannot make the folder %1 for the instance socket").arg(folder));
        return Claim::failed;
    }
    if (!listen()) {
        // Running anyway would make a second full instance beside one we cannot see, both
        // running the proxy tool and fighting over the ports.
        nslog(QStringLiteral("cannot start: cannot listen on %1: %2").arg(path_, server_.errorString()));
        return Claim::failed;
    }
    watch_.start();
    return Claim::instance;
}
