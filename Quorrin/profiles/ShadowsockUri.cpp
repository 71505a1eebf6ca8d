#include "Quorrin/profiles/ShadowsockUri.h"

#include "Quorrin/model/Tools.h"

#include <QByteArray>
#include <QStringEncoder>

namespace {

// Shared by parseUrlForm() and parseDecodedForm(), so both report the same failure in the same
// words.
const QString kMissingHost = QStringLiteral("error:missing host");
const QString kMissingPort = QStringLiteral("error:missing port");
const QString kMissingUser = QStringLiteral("error:missing user");
const QString kParsedUrl = QStringLiteral("error: parsedUrl");

QString remarkItem(const UriComponents& uri) {
    for (const UriComponents::QueryItem& item : uri.queryItems()) {
        // The first item of that exact name decides, even when it has no value and so gives "".
        if (item.name == QLatin1String("Remark")) return item.value.value_or(QString());
    }
    return QString();
}

// The plugin's name: its options follow the first ";" ("obfs-local;obfs=http;obfs-host=...").
QString pluginItem(const UriComponents& uri) {
    for (const UriComponents::QueryItem& item : uri.queryItems()) {
        if (item.name == QLatin1String("plugin")) return item.value.value_or(QString()).section(u';', 0, 0).trimmed();
    }
    return QString();
}

}  // namespace

QString padBase64(const QString& text) {
    QString padded = text;
    // Counted in UTF-8 bytes, not QChars; each "=" adds one byte. "cGFzcw" has 6, so two are
    // appended and "cGFzcw==" results; an empty text stays empty.
    qsizetype bytes = text.toUtf8().size();
    while (bytes % 4 != 0) {
        padded.append(u'=');
        ++bytes;
    }
    return padded;
}

QString ShadowsockUri::makeLink() {
    // A bare IPv6 address would run into the port; brackets keep it readable.
    const QString hostText = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
    const QString text = method + u':' + password + u'@' + hostText + u':' + QString::number(port);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // The encoder converts lazily, when its result becomes a QByteArray, so hasError() means
    // something only after this line. An unpaired surrogate in the method, password or host is
    // such an error.
    const QByteArray bytes = encoder(text);
    if (encoder.hasError()) {
        error = QStringLiteral("encode base64 fail");
        return QString();
    }
    // The remark is percent-encoded so that blanks, "#", "%" and other scripts survive as
    // one fragment; the reader decodes it.
    return QStringLiteral("ss://") + QString::fromLatin1(bytes.toBase64()) + u'#' + percentEncodeFragment(remark);
}

ShadowsockUri::LinkBody ShadowsockUri::decodeLinkBody(const UriComponents& link) {
    const QString& absolute = link.text();
    QStringView body = QStringView(absolute).mid(5);
    const qsizetype hash = body.indexOf(u'#');
    if (hash >= 0) body = body.first(hash);

    const std::optional<QString> decoded = decodeBase64Text(body.toString());
    if (!decoded) {
        error = QStringLiteral("decode ss error");
        return {absolute, std::nullopt, false};
    }
    LinkBody result;
    result.linkText = QStringLiteral("ss://") + decoded->trimmed();
    // The base64 alphabet has no ":", while the other two shapes have one at least before the
    // port. So "YWJj" counts as encoded and "YWJj@host:8388" as a URL.
    result.decoded = !body.contains(u':');
    const qsizetype remarkStart = absolute.indexOf(u'#');
    if (remarkStart >= 0) result.remark = percentDecode(QStringView(absolute).sliced(remarkStart + 1));
    return result;
}

void ShadowsockUri::parseLink(const UriComponents& link) {
    const LinkBody body = decodeLinkBody(link);
    if (!body.linkText) {
        error = QStringLiteral("error: decodeUrl");
        return;
    }
    const bool parsed = body.decoded ? parseDecodedForm(*body.linkText) : parseUrlForm(*body.linkText);
    // Applied last because both form readers assign `remark` from the query; done earlier, the "#"
    // remark would be overwritten.
    if (parsed && body.remark) remark = *body.remark;
}

bool ShadowsockUri::parseUrlForm(const QString& linkText) {
    const std::optional<UriComponents> uri = UriComponents::parse(linkText);
    if (!uri) {
        error = kParsedUrl;
        return false;
    }
    const std::optional<QString> uriHost = uri->host();
    if (!uriHost || uriHost->isEmpty()) {
        error = kMissingHost;
        return false;
    }
    // The default of `port` does not stand in for a port the link leaves out; that is an error.
    const std::optional<qint64> uriPort = uri->port();
    if (!uriPort) {
        error = kMissingPort;
        return false;
    }
    const std::optional<QString> user = uri->user();
    if (!user || user->isEmpty()) {
        error = kMissingUser;
        return false;
    }
    host = *uriHost;
    port = *uriPort;
    remark = remarkItem(*uri);
    plugin = pluginItem(*uri);
    // A password in the URL means the user part is the method itself; without one, the user part
    // has to be base64 of both.
    if (const std::optional<QString> uriPassword = uri->password()) {
        method = user->toLower();
        password = *uriPassword;
        return true;
    }
    return takeEncodedUser(*user);
}

