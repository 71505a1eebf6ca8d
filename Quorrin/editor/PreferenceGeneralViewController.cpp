/*
 * Connects the general preferences to the stored settings, the login entry, the update check and
 * the feedback page. The constructor loads the layout, connects the controls and then fills the
 * boxes from the settings. From then on a click on a box goes to its setter, which stores the new
 * state at once, so there is no save step. Start at login differs: the entry that Autostart
 * reports decides, and both the setting and the box follow it.
 */
#include "Quorrin/editor/PreferenceGeneralViewController.h"

#include "ui_PreferenceGeneral.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/Autostart.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QUrl>

#ifndef QUORRIN_FEEDBACK_URL
// Must be a quoted literal, since feedbackLink() passes it to QStringLiteral.
#define QUORRIN_FEEDBACK_URL ""
#endif

namespace {

// A partly checked box counts as off here, whereas the advanced pane counts it as on.
bool isOn(const QCheckBox* box) { return box->checkState() == Qt::Checked; }

}  // namespace

PreferenceGeneralViewController::PreferenceGeneralViewController(QWidget* parent)
    : PreferencePane(QStringLiteral("General"), QIcon::fromTheme(QStringLiteral("preferences-desktop")), parent),
      ui_(std::make_unique<Ui::PreferenceGeneral>()) {
    ui_->setupUi(this);
    takeLayoutSize();
    // `clicked` comes from the user only, so filling the boxes below changes nothing.
    connect(ui_->autoLaunch, &QCheckBox::clicked, this, [this] { SetAutoLogin(ui_->autoLaunch); });
    connect(ui_->autoCheckVersion, &QCheckBox::clicked, this, [this] { SetAutoCheckVersion(ui_->autoCheckVersion); });
    connect(ui_->autoUpdateServers, &QCheckBox::clicked, this, [this] { SetAutoUpdateServers(ui_->autoUpdateServers); });
    connect(ui_->autoSelectFastestServer, &QCheckBox::clicked, this,
            [this] { SetAutoSelectFastestServer(ui_->autoSelectFastestServer); });
    connect(ui_->checkVersionBtn, &QPushButton::clicked, this, &PreferenceGeneralViewController::checkVersion);
    connect(ui_->feedbackBtn, &QPushButton::clicked, this, &PreferenceGeneralViewController::goFeedback);
    // A build without a feedback page offers no button that does nothing.
    ui_->feedbackBtn->setEnabled(!feedbackLink().isEmpty());
    viewDidLoad();
}

PreferenceGeneralViewController::~PreferenceGeneralViewController() = default;

QString PreferenceGeneralViewController::feedbackLink() { return QStringLiteral(QUORRIN_FEEDBACK_URL); }

// Boxes are only ever ticked here; a setting that is off leaves its box as the layout made it.
void PreferenceGeneralViewController::viewDidLoad() {
    UserDefaults& defaults = UserDefaults::standard();
    // Start-up stores false under "autoLaunch" while an entry written earlier still starts us
    // at login, so the box shows the entry, and the setting is brought in line with it.
    const bool launches = Autostart::isEnabled();
    if (launches) ui_->autoLaunch->setChecked(true);
    // Works in both directions: a stored true with no login entry becomes false, and a stored
    // false with an entry becomes true. Nothing is written when the two agree.
    if (defaults.boolean(keyText(SettingsKey::autoLaunch)) != launches) {
        defaults.setBool(keyText(SettingsKey::autoLaunch), launches);
    }
    if (defaults.boolean(keyText(SettingsKey::autoCheckVersion))) ui_->autoCheckVersion->setChecked(true);
    if (defaults.boolean(keyText(SettingsKey::autoUpdateServers))) ui_->autoUpdateServers->setChecked(true);
    if (defaults.boolean(keyText(SettingsKey::autoSelectFastestServer))) ui_->autoSelectFastestServer->setChecked(true);
}

// Qt has already toggled the box when `clicked` arrives, so its state is the user's wish. If the
// user ticks it and the entry cannot be written, isEnabled() still gives false: the failure is
// logged, false is stored and the tick is taken back. The final setChecked() emits no `clicked`,
// so the setter is not entered again.
void PreferenceGeneralViewController::SetAutoLogin(QCheckBox* sender) {
    const bool wanted = isOn(sender);
    if (!Autostart::setEnabled(wanted)) {
        nslog(QStringLiteral("the login item could not be ") + (wanted ? QStringLiteral("written") : QStringLiteral("removed")));
    }
    // The setting and the box tell what will happen at the next login, not what was asked.
    const bool launches = Autostart::isEnabled();
    UserDefaults::standard().setBool(keyText(SettingsKey::autoLaunch), launches);
    sender->setChecked(launches);
}

void PreferenceGeneralViewController::SetAutoCheckVersion(QCheckBox* sender) {
    UserDefaults::standard().setBool(keyText(SettingsKey::autoCheckVersion), isOn(sender));
}

void PreferenceGeneralViewController::SetAutoUpdateServers(QCheckBox* sender) {
    UserDefaults::standard().setBool(keyText(SettingsKey::autoUpdateServers), isOn(sender));
}

void PreferenceGeneralViewController::SetAutoSelectFastestServer(QCheckBox* sender) {
    UserDefaults::standard().setBool(keyText(SettingsKey::autoSelectFastestServer), isOn(sender));
}

// The hook is looked up at each click, so one installed after the pane was built is still used.
void PreferenceGeneralViewController::checkVersion() { editorRuntime().checkForUpdates(); }

void PreferenceGeneralViewController::goFeedback() {
    const QUrl url(feedbackLink(), QUrl::StrictMode);
    // A text without a scheme, such as "example.org/help", can parse as a valid relative URL, so
    // validity alone is not enough to open it.
    if (url.isValid() && !url.scheme().isEmpty()) UrlOpener::open(url);
}
