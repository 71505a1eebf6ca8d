#pragma once

#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/RuntimeWorker.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

class MenuController;

namespace testsupport {

// Waits until what `menu` set going (a connect, a mode switch, a stop) has ended, and what
// waited for it; false when it is still under way at `bound`.
bool waitUntilSettled(MenuController& menu, std::chrono::milliseconds bound = std::chrono::seconds(60));

// Starts the core with the current profile through `menu`, as the tray's "Turn v2ray-core On"
// does, and waits for the outcome; none when the start has not ended at `bound`.
std::optional<bool> startCoreAndWait(MenuController& menu, std::chrono::milliseconds bound = std::chrono::seconds(60));

// A helper run (a core start, a proxy tool run) that holds the thread it runs on until the test
// lets it go, or `bound` passes, so that a run that holds the main thread ends the test instead
// of hanging it.
class HeldStep {
public:
    explicit HeldStep(std::chrono::seconds bound = std::chrono::seconds(10)) : bound_(bound) {}
    void hold() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, bound_, [this] { return released_; })) heldTooLong_ = true;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool reached() {
        const std::lock_guard lock(mutex_);
        return reached_;
    }
    bool heldTooLong() {
        const std::lock_guard lock(mutex_);
        return heldTooLong_;
    }

private:
    const std::chrono::seconds bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
    bool heldTooLong_ = false;
};

// Runtime services that record every call in order instead of touching the machine. The
// port check answers `portsFree`. A connect calls them on the runtime's worker thread: read
// `calls` once the connect has ended, or recorded() while it runs.
class RecordingServices : public RuntimeServices {
public:
    QStringList calls;
    bool portsFree = true;
    // What the port check says when the ports are not free.
    QString portsBusy;
    // Runs in startCore after the call is recorded, on the thread that starts the core.
    std::function<void()> duringStartCore;
    // Runs in every call after it is recorded, with the call as recorded, on the calling thread.
    std::function<void(const QString& call)> duringCall;
    // The modes whose switch the proxy tool refuses, with the reason it gives (its last line).
    std::map<SystemProxyMode, QString> refusals;
    // Whether the PAC file is there, or can be written, when a switch to pac asks for it.
    bool pacFileWritable = true;

    QStringList recorded() const {
        const std::lock_guard lock(mutex_);
        return calls;
    }
    // The calls made on another thread than the runtime's worker.
    QStringList offWorker() const {
        const std::lock_guard lock(mutex_);
        return offWorker_;
    }

    void ensureGandryOwnership() override { called(QStringLiteral("ensureGandryOwnership")); }
    void writeLaunchAgentPlist() override { called(QStringLiteral("writeLaunchAgentPlist")); }
    bool verifyLocalPorts(QString* why) override {
        called(QStringLiteral("verifyLocalPorts"));
        if (!portsFree && why) *why = portsBusy;
        return portsFree;
    }
    V2rayLaunch::CoreStartResult startCore() override {
        called(QStringLiteral("startCore"));
        if (duringStartCore) duringStartCore();
        return {};
    }
    void stopCore() override { called(QStringLiteral("stopCore")); }
    SystemProxyResult setSystemProxy(SystemProxyMode mode, const QString& httpPort, const QString& sockPort) override {
        called(QStringLiteral("proxy %1 [%2] [%3]").arg(systemProxyModeName(mode), httpPort, sockPort));
        return refusalOf(mode);
    }
    bool generatePacFile(bool rewrite) override {
        called(rewrite ? QStringLiteral("generatePacFile rewrite") : QStringLiteral("generatePacFile"));
        return true;
    }
    // Not recorded: asked before every switch to pac, it is the answer that counts.
    bool pacFileReady(QString* why) override {
        if (!pacFileWritable && why)
            *why = QStringLiteral("the PAC file could not be written: ") + V2rayLaunch::PACFilePath();
        return pacFileWritable;
    }
    SystemProxyResult refreshDesktopPac() override {
        called(QStringLiteral("refreshDesktopPac"));
        return refusalOf(SystemProxyMode::pac);
    }
    void restartPacServer() override { called(QStringLiteral("restartPacServer")); }
    void openCoreLog() override { called(QStringLiteral("openCoreLog")); }

    // Adds `call` to the record, as a call would.
    void record(const QString& call) {
        const std::lock_guard lock(mutex_);
        calls << call;
        if (!RuntimeWorker::onWorker()) offWorker_ << call;
    }

private:
    SystemProxyResult refusalOf(SystemProxyMode mode) const {
        const std::lock_guard lock(mutex_);
        const auto refused = refusals.find(mode);
        if (refused == refusals.end()) return {};
        return {false, refused->second};
    }
    void called(const QString& call) {
        record(call);
        if (duringCall) duringCall(call);
    }

    mutable std::mutex mutex_;
    QStringList offWorker_;
};

// A vmess share link to 127.0.0.1:`port` with user `id`, shown as `remark`.
QString vmessLink(const QString& remark, quint16 port,
                  const QString& id = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811"));

// Starts the built Quorrin in `app` on the current HOME and XDG folders, offscreen, with the
// desktop's proxy settings in a file store inside `home`, its output into `log`. True once
// the program runs.
bool startQuorrin(QProcess& app, const QString& home, const QString& log);

}  // namespace testsupport
