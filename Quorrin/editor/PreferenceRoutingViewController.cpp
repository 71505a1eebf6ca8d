/*
 * Edits the routing preset, the domain strategy and three rule lists: proxy, direct and block.
 * Each list is one text box on screen but two stored arrays, domains and IPs. Loading joins the
 * two arrays into lines, and saving sorts the lines back into them through splitRoutingEntries().
 * A save stores everything first and then asks the runtime hook to rebuild the profiles.
 */
#include "Quorrin/editor/PreferenceRoutingViewController.h"

#include "ui_PreferenceRouting.h"

#include "Quorrin/model/DecimalText.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/ShowToast.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

QString listText(const QStringList& list) { return u'[' + list.join(QStringLiteral(", ")) + u']'; }

// A key that was never stored reads as an empty list, which leaves its part of the text box empty.
QStringList storedList(SettingsKey key) {
    return UserDefaults::standard().stringArray(keyText(key)).value_or(QStringList());
}

// An IPv4 address in dotted form (no leading zeros), with or without a prefix length.
bool isIpv4Entry(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])"
        "(/([0-9]|[12][0-9]|3[0-2]))?$"));
    return form.match(text).hasMatch();
}

// An IPv6 address, with or without a prefix length of 0 to 128; no zone index, which the
// core does not read.
bool isIpv6Entry(const QString& text) {
    if (!text.contains(u':') || text.contains(u'%')) return false;
    const qsizetype slash = text.indexOf(u'/');
    const QString address = slash < 0 ? text : text.left(slash);
    // "fe80::/10" is cut into "fe80::" and "10". A slash with nothing after it leaves an empty
    // prefix, which the pattern refuses.
    if (slash >= 0) {
        static const QRegularExpression prefix(QStringLiteral("^(0|[1-9][0-9]?|1[01][0-9]|12[0-8])$"));
        if (!prefix.match(text.mid(slash + 1)).hasMatch()) return false;
    }
    QHostAddress parsed;
    return parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

// Sorts the text's lines into IP and domain entries, keeping their order within each list. A line
// that fits neither kind goes into neither list.
PreferenceRoutingViewController::RoutingEntries PreferenceRoutingViewController::splitRoutingEntries(
    const QString& text) {
    static const QRegularExpression domainForm(
        QStringLiteral("[a-zA-Z0-9][-a-zA-Z0-9]{0,62}(.[a-zA-Z0-9][-a-zA-Z0-9]{0,62})+"));
    RoutingEntries entries;
    for (const QString& piece : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        // SkipEmptyParts drops only zero-length pieces; a line of blanks becomes empty after
        // trimming and is dropped here.
        if (line.isEmpty()) continue;
        if (isIpv4Entry(line) || isIpv6Entry(line) || line.contains(QStringLiteral("geoip:"))) {
            entries.ips.append(line);
        } else if (line.contains(QStringLiteral("domain:")) || line.contains(QStringLiteral("geosite:")) ||
                   domainForm.match(line).hasMatch()) {
            entries.domains.append(line);
        }
    }
    print(QStringLiteral("ips ") + listText(entries.ips) + QStringLiteral(" domains ") + listText(entries.domains));
    return entries;
}

PreferenceRoutingViewController::PreferenceRoutingViewController(QWidget* parent)
    : PreferencePane(QStringLiteral("Routing"), QIcon::fromTheme(QStringLiteral("network-workgroup")), parent),
      ui_(std::make_unique<Ui::PreferenceRouting>()) {
    ui_->setupUi(this);
    // The tag, not the row, is what gets stored and looked up, so the rows may be reordered but a
    // tag must keep its meaning. The items have to exist before viewDidLoad() searches them.
    const struct {
        const char* title;
        int tag;
    } rules[] = {{"Global", 0}, {"Bypass LAN", 1}, {"Bypass mainland China", 2}, {"Bypass LAN and mainland China", 3}};
    for (const auto& rule : rules) ui_->routingRule->addItem(QString::fromLatin1(rule.title), rule.tag);
    takeLayoutSize();
    connect(ui_->saveBtn, &QPushButton::clicked, this, &PreferenceRoutingViewController::saveRouting);
    connect(ui_->helpBtn, &QToolButton::clicked, this, &PreferenceRoutingViewController::goHelp);
    connect(ui_->help2Btn, &QToolButton::clicked, this, &PreferenceRoutingViewController::goHelp2);
    viewDidLoad();
}

PreferenceRoutingViewController::~PreferenceRoutingViewController() = default;

void PreferenceRoutingViewController::viewDidLoad() {
    UserDefaults& defaults = UserDefaults::standard();
    const QString strategy =
        defaults.string(keyText(SettingsKey::routingDomainStrategy)).value_or(QStringLiteral("AsIs"));
    // An unknown strategy gives index -1, so nothing is selected and saveRouting() leaves the
    // stored value alone.
    ui_->domainStrategy->setCurrentIndex(
        ui_->domainStrategy->findText(strategy, Qt::MatchExactly | Qt::MatchCaseSensitive));
    const QString rule = defaults.string(keyText(SettingsKey::routingRule)).value_or(QStringLiteral("0"));
    // A missing or unreadable rule falls back to 0, "Global". A number that fits no item, such as
    // 7, selects nothing. One outside 32 bits is replaced by -1, a tag no item has, because the
    // plain cast would wrap 4294967296 to 0 and wrongly select "Global".
    const std::int64_t tag = parseDecimalInt64(rule).value_or(0);
    ui_->routingRule->setCurrentIndex(ui_->routingRule->findData(QVariant::fromValue<int>(static_cast<int>(
        tag >= INT32_MIN && tag <= INT32_MAX ? tag : -1))));

    const QStringList proxy = storedList(SettingsKey::routingProxyDomains) + storedList(SettingsKey::routingProxyIps);
    const QStringList direct =
        storedList(SettingsKey::routingDirectDomains) + storedList(SettingsKey::routingDirectIps);
    const QStringList block = storedList(SettingsKey::routingBlockDomains) + storedList(SettingsKey::routingBlockIps);
    print(QStringLiteral("routingProxy ") + listText(proxy) + u' ' + listText(direct) + u' ' + listText(block));
    ui_->proxyTextView->setPlainText(proxy.join(u'\n'));
    ui_->directTextView->setPlainText(direct.join(u'\n'));
    ui_->blockTextView->setPlainText(block.join(u'\n'));
}

void PreferenceRoutingViewController::saveRouting() {
    UserDefaults& defaults = UserDefaults::standard();
    // A pop-up with nothing chosen (a stored preset this version does not know) keeps the
    // stored value rather than inventing one.
    if (ui_->domainStrategy->currentIndex() >= 0) {
        defaults.setString(keyText(SettingsKey::routingDomainStrategy), ui_->domainStrategy->currentText());
    }
    if (ui_->routingRule->currentIndex() >= 0) {
        defaults.setString(keyText(SettingsKey::routingRule),
                           QString::number(ui_->routingRule->currentData().toInt()));
    }
    // Both arrays are written even when empty, so clearing a text box also clears the entries
    // stored for it.
    const RoutingEntries proxy = splitRoutingEntries(ui_->proxyTextView->toPlainText());
    defaults.setStringArray(keyText(SettingsKey::routingProxyDomains), proxy.domains);
    defaults.setStringArray(keyText(SettingsKey::routingProxyIps), proxy.ips);
    const RoutingEntries direct = splitRoutingEntries(ui_->directTextView->toPlainText());
    defaults.setStringArray(keyText(SettingsKey::routingDirectDomains), direct.domains);
    defaults.setStringArray(keyText(SettingsKey::routingDirectIps), direct.ips);
    const RoutingEntries block = splitRoutingEntries(ui_->blockTextView->toPlainText());
    defaults.setStringArray(keyText(SettingsKey::routingBlockDomains), block.domains);
    defaults.setStringArray(keyText(SettingsKey::routingBlockIps), block.ips);
    showToast(QStringLiteral("v2ray: routing rule setting success"), 1.0);
    // Comes after all the writes, because the rebuild works from the stored settings and would
    // otherwise use the old rules.
    editorRuntime().regenerateAllConfig();
}

void PreferenceRoutingViewController::goHelp() {
    UrlOpener::open(QUrl(QStringLiteral("https://www.v2fly.org/config/routing.html")));
}

void PreferenceRoutingViewController::goHelp2() {
    UrlOpener::open(QUrl(QStringLiteral("https://github.com/v2fly/domain-list-community")));
}
