#include "Quorrin/profiles/V2raySubSync.h"

#include "Quorrin/model/Tools.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/LinkIdentity.h"
#include "Quorrin/profiles/UriComponents.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "platform/Log.h"
#include "platform/NotificationHub.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

std::chrono::milliseconds& timeoutSetting() {
    static std::chrono::milliseconds timeout = HttpClient::kDefaultTimeout;
    return timeout;
}

std::chrono::milliseconds& deadlineSetting() {
    static std::chrono::milliseconds deadline = V2raySubSync::kDefaultDownloadDeadline;
    return deadline;
}

bool isShareLink(QStringView line) {
    return line.startsWith(u"vmess://") || line.startsWith(u"ss://") || line.startsWith(u"ssr://");
}

// The characters that end a line: LF, VT, FF, CR, NEL and the Unicode line and paragraph
// separators.
const QRegularExpression& lineEnds() {
    static const QRegularExpression re(QStringLiteral("[\\x{000A}-\\x{000D}\\x{0085}\\x{2028}\\x{2029}]"));
    return re;
}

// What the printed log says of a subscription: its name and its URL's scheme and host.
// The path and query of a subscription URL often are the access token itself.
QString loggedSubscription(const QString& name, const QString& url) {
    return HttpClient::loggableHost(url) + QStringLiteral(" (") + name + u')';
}

QString withoutWhiteSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace()) out.append(c);
    return out;
}

}  // namespace

void V2raySubSync::setDownloadTimeout(std::chrono::milliseconds timeout) { timeoutSetting() = timeout; }

std::chrono::milliseconds V2raySubSync::downloadTimeout() { return timeoutSetting(); }

void V2raySubSync::setDownloadDeadline(std::chrono::milliseconds deadline) { deadlineSetting() = deadline; }

std::chrono::milliseconds V2raySubSync::downloadDeadline() { return deadlineSetting(); }

void V2raySubSync::postProgress(const QString& tip, const QString& uri, const QString& text) {
    report(tip, uri, text, text);
}

void V2raySubSync::report(const QString& tip, const QString& uri, const QString& text, const QString& printed) {
    NotificationHub::shared().post(kNotification, tip + text + u'\n');
    print(QStringLiteral("SubSync ") + tip + loggableText(printed));
    if (!uri.isEmpty())
        NotificationHub::shared().post(kNotification, QStringLiteral("url: ") + uri + QStringLiteral("\n\n\n"));
}

void V2raySubSync::syncAll() {
    const auto sync = std::make_shared<V2raySubSync>();
    print(QStringLiteral("sync from Subscribe list"));
    V2raySubscribe::reloadSubscriptions();
    // A copy: progress observers run inside this loop and may change the list.
    const V2raySubscribe::SubscriptionList subscriptions = V2raySubscribe::subscriptions();
    if (subscriptions.empty()) {
        postProgress(QStringLiteral("fail: "), QString(), QStringLiteral(" please add Subscription Url"));
        return;
    }
    for (const auto& subscription : subscriptions) {
        const QString name = subscription->name;
        const QString url = subscription->url;
        const QString logged = loggedSubscription(name, url);
        report(QStringLiteral("loading from : "), QString(), url + QStringLiteral("\n\n"),
               logged + QStringLiteral("\n\n"));
        const QUrl target(url, QUrl::StrictMode);
        if (url.isEmpty() || !target.isValid()) {
            report(QStringLiteral("loading fail : "), QString(), url, logged);
            continue;
        }
        // The sync object lives as long as its downloads; the application outlives them all.
        HttpClient::getText(
            target, downloadTimeout(), QCoreApplication::instance(),
            [sync, name, url](const HttpTextReply& reply) { sync->onDownloadFinished(reply, name, url); },
            HttpGetLimits{kMaxListBytes, downloadDeadline()});
    }
}

