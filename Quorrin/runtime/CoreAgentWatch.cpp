#include "Quorrin/runtime/CoreAgentWatch.h"

#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/AgentFiles.h"
#include "platform/Log.h"

#include <QSocketNotifier>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CoreAgentWatch::CoreAgentWatch(QObject* parent) : QObject(parent) {}

CoreAgentWatch::~CoreAgentWatch() { stop(); }

CoreAgentWatch::Armed CoreAgentWatch::watch(pid_t supervisor) {
    stop();
    if (supervisor <= 0) return Armed::unwatched;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, supervisor, 0));
    if (fd < 0) {
        if (errno == ESRCH) return Armed::ended;
        nslog(QStringLiteral("quorrin-agent's supervisor cannot be watched: %1")
                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return Armed::unwatched;
    }
    pidfd_.reset(fd);
    // The descriptor names one process for good; the pid it was opened by may have been
    // taken by another since the core came up. The agent's lock tells: its holder is the
    // supervisor of the core that runs now.
    if (AgentFiles::runningSupervisor(V2rayLaunch::kAgentLabel) != supervisor) {
        pidfd_.reset();
        return Armed::ended;
    }
    notifier_ = new QSocketNotifier(pidfd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CoreAgentWatch::onReadable);
    return Armed::watching;
}

void CoreAgentWatch::stop() {
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    pidfd_.reset();
}

void CoreAgentWatch::onReadable() {
    stop();
    emit ended();
}
