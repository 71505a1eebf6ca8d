#include "Quorrin/editor/PreferenceAdvanceViewController.h"

#include "ui_PreferenceAdvance.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/PreferenceText.h"
#include "Quorrin/editor/SharedV2rayConfig.h"
#include "Quorrin/model/DecimalText.h"
#include "Quorrin/model/Settings.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacFile.h"
#include "platform/UserDefaults.h"

PreferenceAdvanceViewController::PreferenceAdvanceViewController(QWidget* parent)
    : PreferencePane(QStringLiteral("Advance"), QIcon::fromTheme(QStringLiteral("preferences-system")), parent),
      ui_(std::make_unique<Ui::PreferenceAdvance>()) {
    ui_->setupUi(this);
    takeLayoutSize();
    connect(ui_->saveBtn, &QPushButton::clicked, this, &PreferenceAdvanceViewController::saveSettings);
    viewDidLoad();
}

PreferenceAdvanceViewController::~PreferenceAdvanceViewController() = default;

void PreferenceAdvanceViewController::viewDidLoad() {
    ui_->tips->setText(QString());
    UserDefaults& defaults = UserDefaults::standard();
    // Unstored fields show the defaults the core is started with.
    const QString level = settingText(SettingsKey::v2rayLogLevel);
    const int levelIndex = ui_->logLevel->findText(level, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (levelIndex >= 0) ui_->logLevel->setCurrentIndex(levelIndex);
    ui_->enableUdp->setChecked(defaults.boolean(keyText(SettingsKey::enableUdp)));
    ui_->enableMux->setChecked(defaults.boolean(keyText(SettingsKey::enableMux)));
    ui_->enableSniffing->setChecked(defaults.boolean(keyText(SettingsKey::enableSniffing)));
    ui_->sockPort->setText(settingText(SettingsKey::localSockPort));
    ui_->sockHost->setText(settingText(SettingsKey::localSockHost));
    ui_->httpPort->setText(settingText(SettingsKey::localHttpPort));
    ui_->httpHost->setText(settingText(SettingsKey::localHttpHost));
    ui_->pacPort->setText(settingText(SettingsKey::localPacPort));
    // Not a number, or none that fits 32 bits: the default.
    const std::optional<std::int64_t> mux = settingInteger(SettingsKey::muxConcurrent);
    const bool fits = mux && *mux >= INT32_MIN && *mux <= INT32_MAX;
    ui_->muxConcurrent->setText(fits ? QString::number(*mux)
                                     : defaultText(SettingsKey::muxConcurrent).value_or(QString()));
}

void PreferenceAdvanceViewController::saveSettings() {
    const std::int64_t httpPortValue = leadingInteger(ui_->httpPort->text());
    const std::int64_t sockPortValue = leadingInteger(ui_->sockPort->text());
    const std::int64_t pacPortValue = leadingInteger(ui_->pacPort->text());
    const QString httpPort = QString::number(httpPortValue);
    const QString sockPort = QString::number(sockPortValue);
    const QString pacPort = QString::number(pacPortValue);
    const bool enableUdp = ui_->enableUdp->checkState() != Qt::Unchecked;
    const bool enableMux = ui_->enableMux->checkState() != Qt::Unchecked;
    const bool enableSniffing = ui_->enableSniffing->checkState() != Qt::Unchecked;
    const std::int64_t muxConcurrent = leadingInteger(ui_->muxConcurrent->text());

    if (httpPort == sockPort || httpPort == pacPort || sockPort == pacPort) {
        showForTwoSeconds(ui_->tips, QStringLiteral("the ports(http,https,socks) cannot be the same"));
        return;
    }
    // A port the core or the server can never listen on would only fail later, at the core
    // start, with nothing said here.
    for (std::int64_t port : {httpPortValue, sockPortValue, pacPortValue}) {
        if (port < 1 || port > 65535) {
            showForTwoSeconds(ui_->tips, QStringLiteral("the ports must be between 1 and 65535"));
            return;
        }
    }
    // Blanks around a host would make the core refuse its listen address.
    const QString httpHost = ui_->httpHost->text().trimmed();
    const QString sockHost = ui_->sockHost->text().trimmed();

    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool(keyText(SettingsKey::enableUdp), enableUdp);
    defaults.setBool(keyText(SettingsKey::enableMux), enableMux);
    defaults.setBool(keyText(SettingsKey::enableSniffing), enableSniffing);
    defaults.setString(keyText(SettingsKey::localHttpPort), httpPort);
    defaults.setString(keyText(SettingsKey::localHttpHost), httpHost);
    defaults.setString(keyText(SettingsKey::localSockPort), sockPort);
    defaults.setString(keyText(SettingsKey::localSockHost), sockHost);
    defaults.setString(keyText(SettingsKey::localPacPort), pacPort);
    defaults.setString(keyText(SettingsKey::muxConcurrent), QString::number(muxConcurrent));
    QString logLevel = QStringLiteral("info");
    if (ui_->logLevel->currentIndex() >= 0) {
        logLevel = ui_->logLevel->currentText();
        defaults.setString(keyText(SettingsKey::v2rayLogLevel), logLevel);
    }

    // The configuration window saves through this model: without the new values its next
    // save would bring the old ports, hosts and flags back.
    V2rayConfig& config = sharedV2rayConfig();
    config.httpPort = httpPort;
    config.socksPort = sockPort;
    config.httpHost = httpHost;
    config.socksHost = sockHost;
    config.enableUdp = enableUdp;
    config.enableMux = enableMux;
    config.enableSniffing = enableSniffing;
    config.mux = muxConcurrent;
    config.logLevel = logLevel;

    // The PAC address first: the regeneration restarts the core and applies the run mode,
    // which points the desktop at the PAC address, so it must already be the new one.
    V2rayLaunch::setCurrentPacPort(pacPort);
    const EditorRuntime& runtime = editorRuntime();
    // While the core runs, the PAC file (it holds the SOCKS port) and the PAC server move
    // with the restart that follows the rebuild, once the new ports were found free, and the
    // desktop is given the new address only then. Written now, the running server would hand
    // out a script that sends to a port where nothing of ours listens yet, or another
    // program does, and a desktop in pac would be moved to it at once.
    if (!runtime.isCoreRunning()) runtime.generatePacFile();
    runtime.regenerateAllConfig();

    showForTwoSeconds(ui_->tips, QStringLiteral("修改成功"));
}
