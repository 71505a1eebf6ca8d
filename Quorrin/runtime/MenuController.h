#pragma once

#include "Quorrin/profiles/V2rayItem.h"
#include "Quorrin/runtime/CoreAgentWatch.h"
#include "Quorrin/runtime/SystemProxy.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One entry of the server submenu, as the tray menu shows it.
struct ServerMenuEntry {
    QString title;
    QString name;  // the profile's name; "" for the "no available servers." entry
    bool checked = false;
    bool enabled = true;
    bool operator==(const ServerMenuEntry&) const = default;
};

// The hub of the tray application: the core start with the current profile, the run
// modes, the server submenu, link import and the menu's actions. It decides; the tray's
// QMenu only mirrors its state (the mode ticks and the server entries) and forwards clicks.
// Everything runs on the main thread, but for the blocking steps of every core start and
// mode switch (the helper programs, config.json's write and the wait for the core) and the
// helper runs of the start-up, which run on the runtime's worker thread.
//
// The runtime operations that the windows call are public: startCoreWithCurrentServer,
// applyRunMode, rebuildServerMenu, stopCore, v2rayCoreRunning. Runtime work that touches the
// machine goes through RuntimeServices::current().
class RuntimeServices;

class MenuController : public QObject {
    Q_OBJECT

public:
    explicit MenuController(QObject* parent = nullptr);
    ~MenuController() override;

    // The one controller of the process (sharedMenuController); null before one exists.
    static MenuController* shared();

    // Shows the account panel, as the application does at start.
    void awakeFromNib();

    // Writes the agent file, checks the ports, writes config.json for the current profile,
    // starts the core and applies the stored run mode: a connect (below). `done` hears false
    // (and the panel's message box the reason) when the ports clash, when there is no
    // current profile or it is invalid, when the core does not come up, or when the proxy
    // tool refuses to point the desktop at it in global or pac (the core is then stopped).
    void startCoreWithCurrentServer(std::function<void(bool started)> done = {});
    // A connect: the steps that run helper programs run on the runtime's worker thread, so
    // the windows and the tray answer meanwhile. `done` gets the outcome on the main thread.
    // Asked for while a connect is under way, it begins once that one ended.
    void connectWithCurrentServer(std::function<void(bool started)> done);
    // Whether a connect is under way (a core start, a server switch or a mode switch).
    bool connecting() const { return connecting_; }
    // Runs `step` with the runtime services on the worker thread, then `then` on the main
    // thread; after the connect under way, if any.
    void runOffMainThread(std::function<void(RuntimeServices&)> step, std::function<void()> then);
    // For the quit: the connect under way (or the start-up's step) goes no further and what
    // waits for it is dropped (and told so); the step it runs is waited for, at most
    // quitBoundMs(), so the quit's own steps come after it. False when it still runs then:
    // nothing more can run on the worker before the program ends.
    bool abandonConnect();
    // The account panel's stop (its Stop, the log-out, the server list's restart): a connect
    // or mode switch under way goes no further and what waits for it is dropped, as at a
    // quit; then, on the worker after the step it was running, the core is stopped and the
    // desktop given back. The user is told when the proxy tool could not give it back;
    // `done` hears the outcome on the main thread. Asked for during the start-up, it follows it.
    void stopAndRestore(std::function<void(const SystemProxyResult& restored)> done = {});
    // The core started again with the current profile when it runs, once what is under way
    // has ended (the regeneration after a saved preference or profile). Asked for again while
    // one waits, it is that one.
    void restartCoreIfRunning();
    // The local PAC and file server again on the stored PAC port, as a step of the runtime's
    // queue: after what was asked for before it, and only when the core runs then.
    void restartPacServer();
    // Writes the PAC file anew (here, at once: false when nothing was written) and then, as a
    // step of the runtime's queue, gives a desktop in pac mode the new script's address;
    // the user is told when the proxy tool refuses.
    bool generatePacFile();
    // While the start-up's steps run from the event loop, actions on the core wait for them,
    // as they wait for a connect: the last step stops any core left from before, and would
    // stop one started meanwhile under a proxy already switched to it.
    void holdActionsForStartUp() { startingUp_ = true; }
    void startUpEnded();
    // A start-up step with a helper run: with `async`, `work` runs on the worker thread as a
    // connect's steps do and `then` here once it has ended, unless a quit abandoned it
    // meanwhile; without, both at once here. Not held back by the start-up itself.
    void runStartUpStep(bool async, std::function<void(RuntimeServices&)> work, std::function<void()> then);
    // stopCore as such a step: the start-up's stop of a core left from an earlier run.
    void stopCoreForStartUp(bool async, std::function<void()> then);
    // Stores `mode` under "runMode" and ticks it; with a valid current profile it then
    // checks the ports as a connect does, writes config.json for it, starts the core and,
    // once the core accepts, switches the system proxy, the helper runs on the worker thread
    // as a connect's; `done` hears false when the ports clash or one is taken, when the core
    // did not come up or the tool refused the switch to global or pac (the core is then
    // stopped and the desktop given back). Without one the core is not started (it would run a stale
    // config.json, or none), a toast says to choose a server, and only manual goes on to the
    // proxy tool, which gives the user's own settings back; the other modes would point the
    // desktop at the core. Asked for during a connect, it runs once that one ended.
    void applyRunMode(SystemProxyMode mode, std::function<void(bool applied)> done = {});
    // The settings screen's switch: once what is under way has ended, `mode` is applied as
    // applyRunMode does when the core runs then (the panel's connection or the tray's), else
    // only stored and ticked, for the next start to apply. A switch that fails meanwhile has
    // stopped the core: the choice must not start it again.
    void applyRunModeIfRunning(SystemProxyMode mode);
    // Ticks the mode stored under "runMode" (the one the next core start applies; manual
    // when none is stored) and nothing else: the menu shows the mode from the start.
    void tickStoredRunMode();
    // The server submenu again from the profile list and the current name.
    void rebuildServerMenu();

