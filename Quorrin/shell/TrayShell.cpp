#include "Quorrin/shell/TrayShell.h"

#include "Quorrin/runtime/MenuController.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>

#include <limits>

// The images are compiled into this static library; register them before first use.
static void initResources() { Q_INIT_RESOURCE(quorrin); }

TrayShell::TrayShell(MenuController& controller, QObject* parent)
    : QObject(parent), controller_(controller), serverMenu_(QStringLiteral("Servers")) {
    initResources();
    icon_.setIcon(QIcon(QStringLiteral(":/images/tray.svg")));
    icon_.setToolTip(QStringLiteral("Quorrin"));
    menu_.setObjectName(QStringLiteral("statusMenu"));
    serverMenu_.setObjectName(QStringLiteral("serverMenu"));

    addAction(QStringLiteral("Turn v2ray-core On"), "toggleV2rayItem", &MenuController::start);
    menu_.addSeparator();
    pacMode_ = addAction(QStringLiteral("PAC Mode"), "pacMode", &MenuController::switchPacMode);
    globalMode_ = addAction(QStringLiteral("Global Mode"), "globalMode", &MenuController::switchGlobalMode);
    manualMode_ = addAction(QStringLiteral("Manual Mode"), "manualMode", &MenuController::switchManualMode);
    for (QAction* mode : {pacMode_, globalMode_, manualMode_}) mode->setCheckable(true);
    menu_.addSeparator();
    QAction* servers = menu_.addMenu(&serverMenu_);
    servers->setObjectName(QStringLiteral("serverItems"));
    addAction(QStringLiteral("Configure..."), "openConfigAction", &MenuController::openConfig);
    QAction* ping = addAction(QStringLiteral("Ping"), "pingAction", &MenuController::pingSpeed);
    ping->setData(1);  // the ping item's tag
    menu_.addSeparator();
    addAction(QStringLiteral("Import Server From Pasteboard"), "importFromPasteboardAction",
              &MenuController::ImportFromPasteboard);
    addAction(QStringLiteral("Scan QR Code From Screen"), "scanQrcodeAction", &MenuController::scanQrcode);
    addAction(QStringLiteral("Share QR Code"), "generateQrcodeAction", &MenuController::generateQrcode);
    addAction(QStringLiteral("Copy HTTP Proxy Shell Export Command"), "copyExportCommandAction",
              &MenuController::copyExportCommand);
    menu_.addSeparator();
    addAction(QStringLiteral("Preferences..."), "openPreferenceGeneralAction", &MenuController::openPreferenceGeneral);
    addAction(QStringLiteral("View config.json"), "viewConfigAction", &MenuController::viewConfig);
    addAction(QStringLiteral("View Logs"), "openLogsAction", &MenuController::openLogs);
    addAction(QStringLiteral("Check for Updates..."), "checkForUpdateAction", &MenuController::checkForUpdate);
    addAction(QStringLiteral("Help"), "goHelpAction", &MenuController::goHelp);
    menu_.addSeparator();
    // Queued: the quit steps run after the menu has closed, from the event loop's end.
    QAction* quit = menu_.addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    connect(quit, &QAction::triggered, &controller_, &MenuController::quitClicked, Qt::QueuedConnection);

    mirrorTimer_.setSingleShot(true);
    mirrorTimer_.setInterval(0);
    connect(&mirrorTimer_, &QTimer::timeout, this, [this] { mirrorPart(kItemsPerTurn); });
    // The submenu is opened from this menu: it is whole by then.
    connect(&menu_, &QMenu::aboutToShow, this, &TrayShell::finishMirroring);
    connect(&serverMenu_, &QMenu::aboutToShow, this, &TrayShell::finishMirroring);
    connect(&controller_, &MenuController::runModeTicksChanged, this, &TrayShell::mirrorRunModes);
    connect(&controller_, &MenuController::serverMenuChanged, this, [this] { mirrorServers(); });
    connect(&controller_, &MenuController::serverEntriesAppended, this, &TrayShell::mirrorServers);
    connect(&serverMenu_, &QMenu::triggered, this, &TrayShell::chooseServer);
    mirrorRunModes();
    mirrorServers();
    icon_.setContextMenu(&menu_);
    // A left click opens the same menu as the right one: the icon has no other action.
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !menu_.isVisible()) menu_.popup(QCursor::pos());
    });
}

QAction* TrayShell::addAction(const QString& title, const char* objectName, void (MenuController::*action)()) {
    QAction* item = menu_.addAction(title);
    item->setObjectName(QString::fromLatin1(objectName));
    connect(item, &QAction::triggered, &controller_, action);
    return item;
}

void TrayShell::mirrorRunModes() {
    pacMode_->setChecked(controller_.pacModeOn());
    globalMode_->setChecked(controller_.globalModeOn());
    manualMode_->setChecked(controller_.manualModeOn());
}

// The items are updated in place and only the difference in number is added or removed:
// clearing the menu and adding every item again costs time in the square of the number of
// servers (each add and each removal looks through the menu's whole list). After entries
// were appended only the new ones are looked at. A long list is mirrored a part per turn of
// the event loop, so that the program answers meanwhile; whoever reads or opens the
// submenu before the last part gets it whole.
void TrayShell::mirrorServers(qsizetype first) {
    if (mirrorAt_ < 0 || first < mirrorAt_) mirrorAt_ = first;
    mirrorPart(kItemsPerTurn);
}

void TrayShell::finishMirroring() {
    if (mirrorAt_ >= 0) mirrorPart(std::numeric_limits<qsizetype>::max());
}

void TrayShell::mirrorPart(qsizetype budget) {
    if (mirrorAt_ < 0) return;
    const std::vector<ServerMenuEntry>& entries = controller_.serverEntries();
    QList<QAction*> items = serverMenu_.actions();
    const qsizetype wanted = static_cast<qsizetype>(entries.size());
    // Removed from the end, where the list's search finds them first.
    for (qsizetype i = items.size() - 1; i >= wanted && budget > 0; --i, --budget) {
        delete items[i];
        items.removeLast();
    }
    qsizetype i = std::min(mirrorAt_, items.size());
    if (items.size() <= wanted) {
        for (; i < wanted && budget > 0; ++i, --budget) {
            const ServerMenuEntry& entry = entries[static_cast<std::size_t>(i)];
            QAction* item = i < items.size() ? items[i] : addServerItem();
            if (item->text() != entry.title) item->setText(entry.title);
            item->setEnabled(entry.enabled);
            const bool named = !entry.name.isEmpty();
            item->setCheckable(named);
            item->setChecked(named && entry.checked);
            // The entry carries the profile's name; the controller reads the profile back when chosen.
            if (item->data().toString() != entry.name) item->setData(named ? QVariant(entry.name) : QVariant());
        }
    }
    mirrorAt_ = i;
    if (items.size() == wanted && i >= wanted) {
        mirrorAt_ = -1;
        mirrorTimer_.stop();
    } else {
        mirrorTimer_.start();
    }
}

QAction* TrayShell::addServerItem() { return serverMenu_.addAction(QString()); }

// One connection for every server item (a long list would hold one per item otherwise).
void TrayShell::chooseServer(QAction* item) {
    // The name the item carries now: the menu may be rebuilt before the choice runs.
    const QString name = item->data().toString();
    if (name.isEmpty()) return;
    // Queued: choosing restarts the core and rebuilds this very menu.
    QMetaObject::invokeMethod(
        &controller_, [this, name] { controller_.switchServer(name); }, Qt::QueuedConnection);
}

void TrayShell::show() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
}
