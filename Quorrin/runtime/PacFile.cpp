#include "Quorrin/runtime/PacFile.h"

#include "Quorrin/model/Tools.h"

#include "Quorrin/model/Settings.h"
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/SystemProxy.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

#include <mutex>
#include <optional>

namespace {

std::optional<QString>& cachedPacPort() {
    static std::optional<QString> port;
    return port;
}

// The PAC file this process last wrote, and the SOCKS port it holds. The core start writes
// from the runtime's worker, the preference panes from the main thread.
struct WrittenPacFile {
    QString path;
    QString sockPort;
};
std::mutex& writtenMutex() {
    static std::mutex m;
    return m;
}
std::optional<WrittenPacFile>& lastWritten() {
    static std::optional<WrittenPacFile> written;
    return written;
}

bool isBase64Letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/';
}

}  // namespace

std::optional<QString> V2rayLaunch::decodeRuleList(const QString& encoded) {
    QByteArray letters;
    letters.reserve(encoded.size());
    for (const QChar c : encoded) {
        const char16_t u = c.unicode();
        if (isBase64Letter(u) || u == u'=') letters.append(static_cast<char>(u));
    }
    if (letters.size() % 4 != 0) return std::nullopt;
    // "=" may only close the text, once or twice.
    const qsizetype firstPad = letters.indexOf('=');
    if (firstPad >= 0) {
        if (letters.size() - firstPad > 2) return std::nullopt;
        for (qsizetype i = firstPad; i < letters.size(); ++i)
            if (letters[i] != '=') return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(letters, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decodeUtf8Strictly(*decoded);
}

namespace {

// Lines split at every newline character, so CR LF gives an empty line between the two.
QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool newline = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!newline) continue;
        lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

bool isAscii(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The labels of a host pattern that are not ASCII, in their IDNA (punycode) form: PAC clients
// are given the host as the browser resolves it, "xn--bcher-kva.example" for
// "bücher.example", so a rule must name it so to match. Wildcards and dots stay where they
// are; a label IDNA refuses is kept as written.
QString asciiHostPattern(QStringView host) {
    QString out;
    out.reserve(host.size() + 8);
    qsizetype labelStart = 0;
    auto flush = [&](qsizetype end) {
        const QStringView label = host.mid(labelStart, end - labelStart);
        const QByteArray ace = isAscii(label) ? QByteArray() : QUrl::toAce(label.toString());
        if (ace.isEmpty())
            out += label;
        else
            out += QString::fromLatin1(ace);
    };
    for (qsizetype i = 0; i < host.size(); ++i) {
        const char16_t c = host.at(i).unicode();
        // The ideographic and full-width full stops separate labels as "." does.
        const bool dot = c == u'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
        if (!dot && c != u'*') continue;
        flush(i);
        out += dot ? QChar(u'.') : QChar(u'*');
        labelStart = i + 1;
    }
    flush(host.size());
    return out;
}

// The characters beyond ASCII of a rule's path (and query) percent-encoded as UTF-8:
// browsers send "/straße" as "/stra%C3%9Fe", and that is the URL a PAC client is given.
// ASCII stays as written, escapes and the rule syntax's "*", "^" and "|" alike.
QString percentEncodedPath(QStringView rest) {
    if (isAscii(rest)) return rest.toString();
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(rest.size() * 3);
    for (qsizetype i = 0; i < rest.size();) {
        if (rest.at(i).unicode() < 0x80) {
            out += rest.at(i++);
            continue;
        }
        // A run at a time, so a character beyond the BMP (a surrogate pair) is encoded whole.
        qsizetype end = i;
        while (end < rest.size() && rest.at(end).unicode() >= 0x80) ++end;
        for (const char byte : rest.mid(i, end - i).toUtf8()) {
            const auto b = static_cast<unsigned char>(byte);
            out += u'%';
            out += QLatin1Char(kHex[b >> 4]);
            out += QLatin1Char(kHex[b & 0x0F]);
        }
        i = end;
    }
    return out;
}

// A rule as PAC clients see URLs: its host part in ASCII (IDNA) and the rest of it
// percent-encoded. The host follows "||", or the "://" of a rule that names a scheme; any
// other rule starts with it. Regular expressions are left alone.
QString asciiRule(const QString& rule) {
    if (isAscii(rule)) return rule;
    qsizetype start = rule.startsWith(QLatin1String("@@")) ? 2 : 0;
    const QStringView body = QStringView(rule).mid(start);
    if (body.size() >= 2 && body.startsWith(u'/') && body.endsWith(u'/')) return rule;
    if (body.startsWith(QLatin1String("||"))) {
        start += 2;
    } else if (const qsizetype scheme = rule.indexOf(QLatin1String("://"), start); scheme >= 0) {
        start = scheme + 3;
    } else if (body.startsWith(u'|')) {
        start += 1;
    }
    qsizetype end = start;
    while (end < rule.size() && !QStringView(u"/:^?#|").contains(rule.at(end))) ++end;
    return rule.left(start) + asciiHostPattern(QStringView(rule).mid(start, end - start)) +
           percentEncodedPath(QStringView(rule).mid(end));
}

void appendRules(const QStringList& lines, QStringList& rules) {
    for (const QString& line : lines) {
        if (line.isEmpty()) continue;
        const QChar first = line.front();
        // Comments and section headers such as the list's "[AutoProxy ...]" line.
        if (first == u'!' || first == u'[') continue;
        rules.append(asciiRule(line));
    }
}

void appendJsonString(const QString& text, QString& out) {
    out += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            // Control characters are not allowed raw in a JSON text, and U+2028 and U+2029
            // end a line in older script engines, breaking the string literal.
            if (u < 0x20 || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
}

}  // namespace

namespace V2rayLaunch {

QString pacFolderPath() { return Paths::bundleResourcesPath() + QStringLiteral("/pac/"); }
QString PACFilePath() { return pacFolderPath() + QStringLiteral("proxy.js"); }
QString abpTemplatePath() { return pacFolderPath() + QStringLiteral("abp.js"); }
QString gfwListTextPath() { return pacFolderPath() + QStringLiteral("gfwlist.txt"); }
QString userRulesTextPath() { return pacFolderPath() + QStringLiteral("user-rule.txt"); }

QString currentPacPort() {
    if (!cachedPacPort()) cachedPacPort() = settingText(SettingsKey::localPacPort);
    return *cachedPacPort();
}

void setCurrentPacPort(const QString& port) { cachedPacPort() = port; }

void forgetCurrentPacPortForTesting() { cachedPacPort().reset(); }

bool pacFileServed() { return LocalFileServer::serves(pacFolderPath(), QStringLiteral("proxy.js")); }

QString PACUrl() { return QStringLiteral("http://127.0.0.1:") + currentPacPort() + QStringLiteral("/pac/proxy.js"); }

QString pacRulesJson(const QStringList& rules) {
    if (rules.isEmpty()) return QStringLiteral("[]");
    QString json = QStringLiteral("[\n");
    for (qsizetype i = 0; i < rules.size(); ++i) {
        json += QLatin1String("  ");
        appendJsonString(rules.at(i), json);
        json += i + 1 < rules.size() ? QLatin1String(",\n") : QLatin1String("\n");
    }
    json += u']';
    return json;
}

bool writePacFile(bool rewrite) {
    const QString sockPort = settingText(SettingsKey::localSockPort);
    // Nothing else in the folder has its mode changed: the PAC server reads it as this user,
    // and a name in it may be a second name of a file of the user's. The file written below
    // is given its mode as it is created.
    //
    // A file is kept only when the PAC server will serve it: the switch to pac asks this, and
    // a desktop pointed at an address that answers 404 goes nowhere. Anything else in its
    // place (a link, a file of two names, one we may not read, a FIFO) is replaced by a file
    // of ours through the rename below, which leaves whatever it pointed at alone; a folder
    // cannot be replaced so, and the answer is false.
    if (!rewrite && pacFileServed()) return true;

    print(QStringLiteral("GeneratePACFile rewrite ") + sockPort);
    const std::optional<QString> listText = decodeRuleList(settingText(SettingsKey::gfwPacFileContent));
    if (!listText) return false;

    // The user's rules first, then the list's, each in its own order; nothing trimmed and
    // nothing merged, so a rule in both is there twice.
    QStringList rules;
    appendRules(splitLines(settingText(SettingsKey::userRules)), rules);
    appendRules(splitLines(*listText), rules);

    const FileContents templateFile = readRegularFile(abpTemplatePath());
    if (!templateFile.failure.isEmpty()) return false;
    const std::optional<QString> templateText = decodeUtf8Strictly(templateFile.bytes);
    if (!templateText) return false;

    // The rules go in first, so a rule that holds one of the later markers gets it filled in.
    QString script = *templateText;
    script.replace(QLatin1String("__RULES__"), pacRulesJson(rules));
    script.replace(QLatin1String("__SOCKS5PORT__"), sockPort);
    script.replace(QLatin1String("__SOCKS5ADDR__"), QLatin1String("127.0.0.1"));

    print(QStringLiteral("PACFilePath ") + PACFilePath());
    if (!writeFileAtomically(PACFilePath(), script.toUtf8(), 0644)) return false;
    {
        const std::lock_guard lock(writtenMutex());
        lastWritten() = WrittenPacFile{PACFilePath(), sockPort};
    }
    // Before a switch, ready means served, whatever came in between.
    return rewrite || pacFileServed();
}

void writePacFileForSocksPort() {
    {
        const std::lock_guard lock(writtenMutex());
        const std::optional<WrittenPacFile>& written = lastWritten();
        if (!written || written->path != PACFilePath() || written->sockPort == settingText(SettingsKey::localSockPort))
            return;
    }
    writePacFile(true);
}

bool GeneratePACFile(bool rewrite) {
    if (!writePacFile(rewrite)) return false;
    // A desktop in pac mode keeps the script it fetched until it is given a new URL.
    refreshDesktopPacUrl();
    return true;
}

}  // namespace V2rayLaunch
