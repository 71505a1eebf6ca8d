#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>

class QLocalSocket;

// One Quorrin per user. The first process listens on a local socket in the user's runtime
// folder; a later one finds it there, hands it "re-open" and ends, so starting the program
// again brings the running one's panel back (the way in on desktops without a tray).
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);

    enum class Claim {
        instance,    // this process is the one instance and now listens
        handedOver,  // another one runs and got "re-open"
        failed,      // neither: no hand-over and no socket of our own (the reason is logged)
    };
    Claim claim();

    // $XDG_RUNTIME_DIR/quorrin/instance.socket; "" when the user has no runtime folder.
    static QString defaultSocketPath();

    static inline const QByteArray kReopen = QByteArrayLiteral("re-open\n");
    // A connection that has not sent a whole line by then is closed.
    static constexpr std::chrono::milliseconds kLineBound{2000};
    // At most this many connections are held at once; a newer one closes the oldest, so a
    // flood of connections cannot use up the process's descriptors.
    static constexpr std::size_t kMaxPeers = 8;

signals:
    void reopenRequested();

private:
    enum class Answer { handedOver, nobody, busy };
    Answer tellRunningInstance();
    bool listen();
    void takeConnections();

    QString path_;
    QLocalServer server_;
    std::deque<QPointer<QLocalSocket>> peers_;  // the connections held, oldest first
    QTimer watch_;
};
