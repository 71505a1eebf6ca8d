#include "Quorrin/editor/ConfigWindowController.h"

#include "ui_ConfigWindow.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/ProfileTableView.h"
#include "Quorrin/editor/SharedV2rayConfig.h"
#include "Quorrin/model/HttpClient.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/model/V2rayOutbound.h"
#include "Quorrin/model/V2rayTransportSettings.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubSync.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string ss(const QString& text) { return text.toStdString(); }

// A text field's integer value: the leading decimal number, 0 when there is none.
std::int64_t integerValue(const QString& text) {
    static const QRegularExpression leading(QStringLiteral(R"(^\s*([+-]?\d+))"));
    const QRegularExpressionMatch m = leading.match(text);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const qlonglong value = m.captured(1).toLongLong(&ok);
    return ok ? value : 0;
}

// Spaces and tabs only: a line break inside the field is part of what was pasted.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

void setItems(QComboBox* box, const std::vector<std::string>& items) {
    box->clear();
    for (const std::string& item : items) box->addItem(qs(item));
}

// Selects the item titled exactly `title`; none (index −1) when there is no such item.
void selectTitle(QComboBox* box, const QString& title) {
    box->setCurrentIndex(box->findText(title, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

bool hasSelection(const QComboBox* box) { return box->currentIndex() >= 0; }

const QString kImportSourceUrl = QStringLiteral("url");

}  // namespace

ConfigWindowController::ConfigWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::ConfigWindow>()) {
    ui_->setupUi(this);
    setWindowTitle(kWindowTitle);
    chooseFile_ = [](QWidget* owner) {
        QFileDialog dialog(owner, QStringLiteral("Choose a .json file"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({QStringLiteral("Configuration (*.json *.txt)")});
        dialog.setOption(QFileDialog::DontUseNativeDialog, false);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return QUrl();
        return dialog.selectedUrls().constFirst();
    };
    awakeFromNib();

    model_ = new ProfileTableModel(this);
    model_->setRenameHandler([this](int row, const QVariant& value) { renameRow(row, value); });
    model_->setDropHandler([this](const std::vector<int>& rows, int dropRow) { acceptDrop(rows, dropRow); });
    ui_->serversTableView->setModel(model_);
    connect(ui_->serversTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connectActions();
    updateImportSourceView(ui_->importSource);
    // One server view and one transport view, as the layout's pop-ups first show them.
    switchProtocolView(ui_->switchProtocol->currentText());
    switchNetworkView(ui_->switchNetwork->currentText());
    resize(920, 680);

    // Changes made elsewhere (link import, subscriptions, ping sweep, regeneration) show here.
    V2rayServer::setConfigTableReloadHook([self = QPointer<ConfigWindowController>(this)] {
        if (self) self->reloadTable();
    });
}

ConfigWindowController::~ConfigWindowController() { V2rayServer::setConfigTableReloadHook({}); }

void ConfigWindowController::awakeFromNib() {
    if (V2rayServer::profiles().empty()) {
        V2rayServer::addProfile(QStringLiteral("default"), QString(), false, QString(), QString());
    }
    setItems(ui_->shadowsockMethod, shadowsocksMethodChoices());
    // Every pop-up offers exactly the values its field can take.
    setItems(ui_->switchProtocol, {"vmess", "shadowsocks", "socks", "trojan"});
    setItems(ui_->switchNetwork, {"tcp", "kcp", "ws", "h2", "domainsocket", "quic"});
    setItems(ui_->streamSecurity, {"none", "tls"});
    setItems(ui_->vmessSecurity, vmessSecurityChoices());
    setItems(ui_->tcpHeaderType, {"none", "http"});
    setItems(ui_->kcpHeader, kcpHeaderTypeChoices());
    setItems(ui_->quicSecurity, quicSecurityChoices());
    setItems(ui_->quicHeaderType, quicHeaderTypeChoices());
}

void ConfigWindowController::connectActions() {
    connect(ui_->addServerSegment, &QToolButton::clicked, this, [this] { addRemoveServer(0); });
    connect(ui_->removeServerSegment, &QToolButton::clicked, this, [this] { addRemoveServer(1); });
    connect(ui_->tabView, &QTabWidget::currentChanged, this, &ConfigWindowController::tabViewDidSelectTabViewItem);
    connect(ui_->okBtn, &QPushButton::clicked, this, &ConfigWindowController::ok);
    connect(ui_->cancelBtn, &QPushButton::clicked, this, &ConfigWindowController::cancel);
    connect(ui_->importBtn, &QPushButton::clicked, this, &ConfigWindowController::importConfig);
    connect(ui_->selectFileBtn, &QPushButton::clicked, this, &ConfigWindowController::browseFile);
    connect(ui_->importSource, &QComboBox::activated, this, &ConfigWindowController::switchUri);
    connect(ui_->switchNetwork, &QComboBox::activated, this, &ConfigWindowController::switchSteamNetwork);
    connect(ui_->switchProtocol, &QComboBox::activated, this, &ConfigWindowController::switchOutboundProtocol);
    connect(ui_->openLogsBtn, &QPushButton::clicked, this, &ConfigWindowController::openLogs);
    connect(ui_->clearLogsBtn, &QPushButton::clicked, this, &ConfigWindowController::clearLogs);
    connect(ui_->advanceBtn, &QPushButton::clicked, this, &ConfigWindowController::goAdvanceSetting);
    connect(ui_->tcpHelpBtn, &QToolButton::clicked, this, &ConfigWindowController::goTcpHelp);
    connect(ui_->dsHelpBtn, &QToolButton::clicked, this, &ConfigWindowController::goDsHelp);
    connect(ui_->quicHelpBtn, &QToolButton::clicked, this, &ConfigWindowController::goQuicHelp);
    connect(ui_->protocolHelpBtn, &QToolButton::clicked, this, &ConfigWindowController::goProtocolHelp);
    connect(ui_->versionHelpBtn, &QToolButton::clicked, this, &ConfigWindowController::goVersionHelp);
    connect(ui_->streamHelpBtn, &QToolButton::clicked, this, &ConfigWindowController::goStreamHelp);
}

// ---- the table ----

int ConfigWindowController::selectedRow() const {
    const QItemSelectionModel* selection = ui_->serversTableView->selectionModel();
    if (!selection) return -1;
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), QModelIndex())) return current.row();
    int last = -1;
    for (const QModelIndex& index : selection->selectedRows()) last = std::max(last, index.row());
    return last;
}

QString ConfigWindowController::selectedProfileName() const {
    const int row = selectedRow();
    const auto& profiles = V2rayServer::profiles();
    if (row < 0 || static_cast<std::size_t>(row) >= profiles.size()) return QString();
    return profiles[static_cast<std::size_t>(row)]->name;
}

void ConfigWindowController::selectExactlyRow(int row) {
    QItemSelectionModel* selection = ui_->serversTableView->selectionModel();
    selection->setCurrentIndex(model_->index(row, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ConfigWindowController::reloadTable() {
    const QString shown = editedName_;
    restoringSelection_ = true;
    model_->reload();
    int row = -1;
    const auto& profiles = V2rayServer::profiles();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (!shown.isEmpty() && profiles[i]->name == shown) row = static_cast<int>(i);
    }
    if (row >= 0) selectExactlyRow(row);
    restoringSelection_ = false;
    if (row < 0 && !shown.isEmpty()) clearEditor();
}

void ConfigWindowController::tableViewSelectionDidChange() {
    if (restoringSelection_) return;
    loadServerRow(selectedRow());
    showTip(QString());
}

void ConfigWindowController::renameRow(int row, const QVariant& value) {
    if (value.typeId() != QMetaType::QString) {
        nslog(QStringLiteral("remark is nil"));
        return;
    }
    V2rayServer::setRemarkAt(row, value.toString());
    reloadTable();
    editorRuntime().rebuildServerMenu();
}

void ConfigWindowController::acceptDrop(const std::vector<int>& rows, int dropRow) {
    int upward = 0;
    int downward = 0;
    int last = -1;
    for (int index : rows) {
        if (index < dropRow) {
            V2rayServer::moveProfile(index + upward, dropRow - 1);
            last = dropRow - 1;
            --upward;
        } else {
            V2rayServer::moveProfile(index, dropRow + downward);
            last = dropRow + downward;
            ++downward;
        }
    }
    model_->reload();
    if (last >= 0) {
        selectExactlyRow(last);
    } else {
        // Nothing moved: keep showing what was shown.
        reloadTable();
    }
    editorRuntime().rebuildServerMenu();
}

void ConfigWindowController::addRemoveServer(int segment) {
    if (segment == 0) {
        V2rayServer::addBlankProfile();
        model_->reload();
        selectExactlyRow(model_->rowCount() - 1);
    } else if (segment == 1) {
        const int removed = selectedRow();
        V2rayServer::removeProfileAt(removed);
        const int left = model_->rowCount();
        const int next = (removed > 0 && removed < left) ? removed : removed - 1;
        model_->reload();
        if (next >= 0 && next < left) {
            // The row shown is always the row selected (selecting it loads it).
            selectExactlyRow(next);
        } else {
            ui_->serversTableView->selectionModel()->clearSelection();
            clearEditor();
            ui_->serversTableView->setFocus();
        }
        editorRuntime().rebuildServerMenu();
    }
}

void ConfigWindowController::ok() {
    QWidget* tab = ui_->tabView->currentWidget();
    if (tab && tab->objectName() == kManualTab) {
        saveFormToJson();
    } else {
        saveServerRow();
    }
}

void ConfigWindowController::openLogs() { V2rayLaunch::openCoreLog(); }
void ConfigWindowController::clearLogs() { V2rayLaunch::clearCoreLog(); }
void ConfigWindowController::cancel() {
    editorRuntime().becomeTrayOnly();
    // Cancel leaves the editor, as users expect of the button; the window (and what it
    // holds) stays for the next opening.
    close();
}
void ConfigWindowController::goAdvanceSetting() { editorRuntime().showAdvancedPreferences(); }

void ConfigWindowController::goTcpHelp() { UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/transport/tcp.html"))); }
void ConfigWindowController::goDsHelp() { UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/transport/domainsocket.html"))); }
void ConfigWindowController::goQuicHelp() { UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/transport/quic.html"))); }
void ConfigWindowController::goProtocolHelp() { UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/protocols/vmess.html"))); }
void ConfigWindowController::goVersionHelp() { UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/overview.html"))); }
void ConfigWindowController::goStreamHelp() { UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/transport.html"))); }

// ---- the editor ----

void ConfigWindowController::showTip(const QString& text) { ui_->errTip->setText(text); }

void ConfigWindowController::clearEditor() {
    editedName_.clear();
    renewSharedV2rayConfig();
    fillForm();
    ui_->configText->clear();
    ui_->jsonUrl->clear();
}

void ConfigWindowController::tabViewDidSelectTabViewItem(int index) {
    QWidget* tab = index >= 0 ? ui_->tabView->widget(index) : nullptr;
    if (!tab) {
        nslog(QStringLiteral("not found tab view"));
        return;
    }
    if (tab->objectName() == kManualTab) {
        loadFormFromJson();
    } else {
        saveFormToJson();
    }
}

void ConfigWindowController::loadFormFromJson() {
    V2rayConfig& config = renewSharedV2rayConfig();
    const QString text = ui_->configText->toPlainText();
    config.importConfigJson(text);
    if (!config.errors.isEmpty()) {
        showTip(config.errors.constFirst());
    } else {
        saveServerRow();
    }
    if (!text.isEmpty()) fillForm();
}

void ConfigWindowController::saveFormToJson(bool onlyWhenChanged) {
    showTip(QString());
    readForm();
    V2rayConfig& config = sharedV2rayConfig();
    if (!config.validateServerFields()) {
        showTip(config.error);
        return;
    }
    const QString text = config.makeConfigText();
    if (text.isEmpty()) {
        showTip(QStringLiteral("error: the configuration cannot be written as JSON"));
        return;
    }
    ui_->configText->setPlainText(text);
    saveServerRow(onlyWhenChanged);
}

void ConfigWindowController::saveServerRow(bool onlyWhenChanged) {
    const QString text = ui_->configText->toPlainText();
    V2rayConfig& config = sharedV2rayConfig();
    config.importConfigJson(text);
    if (!config.errors.isEmpty()) showTip(config.errors.constFirst());
    if (onlyWhenChanged) {
        const auto& profiles = V2rayServer::profiles();
        const int row = selectedRow();
        if (row >= 0 && static_cast<std::size_t>(row) < profiles.size()) {
            const V2rayItem& stored = *profiles[static_cast<std::size_t>(row)];
            if (stored.json() == text && stored.isValid == config.isValid) return;
        }
    }
    const QString failure = V2rayServer::saveProfileAt(selectedRow(), config.isValid, text);
    if (!failure.isEmpty()) {
        showTip(failure);
        return;
    }
    if (ui_->errTip->text().isEmpty()) {
        showTip(QStringLiteral("save success"));
        QTimer::singleShot(2000, this, [this] { showTip(QString()); });
    }
    refreshServerMenu();
}

void ConfigWindowController::refreshServerMenu() {
    const EditorRuntime& runtime = editorRuntime();
    runtime.rebuildServerMenu();
    const std::optional<QString> current =
        UserDefaults::standard().string(keyText(SettingsKey::v2rayCurrentServerName));
    const int row = selectedRow();
    if (!current || row < 0) return;
    const std::shared_ptr<V2rayItem> profile = V2rayServer::profileAt(row);
    // A stopped core stays stopped: saving a profile is no request to connect.
    if (profile && profile->name == *current && runtime.isCoreRunning()) runtime.startCoreWithCurrentServer();
}

void ConfigWindowController::loadServerRow(int row) {
    V2rayConfig& config = renewSharedV2rayConfig();
    if (row < 0) {
        editedName_.clear();
        fillForm();
        saveFormToJson();
        return;
    }
    const std::shared_ptr<V2rayItem> profile = V2rayServer::profileAt(row);
    editedName_ = profile ? profile->name : QString();
    ui_->configText->setPlainText(profile ? profile->json() : QString());
    ui_->jsonUrl->setText(profile ? profile->url : QString());
    config.importConfigJson(ui_->configText->toPlainText());
    if (!config.errors.isEmpty()) {
        // A text that does not read is shown as it is and never rewritten from the form.
        showTip(config.errors.constFirst());
        fillForm();
        return;
    }
    fillForm();
    saveFormToJson(true);
}

void ConfigWindowController::fillForm() {
    const V2rayConfig& c = sharedV2rayConfig();
    Ui::ConfigWindow& f = *ui_;

    selectTitle(f.switchProtocol, c.serverProtocol);
    switchProtocolView(c.serverProtocol);
    f.vmessAddr->setText(qs(c.serverVmess.address));
    f.vmessPort->setText(QString::number(c.serverVmess.port));
    // Fields filled only when their source exists are reset first, so that nothing of the
    // profile shown before (a user id, a password) stays in the form.
    const V2rayOutboundVMessUser vmessDefaults;
    const V2rayOutboundVMessUser& user = c.serverVmess.users.empty() ? vmessDefaults : c.serverVmess.users.front();
    f.vmessUserId->setText(qs(user.id));
    f.vmessAlterId->setText(QString::number(user.alterId));
    f.vmessLevel->setText(QString::number(user.level));
    selectTitle(f.vmessSecurity, qs(user.security));

    f.shadowsockAddr->setText(qs(c.serverShadowsocks.address));
    f.shadowsockPort->setText(c.serverShadowsocks.port > 0 ? QString::number(c.serverShadowsocks.port) : QString());
    f.shadowsockPass->setText(qs(c.serverShadowsocks.password));
    selectTitle(f.shadowsockMethod, qs(c.serverShadowsocks.method));

    const V2rayOutboundSockServer socksDefaults;
    const V2rayOutboundSockServer& socks =
        c.serverSocks5.servers.empty() ? socksDefaults : c.serverSocks5.servers.front();
    f.socks5Addr->setText(qs(socks.address));
    f.socks5Port->setText(QString::number(socks.port));
    f.socks5User->clear();
    f.socks5Pass->clear();
    if (socks.users && !socks.users->empty()) {
        f.socks5User->setText(qs(socks.users->front().user));
        f.socks5Pass->setText(qs(socks.users->front().pass));
    }

    selectTitle(f.switchNetwork, c.streamNetwork);
    switchNetworkView(c.streamNetwork);
    selectTitle(f.tcpHeaderType, qs(c.streamTcp.header.type));
    f.kcpMtu->setText(QString::number(c.streamKcp.mtu));
    f.kcpTti->setText(QString::number(c.streamKcp.tti));
    f.kcpUplinkCapacity->setText(QString::number(c.streamKcp.uplinkCapacity));
    f.kcpDownlinkCapacity->setText(QString::number(c.streamKcp.downlinkCapacity));
    f.kcpReadBufferSize->setText(QString::number(c.streamKcp.readBufferSize));
    f.kcpWriteBufferSize->setText(QString::number(c.streamKcp.writeBufferSize));
    f.kcpCongestion->setChecked(c.streamKcp.congestion);
    selectTitle(f.kcpHeader, qs(c.streamKcp.header.type));
    f.wsPath->setText(qs(c.streamWs.path));
    f.wsHost->setText(qs(c.streamWs.headers.host));
    f.h2Host->setText(c.streamH2.host.empty() ? QString() : qs(c.streamH2.host.front()));
    f.h2Path->setText(qs(c.streamH2.path));
    f.dsPath->setText(qs(c.streamDs.path));
    f.quicKey->setText(qs(c.streamQuic.key));
    selectTitle(f.quicSecurity, qs(c.streamQuic.security));
    selectTitle(f.quicHeaderType, qs(c.streamQuic.header.type));

    selectTitle(f.streamSecurity, c.streamTlsSecurity);
    f.streamAllowSecure->setChecked(c.streamTlsAllowInsecure);
    f.streamTlsServerName->setText(c.streamTlsServerName);

    f.httpPort->setText(c.httpPort);
    f.sockPort->setText(c.socksPort);
    f.enableUdp->setChecked(c.enableUdp);
    f.enableMux->setChecked(c.enableMux);
    f.muxConcurrent->setText(QString::number(c.mux));
    f.version4->setChecked(c.isNewVersion);
}

void ConfigWindowController::readForm() {
    V2rayConfig& c = sharedV2rayConfig();
    const Ui::ConfigWindow& f = *ui_;

    if (hasSelection(f.switchProtocol)) c.serverProtocol = f.switchProtocol->currentText();
    c.serverVmess.address = ss(f.vmessAddr->text());
    c.serverVmess.port = integerValue(f.vmessPort->text());
    if (c.serverVmess.users.empty()) c.serverVmess.users.emplace_back();
    V2rayOutboundVMessUser& user = c.serverVmess.users.front();
    user.id = ss(f.vmessUserId->text());
    user.alterId = integerValue(f.vmessAlterId->text());
    user.level = integerValue(f.vmessLevel->text());
    user.security = hasSelection(f.vmessSecurity) ? ss(f.vmessSecurity->currentText()) : "auto";

    c.serverShadowsocks.address = ss(f.shadowsockAddr->text());
    c.serverShadowsocks.port = integerValue(f.shadowsockPort->text());
    c.serverShadowsocks.password = ss(f.shadowsockPass->text());
    c.serverShadowsocks.method = hasSelection(f.shadowsockMethod) ? ss(f.shadowsockMethod->currentText()) : "aes-256-cfb";

    if (c.serverSocks5.servers.empty()) c.serverSocks5.servers.emplace_back();
    V2rayOutboundSockServer& socks = c.serverSocks5.servers.front();
    socks.address = ss(f.socks5Addr->text());
    socks.port = integerValue(f.socks5Port->text());
    if (f.socks5User->text().isEmpty() && f.socks5Pass->text().isEmpty()) {
        socks.users.reset();
    } else {
        socks.users = std::vector<V2rayOutboundSockUser>{
            V2rayOutboundSockUser{.user = ss(f.socks5User->text()), .pass = ss(f.socks5Pass->text()), .level = 0}};
    }

    if (hasSelection(f.switchNetwork)) c.streamNetwork = f.switchNetwork->currentText();
    if (hasSelection(f.tcpHeaderType)) c.streamTcp.header.type = ss(f.tcpHeaderType->currentText());
    c.streamKcp.mtu = integerValue(f.kcpMtu->text());
    c.streamKcp.tti = integerValue(f.kcpTti->text());
    c.streamKcp.uplinkCapacity = integerValue(f.kcpUplinkCapacity->text());
    c.streamKcp.downlinkCapacity = integerValue(f.kcpDownlinkCapacity->text());
    c.streamKcp.readBufferSize = integerValue(f.kcpReadBufferSize->text());
    c.streamKcp.writeBufferSize = integerValue(f.kcpWriteBufferSize->text());
    c.streamKcp.congestion = f.kcpCongestion->isChecked();
    if (hasSelection(f.kcpHeader)) c.streamKcp.header.type = ss(f.kcpHeader->currentText());
    c.streamWs.path = ss(f.wsPath->text());
    c.streamWs.headers.host = ss(f.wsHost->text());
    if (c.streamH2.host.empty()) c.streamH2.host.emplace_back();
    c.streamH2.host.front() = ss(f.h2Host->text());
    c.streamH2.path = ss(f.h2Path->text());
    c.streamDs.path = ss(f.dsPath->text());
    c.streamQuic.key = ss(f.quicKey->text());
    if (hasSelection(f.quicSecurity)) c.streamQuic.security = ss(f.quicSecurity->currentText());
    if (hasSelection(f.quicHeaderType)) c.streamQuic.header.type = ss(f.quicHeaderType->currentText());

    if (hasSelection(f.streamSecurity)) c.streamTlsSecurity = f.streamSecurity->currentText();
    c.streamTlsAllowInsecure = f.streamAllowSecure->isChecked();
    c.streamTlsServerName = f.streamTlsServerName->text();
}

void ConfigWindowController::switchNetworkView(const QString& network) {
    Ui::ConfigWindow& f = *ui_;
    for (QWidget* view : {f.tcpView, f.kcpView, f.dsView, f.wsView, f.h2View, f.quicView}) view->hide();
    QWidget* shown = f.tcpView;
    if (network == QLatin1String("kcp")) shown = f.kcpView;
    if (network == QLatin1String("domainsocket")) shown = f.dsView;
    if (network == QLatin1String("ws")) shown = f.wsView;
    if (network == QLatin1String("h2")) shown = f.h2View;
    if (network == QLatin1String("quic")) shown = f.quicView;
    shown->show();
}

void ConfigWindowController::switchProtocolView(const QString& protocol) {
    Ui::ConfigWindow& f = *ui_;
    for (QWidget* view : {f.VmessView, f.ShadowsocksView, f.SocksView, f.TrojanView}) view->hide();
    if (protocol == QLatin1String("vmess")) f.VmessView->show();
    if (protocol == QLatin1String("shadowsocks")) f.ShadowsocksView->show();
    if (protocol == QLatin1String("socks")) f.SocksView->show();
    if (protocol == QLatin1String("trojan")) f.TrojanView->show();
}

void ConfigWindowController::switchSteamNetwork() {
    if (hasSelection(ui_->switchNetwork)) switchNetworkView(ui_->switchNetwork->currentText());
}

void ConfigWindowController::switchOutboundProtocol() {
    if (hasSelection(ui_->switchProtocol)) switchProtocolView(ui_->switchProtocol->currentText());
}

// ---- the import row ----

void ConfigWindowController::switchUri() { updateImportSourceView(ui_->importSource); }

void ConfigWindowController::updateImportSourceView(QComboBox* source) {
    if (!source || source->currentIndex() < 0) return;
    ui_->jsonUrl->clear();
    const bool typed = source->currentText() == kImportSourceUrl;
    ui_->selectFileBtn->setVisible(!typed);
    ui_->importBtn->setVisible(typed);
    ui_->jsonUrl->setReadOnly(!typed);
}

void ConfigWindowController::importConfig() {
    ui_->configText->clear();
    if (trimSpacesAndTabs(ui_->jsonUrl->text()).isEmpty()) {
        showTip(QStringLiteral("error: invaid url"));
        return;
    }
    importFromUrl();
}

void ConfigWindowController::importFromUrl() {
    const QString address = trimSpacesAndTabs(ui_->jsonUrl->text());
    // The profile remembers the address only once something came of it: a failed import
    // leaves the profile as it was.
    for (const char* prefix : {"vmess://", "ss://", "ssr://"}) {
        if (address.startsWith(QLatin1String(prefix))) {
            if (const std::unique_ptr<ImportUri> result = ImportUri::fromLink(address, false)) {
                if (result->isValid) V2rayServer::setUrlAt(selectedRow(), address);
                applyImportedConfig(*result);
            }
            return;
        }
    }

    // The reply belongs to the profile selected now; should the selection move before it
    // comes, it is dropped rather than shown over another profile.
    const QString requestedFor = selectedProfileName();
    const QPointer<ConfigWindowController> self(this);
    auto deliver = [self, requestedFor, address](const QString& failure, const QString& text) {
        if (!self) return;
        if (self->selectedProfileName() != requestedFor) {
            nslog(QStringLiteral("import: the selection changed before the reply came; reply dropped"));
            return;
        }
        if (!failure.isEmpty()) {
            self->showTip(QStringLiteral("error: ") + failure);
            return;
        }
        // A subscription's list of links or a web page is no core configuration: said, and
        // neither shown as one nor remembered on the profile.
        QJsonParseError parseError;
        const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !parsed.isObject()) {
            self->showTip(QStringLiteral("error: the reply is no core configuration (a JSON object)") +
                          (parseError.error != QJsonParseError::NoError
                               ? QStringLiteral(": ") + parseError.errorString()
                               : QString()));
            return;
        }
        V2rayServer::setUrlAt(self->selectedRow(), address);
        self->showImportedText(text);
    };

    const QUrl url(address);
    if (url.isLocalFile()) {
        // The user's own file, chosen in the file dialog: read from disk, answered later like
        // a download so both roads behave alike.
        QTimer::singleShot(0, this, [deliver, path = url.toLocalFile()] {
            // A regular file of a sensible size only: a FIFO would hold the window, and
            // "/dev/zero" would never end.
            const FileContents file = readRegularFile(path, V2raySubSync::kMaxListBytes);
            if (!file.failure.isEmpty()) {
                deliver(file.failure, QString());
                return;
            }
            QStringDecoder utf8(QStringDecoder::Utf8);
            deliver(QString(), utf8.decode(file.bytes));
        });
        return;
    }
    // Bounded as a subscription download is: an endless or oversized reply fails.
    const HttpGetLimits limits{V2raySubSync::kMaxListBytes, V2raySubSync::downloadDeadline()};
    HttpClient::getText(
        url, HttpClient::kDefaultTimeout, this,
        [deliver](const HttpTextReply& reply) {
            // An answer with an error status (an error page) is a failure like no answer.
            deliver(reply.ok ? QString() : reply.error, reply.body);
        },
        limits);
}

void ConfigWindowController::showImportedText(const QString& text) {
    ui_->configText->setPlainText(sharedV2rayConfig().formatConfigJson(text));
}

void ConfigWindowController::applyImportedConfig(const ImportUri& result) {
    if (!result.isValid) {
        showTip(result.error);
        return;
    }
    ui_->configText->setPlainText(result.json);
    if (!result.remark.isEmpty()) {
        V2rayServer::setRemarkAt(selectedRow(), result.remark);
        reloadTable();
    }
    refreshServerMenu();
}

void ConfigWindowController::browseFile() {
    ui_->jsonUrl->clear();
    const QUrl chosen = chooseFile_ ? chooseFile_(this) : QUrl();
    if (chosen.isEmpty()) return;
    ui_->jsonUrl->setText(chosen.toString(QUrl::FullyEncoded));
    importFromUrl();
}
