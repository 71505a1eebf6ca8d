#pragma once

#include "platform/UniqueFd.h"

#include <QObject>

#include <sys/types.h>

class QSocketNotifier;

// Tells when the supervisor that quorrin-agent runs for the core ends. The supervisor is
// not our child: it is watched through a process descriptor (pidfd), which the event loop
// finds readable once the process has ended, however it ended. When the supervisor goes,
// its sentinel takes the core with it. Main thread only.
class CoreAgentWatch : public QObject {
    Q_OBJECT

public:
    explicit CoreAgentWatch(QObject* parent = nullptr);
    ~CoreAgentWatch() override;

    enum class Armed {
        watching,   // ended() follows the supervisor's end
        ended,      // it has ended already, or another holds the core's agent now
        unwatched,  // this system cannot watch it (no pidfd): nothing will be told
    };
    // Watches `supervisor`, the pid that held the core agent's lock when the core came up,
    // in the place of whatever was watched before.
    Armed watch(pid_t supervisor);
    // Watches nothing any more; ended() is not emitted for what was watched.
    void stop();
    bool watching() const { return notifier_ != nullptr; }

signals:
    // The watched supervisor has ended. Emitted once per watch.
    void ended();

private:
    void onReadable();

    UniqueFd pidfd_;
    // A child of the watch: one stopped from its own signal goes once that has returned.
    QSocketNotifier* notifier_ = nullptr;
};
