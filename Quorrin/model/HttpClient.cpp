#include "Quorrin/model/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

namespace {

// One manager for the process, owned by the application object so it is gone before Qt
// shuts down; its replies belong to it and die with it.
QNetworkAccessManager& manager() {
    static QPointer<QNetworkAccessManager> shared;
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        shared->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return *shared;
}

bool fetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The body read with the charset named by the Content-Type header; UTF-8 when it names none
// or one we cannot read. Broken sequences become replacement characters.
QString bodyText(const QByteArray& bytes, const QString& contentType) {
    static const QRegularExpression charsetParam(QStringLiteral(R"(;\s*charset\s*=\s*"?([^";\s]+))"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charsetParam.match(contentType);
    if (m.hasMatch()) {
        QStringDecoder named(m.captured(1).toLatin1().constData());
        if (named.isValid()) return named.decode(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8.decode(bytes);
}

HttpTextReply readReply(QNetworkReply& reply) {
    HttpTextReply out;
    out.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply.error();
    if (out.status != 0 && (out.status < 200 || out.status > 299)) {
        // An error page is no answer to our question, whatever its body says.
        const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        out.error = QStringLiteral("HTTP status %1").arg(out.status) + (reason.isEmpty() ? QString() : u' ' + reason);
        // Kept apart from `body`, so no one takes it for an answer by mistake; the editor
        // shows it, as a browser would.
        out.errorBody = bodyText(reply.readAll(), reply.header(QNetworkRequest::ContentTypeHeader).toString());
        return out;
    }
    if (error != QNetworkReply::NoError) {
        // We never abort a request ourselves, so a cancelled one ran out of time.
        out.error = error == QNetworkReply::OperationCanceledError ? QStringLiteral("The request timed out.")
                                                                   : reply.errorString();
        return out;
    }
    out.body = bodyText(reply.readAll(), reply.header(QNetworkRequest::ContentTypeHeader).toString());
    out.ok = true;
    return out;
}

}  // namespace

void HttpClient::getText(const QUrl& url, std::chrono::milliseconds timeout, Completion done) {
    if (!fetchable(url)) {
        // Later, like every other completion, so callers see one behaviour.
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
            HttpTextReply refused;
            refused.error = QStringLiteral("Only http and https URLs with a host can be fetched.");
            done(refused);
        });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = manager().get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        const HttpTextReply result = readReply(*reply);
        reply->deleteLater();
        done(result);
    });
}

QString HttpClient::loggableUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return QStringLiteral("(not a URL)");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString HttpClient::loggableHost(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return QStringLiteral("(not a URL)");
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePort | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
}