    // The core stop that keeps v2rayCoreRunning up to date.
    void stopCore();
    // True from a core start until the next stop.
    bool v2rayCoreRunning() const { return coreRunning_; }

    // A connect step's longest run: a core start's own bound and then some.
    static int connectStepBoundMs();
    // How long the quit waits for the step the worker runs: connectStepBoundMs() unless a test
    // sets another.
    static int quitBoundMs();
    static void setQuitBoundMsForTesting(std::optional<int> bound);

    // What the user is told, after the reason, when the core ended without being asked to and
    // the desktop's proxy settings, which pointed at it, were given back.
    static inline const QString kGivenBackText =
        QStringLiteral("The core has stopped and the desktop's proxy settings are your own again.");
    // The reason told when quorrin-agent's supervisor ended (killed, crashed) while the core ran.
    static inline const QString kAgentEndedText =
        QStringLiteral("quorrin-agent, which kept v2ray-core running, has ended.");

    // Set by the account panel while it has the core running.
    bool v2rayCodeRunning = false;
    // The mode last chosen from the menu: "", "global", "pac" or "manual".
    QString lastRunMode;
    bool closedByConfigWindow = false;

    // Menu actions.
    void start();
    void switchManualMode();
    void switchPacMode();
    void switchGlobalMode();
    void switchServer(const QString& profileName);
    // Imports the share links of a pasted text, in order. A long text is read a slice at a
    // time from the event loop (the first slice at once); a text pasted while another is
    // being read waits for it.
    void importShareLinks(const QString& text);
    // Whether pasted links are still waiting to be read.
    bool importingShareLinks() const { return !pastes_.empty(); }
    // Drops what is still waiting (the quit): the profiles already added stay.
    void stopImportingShareLinks();
    void ImportFromPasteboard();
    void scanQrcode();
    void generateQrcode();
    void copyExportCommand();
    void openConfig();
    void openLogs();
    void openPreferenceGeneral();
    void viewConfig();
    void goHelp();
    void checkForUpdate();
    void pingSpeed();
    void quitClicked();

    // What the menu mirrors.
    bool globalModeOn() const { return globalOn_; }
    bool pacModeOn() const { return pacOn_; }
    bool manualModeOn() const { return manualOn_; }
    const std::vector<ServerMenuEntry>& serverEntries() const { return entries_; }

    // The profile the core start, the run modes, the QR export and the regeneration work
    // on: the one stored under "v2rayCurrentServerName" when it loads (valid or not), else
    // the first valid listed profile read back by name. Never writes the name.
    static std::shared_ptr<V2rayItem> currentProfile();
    // A server entry's title: latency padded to a column, an ideographic space, the remark.
    static QString serverTitle(const QString& speed, const QString& remark);
    // The shell command that points command-line programs at the local HTTP proxy.
    static QString exportCommand();

