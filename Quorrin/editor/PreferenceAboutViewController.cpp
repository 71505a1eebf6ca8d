/*
 * Shows the application's version and, when one is stored, the core's version, both filled in once
 * while the pane is built.
 */
#include "Quorrin/editor/PreferenceAboutViewController.h"

#include "ui_PreferenceAbout.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "platform/UserDefaults.h"

const QString& appVersionText() {
    static const QString version = currentAppVersion();
    return version;
}

PreferenceAboutViewController::PreferenceAboutViewController(QWidget* parent)
    : PreferencePane(QStringLiteral("About"), QIcon::fromTheme(QStringLiteral("help-about")), parent),
      ui_(std::make_unique<Ui::PreferenceAbout>()) {
    ui_->setupUi(this);
    takeLayoutSize();
    viewDidLoad();
}

// Defined here because the unique_ptr needs the complete Ui type, which the header only declares.
PreferenceAboutViewController::~PreferenceAboutViewController() = default;

void PreferenceAboutViewController::viewDidLoad() {
    ui_->VersionLabel->setText(QStringLiteral("Version ") + appVersionText());
    const std::optional<QString> core = UserDefaults::standard().string(keyText(SettingsKey::v2rayCoreVersion));
    // With no stored core version the label keeps the text its layout gave it.
    if (!core) return;
    ui_->V2rayCoreVersion->setText(QStringLiteral("based on v2ray-core ") + *core);
}