void V2raySubSync::onDownloadFinished(const HttpTextReply& reply, const QString& name, const QString& url) const {
    if (reply.ok) {
        importDownloadedList(reply.body, name, url);
        return;
    }
    const QString logged = loggedSubscription(name, url);
    print(QStringLiteral("dlFromUrl error: ") + logged + QStringLiteral("  --  ") + reply.error);
    report(QStringLiteral("loading fail : "), QString(), url, logged);
}

void V2raySubSync::importDownloadedList(const QString& body, const QString& name, const QString& url) const {
    const QString trimmed = body.trimmed();
    // A plain list (it holds ":") keeps its lines; base64 may come wrapped over several.
    const std::optional<QString> decoded =
        decodeBase64Text(trimmed.contains(u':') ? trimmed : withoutWhiteSpace(trimmed));

    QStringList lines;
    if (decoded) {
        for (const QString& piece : decoded->split(lineEnds(), Qt::SkipEmptyParts)) lines.append(piece.trimmed());
    }
    // Only a list with a share link in it replaces the old profiles: an error page, an empty
    // answer or any other text must not wipe the subscription.
    const bool holdsLinks = std::any_of(lines.cbegin(), lines.cend(), [](const QString& l) { return isShareLink(l); });
    if (!holdsLinks) {
        // The body itself stays out of the printed log: it may be a list of links, and links
        // carry passwords.
        report(QStringLiteral("parse fail : "), QString(), body, QStringLiteral("(%1 characters)").arg(body.size()));
        return;
    }

    report(QStringLiteral("del old from url : "), QString(), url + QStringLiteral("\n\n"),
           loggedSubscription(name, url) + QStringLiteral("\n\n"));
    V2rayServer::removeBySubscription(name);

    HeldLinks held = heldLinks();
    bool added = false;
    for (const QString& line : lines) added = importLinkQuietly(line, name, held) || added;
    // Once for the whole list: the menu and the table show nothing in between anyway, and
    // rebuilding them per link costs time in the square of the list's length.
    if (added) V2rayServer::refreshViews();
}

void V2raySubSync::importLink(const QString& line, const QString& name) const {
    HeldLinks held = heldLinks();
    if (importLinkQuietly(line, name, held)) V2rayServer::refreshViews();
}

V2raySubSync::HeldLinks V2raySubSync::heldLinks() {
    HeldLinks held;
    const V2rayServer::ProfileList& profiles = V2rayServer::profiles();
    held.reserve(static_cast<qsizetype>(profiles.size()));
    for (const auto& profile : profiles) held.insert(profile->linkIdentity());
    return held;
}

bool V2raySubSync::importLinkQuietly(const QString& line, const QString& name, HeldLinks& held) const {
    if (line.isEmpty()) {
        postProgress(QStringLiteral("fail: "), line, QStringLiteral("uri not found"));
        return false;
    }
    // The same URL test as the import's own.
    if (!UriComponents::parse(line)) {
        postProgress(QStringLiteral("fail: "), line, QStringLiteral("no found ss://, ssr://, vmess://"));
        return false;
    }
    // The import's duplicate check, against a set: the import would compare each link of a
    // list with every stored profile, which costs time in the square of the list's length.
    // Same rule (LinkIdentity), checked before the scheme.
    if (held.contains(LinkIdentity::of(line))) {
        postProgress(QStringLiteral("fail: "), line, QStringLiteral("Url already exists"));
        return false;
    }
    const std::unique_ptr<ImportUri> imported = ImportUri::fromLink(line, false);
    if (!imported) return false;  // another scheme, a web address say: not ours to report
    if (!imported->isValid) {
        postProgress(QStringLiteral("fail: "), line, imported->error);
        return false;
    }
    V2rayServer::addProfile(imported->remark, imported->json, true, imported->uri, name);
    // The new profile's identity, worked out as it was stored.
    held.insert(V2rayServer::profiles().back()->linkIdentity());
    postProgress(QStringLiteral("success: "), line, imported->remark);
    return true;
}
