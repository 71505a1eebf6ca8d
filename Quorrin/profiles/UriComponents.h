#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// A share link read as an RFC 3986 URI reference, strictly: blanks, control characters,
// characters outside ASCII, characters outside the grammar of their component and "%" not
// followed by two hexadecimal digits all refuse the text. Links come from pasteboards,
// QR codes and downloaded lists, so a text longer than kMaxLength is refused too.
//
// The component getters give percent-decoded texts (nothing when the decoded bytes are not
// UTF-8). An IP literal host comes back without its brackets, ready for the core.
class UriComponents {
public:
    static constexpr qsizetype kMaxLength = 64 * 1024;

    struct QueryItem {
        QString name;
        std::optional<QString> value;  // none for an item without "="
    };

    // None when `text` is not a URI reference.
    static std::optional<UriComponents> parse(const QString& text);

    // The text as given.
    const QString& text() const { return text_; }
    // "" for a relative reference.
    const QString& scheme() const { return scheme_; }

    std::optional<QString> user() const;
    std::optional<QString> password() const;
    std::optional<QString> host() const;
    // The port digits as a number (saturated far above 65535 when they do not fit); none
    // without a port or with an empty one.
    std::optional<qint64> port() const;
    QString path() const;
    std::optional<QString> query() const;  // percent-encoded, as written
    std::optional<QString> fragment() const;
    // The query split at "&", each item at its first "=", names and values percent-decoded.
    // An item that does not decode keeps its name with no value, or is left out when its name
    // does not decode.
    QList<QueryItem> queryItems() const;

private:
    UriComponents() = default;

    QString text_;
    QString scheme_;
    std::optional<QString> userInfo_;  // encoded
    std::optional<QString> host_;      // encoded; brackets removed from an IP literal
    bool ipLiteral_ = false;
    QString portDigits_;
    QString path_;  // encoded
    std::optional<QString> query_;
    std::optional<QString> fragment_;  // encoded
};

// Percent-decoding of one component: none for a "%" without two hexadecimal digits after it
// or for decoded bytes that are not UTF-8.
std::optional<QString> percentDecode(QStringView text);

// The UTF-8 bytes of `text` percent-encoded for a fragment: letters, digits and
// - . _ ~ ! $ & ' ( ) * + , ; = : @ / ? stay as they are.
QString percentEncodeFragment(const QString& text);

// Reads text of ASCII decimal digits as a number, saturating far above any port or
// capacity instead of overflowing. None for an empty text or any other character.
std::optional<qint64> parseDigits(QStringView text);
