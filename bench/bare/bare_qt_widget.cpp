// The yardstick for the tray application's start: an empty Qt Widgets program that shows
// one widget and answers on a local socket (its first argument) once its event loop runs,
// the same way Quorrin's single-instance socket does.
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QLocalServer server;
    if (argc > 1) {
        QLocalServer::removeServer(QString::fromLocal8Bit(argv[1]));
        server.listen(QString::fromLocal8Bit(argv[1]));
    }
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket* peer = server.nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                peer->readAll();
                peer->disconnectFromServer();
            });
        }
    });
    return QApplication::exec();
}
