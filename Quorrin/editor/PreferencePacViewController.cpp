#include "Quorrin/editor/PreferencePacViewController.h"

#include "ui_PreferencePac.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/model/HttpClient.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/runtime/PacFile.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUrl>

namespace {

// A rule list as published: base64 text, wrapped over lines, that decodes to UTF-8. An
// error page or any other text is no list, even when its letters happen to decode.
bool isRuleList(const QString& body) {
    for (const QChar c : body) {
        const char16_t u = c.unicode();
        const bool base64 = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                            u == u'+' || u == u'/' || u == u'=';
        if (!base64 && !c.isSpace()) return false;
    }
    return !body.trimmed().isEmpty() && V2rayLaunch::decodeRuleList(body).has_value();
}

}  // namespace

PreferencePacViewController::PreferencePacViewController(QWidget* parent)
    : PreferencePane(QStringLiteral("Pac"), QIcon::fromTheme(QStringLiteral("bookmark-new")), parent),
      ui_(std::make_unique<Ui::PreferencePac>()) {
    ui_->setupUi(this);
    takeLayoutSize();
    connect(ui_->updatePacBtn, &QPushButton::clicked, this, &PreferencePacViewController::updatePac);
    connect(ui_->viewPacFileBtn, &QPushButton::clicked, this, &PreferencePacViewController::viewPacFile);
    viewDidLoad();
}

PreferencePacViewController::~PreferencePacViewController() = default;

void PreferencePacViewController::viewDidLoad() {
    UserDefaults& defaults = UserDefaults::standard();
    ui_->tips->setText(QString());
    ui_->gfwPacListUrl->setText(defaults.string(keyText(SettingsKey::gfwPacListUrl)).value_or(kDefaultGfwListUrl));
    QString rules;
    if (const std::optional<QString> stored = defaults.string(keyText(SettingsKey::userRules))) {
        rules = stored->isEmpty() ? kDefaultUserRules : *stored;
    } else {
        const FileContents file = readRegularFile(V2rayLaunch::userRulesTextPath());
        std::optional<QString> shipped;
        if (file.failure.isEmpty()) shipped = decodeUtf8Strictly(file.bytes);
        rules = shipped && !shipped->isEmpty() ? *shipped : kDefaultUserRules;
    }
    ui_->userRulesView->setPlainText(rules);
}

void PreferencePacViewController::updatePac() {
    ui_->tips->setText(QStringLiteral("Updating Pac Rules ..."));
    UserDefaults::standard().setString(keyText(SettingsKey::userRules), ui_->userRulesView->toPlainText());
    downloadGfwList(ui_->gfwPacListUrl->text());
    const bool rebuilt = editorRuntime().generatePacFile();
    showForTwoSeconds(ui_->tips, rebuilt ? QStringLiteral("PAC has been updated by User Rules.")
                                         : QStringLiteral("It's failed to update PAC by User Rules."));
}

void PreferencePacViewController::downloadGfwList(const QString& address) {
    QDir().mkpath(V2rayLaunch::pacFolderPath());
    const QUrl url(address, QUrl::StrictMode);
    // The list is stored even when the pane is gone by the time it arrives; only the status
    // line goes with the pane.
    // A published list is a few hundred kilobytes; anything far larger is no list.
    const HttpGetLimits limits{8 * 1024 * 1024, std::chrono::minutes(2)};
    HttpClient::getText(url, HttpClient::kDefaultTimeout, QCoreApplication::instance(),
                        [self = QPointer<PreferencePacViewController>(this), address](const HttpTextReply& reply) {
        auto tell = [&self](const QString& text) {
            if (self) self->ui_->tips->setText(text);
        };
        // Only a list replaces the list: an error page or a broken body stored here would
        // leave the PAC file without the list's rules.
        if (!reply.ok || !isRuleList(reply.body)) {
            print(QStringLiteral("GFW list download failed: ") + HttpClient::loggableUrl(address) +
                  QStringLiteral(" -- ") + (reply.ok ? QStringLiteral("not a rule list") : reply.error));
            tell(QStringLiteral("Failed to download latest GFW List."));
            return;
        }
        if (!writeFileAtomically(V2rayLaunch::gfwListTextPath(), reply.body.toUtf8(), 0644)) {
            tell(QStringLiteral("Failed to Write latest GFW List."));
            return;
        }
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setString(keyText(SettingsKey::gfwPacListUrl), address);
        defaults.setString(keyText(SettingsKey::gfwPacFileContent), reply.body);
        if (editorRuntime().generatePacFile()) tell(QStringLiteral("PAC has been updated by latest GFW List."));
    }, limits);
}

void PreferencePacViewController::viewPacFile() {
    print(QStringLiteral("viewPacFile PACUrl ") + V2rayLaunch::PACUrl());
    UrlOpener::open(QUrl(V2rayLaunch::PACUrl()));
}
