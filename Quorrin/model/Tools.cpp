/*
 * Helpers for text that comes from outside the program: command output, base64, names to display
 * and links. Command output and decoded base64 both pass through decodeUtf8Strictly, so malformed
 * bytes give nothing instead of replacement characters. No state is kept between calls.
 */
#include "Quorrin/model/Tools.h"

#include "platform/ProcessRunner.h"
#include "platform/UrlOpener.h"

#include <algorithm>

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUrl>

std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error, instead of holding it back for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens as the result becomes a QString, so hasError() means something only after
    // this line.
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString shownOutsideText(const QString& text) {
    QString out;
    out.reserve(std::min(text.size(), kMaxShownOutsideChars + 1));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Skipped before the length test, so dropped marks take up none of the 60 places.
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
        // With 61 plain characters, the ellipsis comes at i = 59 and the result has 60; with
        // exactly 60, the last one is kept. A high surrogate in front of the cut goes too, since
        // its other half would be lost.
        if (out.size() == kMaxShownOutsideChars - 1 && i + 1 < text.size()) {
            // Room for the ellipsis only, unless this is the last character.
            if (out.size() > 0 && out.back().isHighSurrogate()) out.chop(1);
            out += QChar(0x2026);
            break;
        }
        // Tested before the control ranges below, which also cover tab, line breaks and 0x85.
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x2028 || c == 0x2029 || c == 0x85)
            out += u' ';
        else if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            out += QChar(QChar::ReplacementCharacter);
        else
            out += QChar(c);
    }
    return out;
}

std::optional<QString> runCommandOutput(const QString& program, const QStringList& arguments) {
    const ProcessRunner::Result result = ProcessRunner::runForOutput(program, arguments);
    if (!result.started) return std::nullopt;
    std::optional<QString> text = decodeUtf8Strictly(result.output);
    if (!text || text->isEmpty()) return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, *text);
    graphemes.toEnd();
    // For "ok" followed by CR LF this is 2, because the pair is one grapheme, and "ok" remains.
    const qsizetype lastStart = graphemes.toPreviousBoundary();
    text->truncate(lastStart < 0 ? 0 : lastStart);
    return text;
}

QString currentAppVersion() { return QStringLiteral(QUORRIN_VERSION); }

QString Tools::bundleShortVersion() { return QStringLiteral(QUORRIN_VERSION); }

std::optional<QString> decodeBase64Text(const QString& text) {
    if (text.contains(u':')) return text;
    QString s = text;
    s.replace(u'-', u'+').replace(u'_', u'/');
    while (s.size() % 4 != 0) s.append(u'=');
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool inAlphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                                u == u'+' || u == u'/' || u == u'=';
        if (!inAlphabet) return std::nullopt;
    }
    // "=" only as the last one or two characters.
    const qsizetype firstPad = s.indexOf(u'=');
    if (firstPad >= 0) {
        // "YQ" was padded to "YQ==", two characters, and passes. "Y" became "Y===", three, and
        // fails; "YQ=a" fails because only one of its last two is "=".
        const qsizetype padding = s.size() - firstPad;
        if (padding > 2 || QStringView(s).sliced(firstPad).count(u'=') != padding) return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decodeUtf8Strictly(*decoded);
}

void Tools::openLink(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) return;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        // A mailto URL has no host; its address is in the path.
        if (url.path().isEmpty()) return;
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty()) return;
    } else {
        return;
    }
    UrlOpener::open(url);
}