    static inline const QString kHelpPageUrl = QStringLiteral("https://www.v2fly.org/");

signals:
    void runModeTicksChanged();
    // The server entries were built again.
    void serverMenuChanged();
    // Entries were added at the end of the server submenu from index `first` on; those
    // before it are as they were.
    void serverEntriesAppended(qsizetype first);
    // A connect has ended (after its steps, before what waited for it begins).
    void connectFinished(bool started);
    // The core stopped, or did not come up, other than by the panel's own Stop (a check or a
    // switch failed, its agent ended, the tray turned it off): nothing counts as running any
    // more, the panel's connection included.
    void coreEnded();

private:
    using Done = std::function<void(bool)>;
    // The steps of a connect, of a core start and of a mode switch, written once: with
    // `async` each blocking step runs on the worker thread and the rest continues here when
    // it has ended; without, all runs at once on this thread. A core that does not come up
    // is a failed start: the user is told the core's reason and the desktop's proxy is given
    // back rather than left on ports nothing listens on.
    // `wasRunning`: the core ran when the road began, so the desktop may point at it.
    void startWithCurrentServerSteps(bool async, bool wasRunning, Done done);
    void startCoreSteps(bool async, bool wasRunning, Done done);
    void applyRunModeSteps(SystemProxyMode mode, bool async, bool wasRunning, Done done);
    void step(bool async, std::function<void()> work, std::function<void()> then);
    // How a road that failed left the core: down already (the port check and a start that
    // did not come up stop it) or up (a switch the proxy tool refused, or one to pac without
    // its PAC file).
    enum class CoreLeft { down, up };
    // A road that failed: nothing counts as running, the core goes when it is up, the desktop
    // is given back, and the user hears `reason` and how the way back went, in one message.
    void failRoad(bool async, const QString& reason, bool wasRunning, CoreLeft core, Done done);
    // The one message of such a failure: the reason, then that the desktop is the user's
    // again (when it pointed at a running core) or that it could not be given back.
    static QString endedMessage(const QString& reason, bool pointedAtCore, const SystemProxyResult& restored);
    // The core came up kept by `supervisor`: its end from now on is the core's.
    void watchCoreAgent(pid_t supervisor);
    // Before a step of ours stops or restarts the core: the supervisor's end is then no news.
    void unwatchCoreAgent();
    // The watched supervisor ended while the core counted as running: a core that ended
    // without the user asking, once what is under way has had its say.
    void coreAgentEnded();
    // The user's stop, a step of the runtime's queue: nothing counts as running from now on;
    // on the worker the core stops and the desktop is given back, a failed way back is told,
    // `done` hears how it went and what waited runs.
    void stopAndRestoreStep(std::function<void(const SystemProxyResult&)> done);
    // Keeps `action` for when the connect under way has ended; false when none is. When a
    // stop or a quit drops it instead, `dropped` runs (the caller hears that nothing ran).
    bool deferWhileConnecting(std::function<void()> action, std::function<void()> dropped = {});
    // The connect under way goes no further (its remaining steps are dropped); what waits
    // for it is dropped too.
    void dropStepsUnderWay();
    // The end of a stop: what waited for it runs.
    void endStop();
    void beginConnect();
    void endConnect(bool started, const Done& done);
    void runWhatWaited();

    void tickRunMode(SystemProxyMode mode);
    void importPastedSlice();
    bool importPastedLink(const QString& link);
    void appendServerEntries();
    void refreshViewsAfterPaste();
    static ServerMenuEntry serverEntry(const V2rayItem& profile, const std::optional<QString>& currentName,
                                       bool single);

    // The pasted texts not yet read through, the first being read from pastePos_.
    std::deque<QString> pastes_;
    qsizetype pastePos_ = 0;
    bool pasteAdded_ = false;
    bool sliceAdded_ = false;       // the slice being read added a profile
    bool pasteSliced_ = false;      // the paste being read took more than one slice
    bool pasteRefreshDue_ = false;  // its links are read; the views' refresh comes next
    // The listed links (their LinkIdentity), as of the profile list's revision knownRevision_.
    QSet<QString> knownLinks_;
    quint64 knownRevision_ = 0;
    bool knownFresh_ = false;
    QTimer pasteTimer_;

    bool connecting_ = false;
    bool startingUp_ = false;
    // A restart after a save waits for what is under way.
    bool restartWaiting_ = false;
    // What waits for the connect under way, in order, and what to do instead when dropped.
    struct Waiting {
        std::function<void()> run;
        std::function<void()> dropped;
    };
    std::deque<Waiting> afterConnect_;
    // False once the steps under way are dropped (the quit, the controller's end).
    std::shared_ptr<std::atomic<bool>> stepsLive_ = std::make_shared<std::atomic<bool>>(true);

    bool coreRunning_ = false;
    // The desktop was last switched to the core (global or pac) and not given back since.
    bool desktopOnCore_ = false;
    CoreAgentWatch agentWatch_;
    // Counts unwatchCoreAgent(): a supervisor's end heard before a later road touched the
    // core is not that road's core.
    quint64 agentUnwatches_ = 0;
    // The quit found the worker's step still running after its bound and went on without it.
    bool workerGivenUp_ = false;
    bool globalOn_ = false;
    bool pacOn_ = false;
    bool manualOn_ = false;
    std::vector<ServerMenuEntry> entries_;
    // The profile list's revision and length that entries_ show; none before the first build.
    std::optional<quint64> entriesRevision_;
    std::size_t entriesListed_ = 0;
    // Set while the views are refreshed after a paste that the menu followed as it was read.
    bool menuFollowedPaste_ = false;
};

// The configuration of every valid profile built again with the present settings and
// stored; the core restarted with the current profile when it runs, once the last one is
// stored. A long list is built a slice at a time from the event loop (ConfigRegeneration).
// The preference panes call it after a save.
void regenerateAllConfig();
