#pragma once

#include <QString>

#include <functional>

// The windows and process-wide objects that the menu's actions and the runtime open: the
// account panel, the configuration window, the QR window, the preferences window, the
// software updater and the ping sweep. Each is built in a library of its own; it plugs in
// here at start-up by installing its hooks, and until it has, its action does nothing but
// say in the log that it is not there.
namespace SharedWindows {

// The identifier of the advanced preferences pane, the only pane of the preferences window.
inline const QString kAdvancePaneIdentifier = QStringLiteral("advanceTab");

struct Panel {
    // Makes the panel when there is none yet, shows it centred, raises and activates it.
    std::function<void()> show;
    // Shows a message in the panel's message overlay (the core start's failures, a desktop
    // left on a stopped or refused proxy), above whatever screen is shown; a panel that is
    // not on screen comes up with it.
    std::function<void(const QString&)> showMessageBox;
};

// Its table of profiles is reloaded through V2rayServer's table hook, which the window
// installs itself (V2rayServer::setConfigTableReloadHook).
struct ConfigWindow {
    // Makes the configuration window on first use, shows, raises and activates it.
    std::function<void()> show;
};

struct QrcodeWindow {
    // Closes the QR window on screen, makes a new one, shows it centred with `uri`.
    std::function<void(const QString& uri)> showShareUri;
};

struct PreferencesWindow {
    // Shows the pane `identifier`; a non-empty `title` becomes the window title.
    std::function<void(const QString& identifier, const QString& title)> showPane;
};

// Each setter replaces what was installed; an empty hook is "not there".
void setPanel(Panel panel);
// What another start of the program does to the panel: show it as Panel::show does, and let
// a loading screen whose sign-in failed sign in again. Until set, Panel::show is used.
void setPanelReopen(std::function<void()> reopen);
void setConfigWindow(ConfigWindow window);
void setQrcodeWindow(QrcodeWindow window);
void setPreferencesWindow(PreferencesWindow window);
void setUpdateChecker(std::function<void()> check);
void setPingSweep(std::function<void()> sweep);
// What tells the user something at quit, before the program ends: it must return by itself
// within a bound, whether or not the user answers.
void setQuitMessage(std::function<void(const QString&)> show);
// Forgets every hook. For tests.
void resetForTesting();

void showPanel();
void reopenPanel();
void showPanelMessageBox(const QString& message);
void showConfigWindow();
void showShareQrcode(const QString& uri);
void showPreferencePane(const QString& identifier, const QString& title);
// False when no update check is installed.
bool checkForUpdates();
void startPingSweep();
// Logs `message` and shows it through the quit message hook, when one is installed.
void showQuitMessage(const QString& message);

}  // namespace SharedWindows
