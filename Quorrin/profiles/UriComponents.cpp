/*
 * Checks a link against the URI grammar, cuts it into components and decodes them on request.
 * parse() works from the outside in: fragment, query, scheme, authority, then what is left as the
 * path. The pieces are stored still percent-encoded and the getters decode them later, because an
 * escaped delimiter such as %40 must not be mistaken for a real one while the text is being cut.
 * Character tests for each component share one matcher, which handles the escapes.
 */
#include "Quorrin/profiles/UriComponents.h"

#include <QByteArray>
#include <QStringDecoder>

#include <arpa/inet.h>

#include <limits>

namespace {

// Far above every port and capacity, far below the 64-bit limit: a run of digits that does
// not fit stays a number that every range check refuses.
constexpr qint64 kSaturated = std::numeric_limits<qint64>::max() / 16;

bool isAlpha(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }
// The caller must have passed the character through isHex() first: whatever is neither a digit nor
// A to F is computed as a lower-case letter.
int hexValue(char16_t c) {
    if (isDigit(c)) return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return c - u'a' + 10;
}
bool isUnreserved(char16_t c) { return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~'; }
bool isSubDelim(char16_t c) {
    switch (c) {
        case u'!':
        case u'$':
        case u'&':
        case u'\'':
        case u'(':
        case u')':
        case u'*':
        case u'+':
        case u',':
        case u';':
        case u'=':
            return true;
        default:
            return false;
    }
}

// Every character of `text` is either accepted by `allowed` or starts a valid escape.
template <typename Allowed>
bool matches(QStringView text, Allowed allowed) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2
            // refuses it, while "%41" passes.
            if (i + 2 >= text.size() || !isHex(text[i + 1].unicode()) || !isHex(text[i + 2].unicode())) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// None of these sets contains "%", since matches() deals with escapes before it asks them.
bool isPchar(char16_t c) { return isUnreserved(c) || isSubDelim(c) || c == u':' || c == u'@'; }
bool isQueryChar(char16_t c) { return isPchar(c) || c == u'/' || c == u'?'; }
bool isPathChar(char16_t c) { return isPchar(c) || c == u'/'; }
bool isUserInfoChar(char16_t c) { return isUnreserved(c) || isSubDelim(c) || c == u':'; }
bool isRegNameChar(char16_t c) { return isUnreserved(c) || isSubDelim(c); }

bool isScheme(QStringView text) {
    if (text.isEmpty() || !isAlpha(text[0].unicode())) return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!isAlpha(u) && !isDigit(u) && u != u'+' && u != u'-' && u != u'.') return false;
    }
    return true;
}

bool isIpv6(QStringView text) {
    // 45 is the longest written form: six groups of four digits with their colons (30) plus a
    // dotted IPv4 tail of 15.
    if (text.isEmpty() || text.size() > 45) return false;
    // Allows just hexadecimal digits, ":" and ".", so a zone suffix such as "%eth0" is refused
    // before inet_pton sees the text.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!isHex(u) && u != u':' && u != u'.') return false;
    }
    unsigned char address[16];
    return inet_pton(AF_INET6, text.toLatin1().constData(), address) == 1;
}

bool isIpFuture(QStringView text) {
    // "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    if (text.size() < 4 || (text[0] != u'v' && text[0] != u'V')) return false;
    // The shortest match is "v1.a": the scan stops at i = 2 on the dot and leaves "a" as the rest.
    // Stopping at i = 1 means there was no version digit.
    qsizetype i = 1;
    while (i < text.size() && isHex(text[i].unicode())) ++i;
    if (i == 1 || i >= text.size() || text[i] != u'.') return false;
    const QStringView rest = text.sliced(i + 1);
    if (rest.isEmpty()) return false;
    for (QChar c : rest) {
        const char16_t u = c.unicode();
        if (!isUnreserved(u) && !isSubDelim(u) && u != u':') return false;
    }
    return true;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of input held back for a next
    // call. The conversion to QString runs the decoder, so hasError() has to be read after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<QString> percentDecode(QStringView text) {
    if (!text.contains(u'%')) return text.toString();
    // Escapes are ASCII, so working on the UTF-8 bytes keeps any other text as it is.
    const QByteArray in = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= in.size() || !isHex(static_cast<unsigned char>(in[i + 1])) ||
            !isHex(static_cast<unsigned char>(in[i + 2])))
            return std::nullopt;
        // Bytes are collected first and read as UTF-8 together, as one character may span several
        // escapes: "%C3%A9" gives 195 and 169, which form a single letter. The output is not
        // scanned again, so "%2541" becomes "%41" and not "A".
        bytes.append(static_cast<char>(hexValue(static_cast<unsigned char>(in[i + 1])) * 16 +
                                       hexValue(static_cast<unsigned char>(in[i + 2]))));
        i += 2;
    }
    return strictUtf8(bytes);
}

QString percentEncodeFragment(const QString& text) {
    // "#", "%" and blanks are escaped, so "a b#1" becomes "a%20b%231". The characters left alone
    // are all ones that parse() accepts in a fragment.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!$&'()*+,;=:@/?"));
}

std::optional<qint64> parseDigits(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (!isDigit(c.unicode())) return std::nullopt;
        // Below the cap, which is a sixteenth of the 64-bit maximum, ten times the value plus a
        // digit still fits. Once capped, the value stays put, but the loop goes on so that a later
        // non-digit still refuses the text.
        if (value < kSaturated) value = value * 10 + (c.unicode() - u'0');
        if (value > kSaturated) value = kSaturated;
    }
    return value;
}

