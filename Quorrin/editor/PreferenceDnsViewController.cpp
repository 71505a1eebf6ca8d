#include "Quorrin/editor/PreferenceDnsViewController.h"

#include "ui_PreferenceDns.h"

#include "Quorrin/builder/FormatScript.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/SharedV2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QUrl>

#include <nlohmann/json.hpp>

PreferenceDnsViewController::PreferenceDnsViewController(QWidget* parent)
    : PreferencePane(QStringLiteral("Dns"), QIcon::fromTheme(QStringLiteral("network-server")), parent),
      ui_(std::make_unique<Ui::PreferenceDns>()) {
    ui_->setupUi(this);
    takeLayoutSize();
    connect(ui_->saveBtn, &QPushButton::clicked, this, &PreferenceDnsViewController::save);
    connect(ui_->helpBtn, &QPushButton::clicked, this, &PreferenceDnsViewController::goHelp);
    connect(ui_->viewConfigBtn, &QPushButton::clicked, this, &PreferenceDnsViewController::goViewConfig);
    viewDidLoad();
}

PreferenceDnsViewController::~PreferenceDnsViewController() = default;

void PreferenceDnsViewController::viewDidLoad() {
    ui_->tips->setText(QString());
    ui_->dnsJson->setPlainText(
        UserDefaults::standard().string(keyText(SettingsKey::v2rayDnsJson)).value_or(QStringLiteral("{}")));
    ui_->saveBtn->setChecked(true);
}

void PreferenceDnsViewController::save() {
    ui_->saveBtn->setChecked(true);
    // The script receives the text as an argument; it never becomes part of its source.
    QString result = FormatScript::jsonBeautyFormat(ui_->dnsJson->toPlainText());
    if (!result.startsWith(QStringLiteral("error:"))) {
        // The core reads "dns" as an object; anything else would be dropped from every
        // profile at the next build, silently.
        const nlohmann::json parsed = nlohmann::json::parse(result.toStdString(), nullptr, false);
        if (!parsed.is_object()) result = QStringLiteral("error: dns must be a JSON object");
    }
    if (result.startsWith(QStringLiteral("error:"))) {
        showForTwoSeconds(ui_->tips, result);
        return;
    }
    UserDefaults::standard().setString(keyText(SettingsKey::v2rayDnsJson), result);
    sharedV2rayConfig().dnsJson = result;
    editorRuntime().regenerateAllConfig();
    ui_->dnsJson->setPlainText(result);
    showForTwoSeconds(ui_->tips, QStringLiteral("save success"));
}

void PreferenceDnsViewController::goHelp() {
    UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/dns.html")));
}

void PreferenceDnsViewController::goViewConfig() {
    // The file itself: the local server never hands out config.json, which holds the
    // server's credentials.
    UrlOpener::open(QUrl::fromLocalFile(V2rayLaunch::coreConfigPath()));
}
