#pragma once

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/runtime/SystemProxy.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The steps of a connect that touch the machine, and the ones the stop takes back. The
// application runs the runtime's (RuntimeConnectSteps), each a step of the runtime's queue
// with its outcome passed on instead of returned; a test records them instead.
class ConnectSteps {
public:
    virtual ~ConnectSteps() = default;

    // Saves the desktop's own proxy settings, which the stop puts back; `done` hears how the
    // proxy tool's run went.
    virtual void backupProxyThen(std::function<void(const SystemProxyResult& backedUp)> done) = 0;
    // Starts the core with the current profile and applies the stored run mode. False when it
    // did not start; the runtime has then told the user why.
    virtual void startCoreThen(std::function<void(bool started)> done) = 0;
    // Stops the core and gives the desktop its settings back, after ending a core start or
    // mode switch under way; the user is told when the settings could not be given back.
    virtual void stopThen(std::function<void()> done) = 0;
};

// The menu controller's connect, stop and proxy tool runs.
class RuntimeConnectSteps : public ConnectSteps {
public:
    void backupProxyThen(std::function<void(const SystemProxyResult& backedUp)> done) override;
    void startCoreThen(std::function<void(bool started)> done) override;
    void stopThen(std::function<void()> done) override;
};

// Connect and stop of the account panel, below its widgets. A connect asks the backend for
// the chosen server's connection parameters ("//connect/start_server_bymac"), installs them
// by their "type" as the single current profile, backs up the proxy settings and starts the
// core (not when the backup was refused and the run mode is global or pac: the switch would be
// refused again for the same reason, after as long a wait); the stop stops a core started here and restores the proxy
// settings. The menu controller's v2rayCodeRunning says whether such a core runs.
//
// An attempt ends with finished(), emitted once: from connectChosenServer() itself when there
// is nothing to connect to, else when its reply has been handled (with an accepted reply,
// once the core start has ended). An attempt that gets no reply at all does not end until it
// is cancelled; one cancelled while its core starts stops that core and restores the proxy
// settings once the start has ended. Main thread only.
class ConnectController : public QObject {
    Q_OBJECT

public:
    // How an attempt ended, and what the screen shows for it.
    enum class Outcome {
        connected,     // the core runs
        message,       // not connected: the text goes to the panel's message box
        networkError,  // not connected: the reply made no sense, the network-error alert
        notStarted,    // not connected: the core start failed and the runtime said why
    };
    Q_ENUM(Outcome)

    explicit ConnectController(std::shared_ptr<ConnectSteps> steps, QObject* parent = nullptr);
    ~ConnectController() override;

    // A new attempt with the server at UserInfo's selectindex; an attempt still under way is
    // dropped first.
    void connectChosenServer();
    // Drops the attempt under way: its reply, should it still come, connects nothing.
    void cancelAttempt();
    // The stop: when a core started here runs, a mode switch under way ends, the core is
    // stopped and the proxy settings are restored, in that order on the runtime's queue; from
    // now on nothing counts as running. An attempt under way is left alone.
    void stop();

    // An attempt waits for its reply or for its core start.
    bool connecting() const { return request_.pending() || startingAttempt_ == attempt_; }
    // A core started here runs (MenuController.v2rayCodeRunning).
    bool running() const;
    // The number of the newest attempt; a reply to any other is ignored.
    quint64 attempt() const { return attempt_; }

signals:
    // `message` is the text for Outcome::message, empty otherwise.
    void finished(ConnectController::Outcome outcome, const QString& message);

private:
    void handleReply(quint64 attempt, const BackendReply& value);
    void connectWith(const QString& type, const QString& ip, qint64 port, const QString& security,
                     const QString& passwd);
    void startAfterBackup(quint64 attempt, const SystemProxyResult& backedUp);
    void coreStartEnded(quint64 attempt, bool started);
    void end(Outcome outcome, const QString& message = QString());

    std::shared_ptr<ConnectSteps> steps_;
    quint64 attempt_ = 0;
    BackendRequestHandle request_;
    // The attempt whose proxy backup and core start are under way.
    std::optional<quint64> startingAttempt_;
};
