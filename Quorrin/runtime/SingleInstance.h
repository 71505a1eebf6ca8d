#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One Quorrin per user. The first process listens on a local socket in the user's config
// folder; a later one finds it there, hands it "re-open" and ends, so starting the program
// again brings the running one's panel back (the way in on desktops without a tray).
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);

    // True when this process is the one instance (it now listens). False when another runs
    // and got "re-open".
    bool claim();

    // $XDG_CONFIG_HOME/quorrin/instance.socket
    static QString defaultSocketPath();

    static inline const QByteArray kReopen = QByteArrayLiteral("re-open\n");

signals:
    void reopenRequested();

private:
    bool tellRunningInstance();

    QString path_;
    QLocalServer server_;
};
