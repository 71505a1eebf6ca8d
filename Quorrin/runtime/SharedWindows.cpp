/*
 * Keeps a table of callbacks through which the runtime opens windows without knowing their
 * classes. The setters fill the single static table, and the action functions look their entry up
 * on each call, so a hook installed later takes effect at the next call. A missing entry ends in a
 * log line, except that reopenPanel first falls back to showPanel.
 */
#include "Quorrin/runtime/SharedWindows.h"

#include "platform/Log.h"

#include <utility>

namespace SharedWindows {
namespace {

struct Hooks {
    Panel panel;
    std::function<void()> panelReopen;
    ConfigWindow config;
    QrcodeWindow qrcode;
    PreferencesWindow preferences;
    std::function<void()> updateChecker;
    std::function<void()> pingSweep;
    std::function<void(const QString&)> quitMessage;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

void notThere(const char* what) { nslog(QStringLiteral("%1 is not there yet").arg(QLatin1String(what))); }

}  // namespace

// Replaces both panel hooks at once: a Panel with only `show` filled clears an earlier
// showMessageBox. The reopen hook is separate and stays.
void setPanel(Panel panel) { hooks().panel = std::move(panel); }
void setPanelReopen(std::function<void()> reopen) { hooks().panelReopen = std::move(reopen); }
void setConfigWindow(ConfigWindow window) { hooks().config = std::move(window); }
void setQrcodeWindow(QrcodeWindow window) { hooks().qrcode = std::move(window); }
void setPreferencesWindow(PreferencesWindow window) { hooks().preferences = std::move(window); }
void setUpdateChecker(std::function<void()> check) { hooks().updateChecker = std::move(check); }
void setPingSweep(std::function<void()> sweep) { hooks().pingSweep = std::move(sweep); }
void setQuitMessage(std::function<void(const QString&)> show) { hooks().quitMessage = std::move(show); }
void resetForTesting() { hooks() = Hooks{}; }

// Each call copies its hook first: a hook may install other hooks while it runs.
void showPanel() {
    // Without the copy, a hook that replaced itself through its setter would destroy the function
    // object it is running in.
    if (const auto show = hooks().panel.show) return show();
    notThere("the account panel");
}

void reopenPanel() {
    if (const auto reopen = hooks().panelReopen) return reopen();
    showPanel();
}

void showPanelMessageBox(const QString& message) {
    if (const auto box = hooks().panel.showMessageBox) return box(message);
    // The message is one of the core start's fixed failure texts or the proxy tool's reason,
    // never a secret.
    nslog(QStringLiteral("the account panel is not there yet to show: ") + message);
}

void showQuitMessage(const QString& message) {
    // Logged before the hook is looked up, so the text is on record even when nothing can show it.
    nslog(QStringLiteral("at quit: ") + message);
    if (const auto show = hooks().quitMessage) show(message);
}

void showConfigWindow() {
    if (const auto show = hooks().config.show) return show();
    notThere("the configuration window");
}

void showShareQrcode(const QString& uri) {
    if (const auto show = hooks().qrcode.showShareUri) return show(uri);
    notThere("the QR code window");
}

void showPreferencePane(const QString& identifier, const QString& title) {
    if (const auto show = hooks().preferences.showPane) return show(identifier, title);
    notThere("the preferences window");
}

bool checkForUpdates() {
    // True says only that a hook was there and has been called; the outcome of the check isn't
    // reported.
    if (const auto check = hooks().updateChecker) {
        check();
        return true;
    }
    notThere("the update check");
    return false;
}

void startPingSweep() {
    if (const auto sweep = hooks().pingSweep) return sweep();
    notThere("the ping sweep");
}

}  // namespace SharedWindows