bool ShadowsockUri::parseDecodedForm(const QString& linkText) {
    // method ":" password "@" host ":" port: the method ends at the first ":", the server
    // follows the last "@". Only the server part is read as a URL authority (with an IPv6
    // address in brackets and an optional query after it).
    const QString plain = linkText.mid(5);
    // The last "@" is used because a password may contain one: "aes-256-gcm:p@s:s@host:8388" gives
    // the password "p@s:s" and the server "host:8388". Without any "@" the index is -1, the whole
    // text is read as the server, and the empty user information is refused below.
    const qsizetype at = plain.lastIndexOf(u'@');
    const std::optional<UriComponents> server = UriComponents::parse(QStringLiteral("ss://") + plain.mid(at + 1));
    if (!server) {
        error = kParsedUrl;
        return false;
    }
    const std::optional<QString> serverHost = server->host();
    if (!serverHost || serverHost->isEmpty()) {
        error = kMissingHost;
        return false;
    }
    const std::optional<qint64> serverPort = server->port();
    if (!serverPort) {
        error = kMissingPort;
        return false;
    }
    const QString userInfo = at >= 0 ? plain.first(at) : QString();
    if (userInfo.isEmpty()) {
        error = kMissingUser;
        return false;
    }
    host = *serverHost;
    port = *serverPort;
    remark = remarkItem(*server);
    plugin = pluginItem(*server);
    // Just the first ":" separates, so later ones stay in the password.
    const qsizetype colon = userInfo.indexOf(u':');
    if (colon >= 0) {
        method = userInfo.first(colon).toLower();
        password = userInfo.sliced(colon + 1);
        return true;
    }
    return takeEncodedUser(userInfo);
}

// Runs after the caller has set host, port, remark and plugin, so on failure those are filled in
// while method and password keep their earlier values.
bool ShadowsockUri::takeEncodedUser(const QString& user) {
    // The URL-safe alphabet is accepted as well: links in the wild use both.
    const std::optional<QString> decoded = user.contains(u':') ? std::nullopt : decodeBase64Text(padBase64(user));
    if (!decoded) {
        error = QStringLiteral("URL: have no password section");
        return false;
    }
    const qsizetype colon = decoded->indexOf(u':');
    if (colon < 0) {
        error = QStringLiteral("error:url userInfo");
        return false;
    }
    method = decoded->first(colon).toLower();
    password = decoded->sliced(colon + 1);
    return true;
}

ShadowsockUri::LinkBody ShadowsockRUri::decodeLinkBody(const UriComponents& link) {
    const QString& absolute = link.text();
    const std::optional<QString> decoded = decodeBase64Text(absolute.mid(6));
    if (!decoded) {
        error = QStringLiteral("decode ssr error");
        return {absolute, std::nullopt, false};
    }
    const QString text = decoded->trimmed();
    // Cut before splitting, since ":" inside the parameters would add to the number of pieces.
    const qsizetype parameters = text.indexOf(QLatin1String("/?"));
    LinkBody result;
    result.linkText = parameters >= 0 ? text.first(parameters) : text;
    const qsizetype remarks = text.indexOf(QLatin1String("remarks="));
    if (remarks < 0) return result;
    // 8 is the length of "remarks="; the value runs to the next "&" or to the end.
    QStringView value = QStringView(text).sliced(remarks + 8);
    const qsizetype amp = value.indexOf(u'&');
    if (amp >= 0) value = value.first(amp);
    // A value that does not decode is kept as written, so a bad remark does not fail the link.
    result.remark = decodeBase64Text(value.toString()).value_or(value.toString());
    return result;
}

void ShadowsockRUri::parseLink(const UriComponents& link) {
    // The qualified name bypasses virtual dispatch: an override in a further subclass would not be
    // called from here.
    const LinkBody body = ShadowsockRUri::decodeLinkBody(link);
    if (!body.linkText) {
        error = QStringLiteral("error: decodeUrl");
        return;
    }
    // "host:8388:origin:aes-256-cfb:plain:cGFzcw" gives the six pieces needed, the last decoding
    // to "pass". Empty pieces are dropped, so leaving one field blank makes five and the link is
    // refused. The count is tested before any piece is indexed.
    const QStringList pieces = body.linkText->split(u':', Qt::SkipEmptyParts);
    const std::optional<qint64> piecePort = pieces.size() == 6 ? parseDigits(pieces[1]) : std::nullopt;
    if (!piecePort) {
        error = QStringLiteral("error:url");
        return;
    }
    host = pieces[0];
    port = *piecePort;
    protocol = pieces[2];
    method = pieces[3].toLower();
    obfs = pieces[4];
    if (body.remark) remark = *body.remark;
    // Lenient like the rest of the link: URL-safe alphabet, padding optional.
    const std::optional<QString> decoded = decodeBase64Text(padBase64(pieces[5]));
    // The other fields are already set by now, so only `error` tells the caller that the password
    // is missing.
    if (!decoded) {
        error = QStringLiteral("URL: password decode error");
        return;
    }
    password = *decoded;
}