std::optional<UriComponents> UriComponents::parse(const QString& text) {
    if (text.size() > kMaxLength) return std::nullopt;
    for (QChar c : text) {
        // Blanks, controls, DEL and everything outside ASCII.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return std::nullopt;
    }

    UriComponents uri;
    uri.text_ = text;
    QStringView rest(text);

    // The fragment goes first because it may itself contain "?", and the query next because it may
    // contain "/" and ":". A trailing "#" or "?" with nothing after it is stored as an empty text,
    // which differs from none.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        const QStringView fragment = rest.sliced(hash + 1);
        if (!matches(fragment, isQueryChar)) return std::nullopt;
        uri.fragment_ = fragment.toString();
        rest = rest.first(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        if (!matches(query, isQueryChar)) return std::nullopt;
        uri.query_ = query.toString();
        rest = rest.first(question);
    }

    // A scheme is what comes before the first ":" when no "/" comes earlier. In a relative
    // reference the first segment may not hold a ":" at all.
    const qsizetype colon = rest.indexOf(u':');
    const qsizetype slash = rest.indexOf(u'/');
    if (colon >= 0 && (slash < 0 || colon < slash)) {
        if (!isScheme(rest.first(colon))) return std::nullopt;
        uri.scheme_ = rest.first(colon).toString();
        rest = rest.sliced(colon + 1);
    }

    // Without "//" the user info and host stay none. With it the host is always set, though it may
    // be "".
    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        const qsizetype end = rest.indexOf(u'/');
        QStringView authority = end >= 0 ? rest.first(end) : rest;
        rest = end >= 0 ? rest.sliced(end) : QStringView();

        // Cuts at the first "@"; a second one would land in the host, whose character set refuses
        // it, so an "@" in a password must be written %40.
        const qsizetype at = authority.indexOf(u'@');
        if (at >= 0) {
            const QStringView userInfo = authority.first(at);
            if (!matches(userInfo, isUserInfoChar)) return std::nullopt;
            uri.userInfo_ = userInfo.toString();
            authority = authority.sliced(at + 1);
        }

        QStringView portText;
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0) return std::nullopt;
            // For "[::1]:443" close is 4, so the literal is the 3 characters "::1" and ":443"
            // remains for the port.
            const QStringView literal = authority.sliced(1, close - 1);
            if (!isIpv6(literal) && !isIpFuture(literal)) return std::nullopt;
            uri.host_ = literal.toString();
            uri.ipLiteral_ = true;
            const QStringView after = authority.sliced(close + 1);
            if (!after.isEmpty()) {
                if (after[0] != u':') return std::nullopt;
                portText = after.sliced(1);
            }
        } else {
            // Any further ":" ends up in the port text and fails the digit check below, which is
            // how an IPv6 address without brackets is refused.
            const qsizetype portColon = authority.indexOf(u':');
            const QStringView host = portColon >= 0 ? authority.first(portColon) : authority;
            if (!matches(host, isRegNameChar)) return std::nullopt;
            uri.host_ = host.toString();
            if (portColon >= 0) portText = authority.sliced(portColon + 1);
        }
        // Only the digits are checked, not the range: "99999" parses and port() returns 99999, so
        // callers must compare it with 65535 themselves.
        for (QChar c : portText) {
            if (!isDigit(c.unicode())) return std::nullopt;
        }
        uri.portDigits_ = portText.toString();
    }

    if (!matches(rest, isPathChar)) return std::nullopt;
    uri.path_ = rest.toString();
    return uri;
}

std::optional<QString> UriComponents::user() const {
    if (!userInfo_) return std::nullopt;
    // Split before decoding: "a%3Ab:c" gives user "a:b" and password "c". Without a ":" the whole
    // text is the user and password() gives none.
    const qsizetype colon = userInfo_->indexOf(u':');
    return percentDecode(colon >= 0 ? QStringView(*userInfo_).first(colon) : QStringView(*userInfo_));
}

std::optional<QString> UriComponents::password() const {
    if (!userInfo_) return std::nullopt;
    const qsizetype colon = userInfo_->indexOf(u':');
    if (colon < 0) return std::nullopt;
    return percentDecode(QStringView(*userInfo_).sliced(colon + 1));
}

std::optional<QString> UriComponents::host() const {
    if (!host_) return std::nullopt;
    // Returned as it stands, since neither literal form admits a "%".
    if (ipLiteral_) return *host_;
    return percentDecode(*host_);
}

std::optional<qint64> UriComponents::port() const { return parseDigits(portDigits_); }

// Unlike the other getters it falls back to the encoded text when decoding fails, so "/%FF" comes
// back unchanged.
QString UriComponents::path() const { return percentDecode(path_).value_or(path_); }

std::optional<QString> UriComponents::query() const { return query_; }

std::optional<QString> UriComponents::fragment() const {
    if (!fragment_) return std::nullopt;
    return percentDecode(*fragment_);
}

QList<UriComponents::QueryItem> UriComponents::queryItems() const {
    QList<QueryItem> items;
    if (!query_) return items;
    // Empty items are kept: "a=1&&b=x=y" gives a with "1", an empty name without a value, and b
    // with "x=y". A "+" stays a "+" and does not become a blank.
    for (QStringView item : QStringView(*query_).split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const std::optional<QString> name = percentDecode(equals >= 0 ? item.first(equals) : item);
        if (!name) continue;
        items.append({*name, equals >= 0 ? percentDecode(item.sliced(equals + 1)) : std::nullopt});
    }
    return items;
}
