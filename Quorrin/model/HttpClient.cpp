#include "Quorrin/model/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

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

// What a request has read so far, and why we stopped it, if we did.
struct Transfer {
    QByteArray body;
    QString stoppedBecause;
};

// Reads the body as it arrives, so that it is counted (and never held twice), and stops the
// request at the size bound or the deadline.
void enforceLimits(QNetworkReply* reply, const HttpGetLimits& limits, const std::shared_ptr<Transfer>& transfer) {
    const auto stop = [reply, transfer](const QString& why) {
        if (!transfer->stoppedBecause.isEmpty()) return;
        transfer->stoppedBecause = why;
        transfer->body.clear();
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limits, transfer, stop] {
        if (!transfer->stoppedBecause.isEmpty()) return;
        transfer->body += reply->readAll();
        if (limits.maxBytes > 0 && transfer->body.size() > limits.maxBytes)
            stop(QStringLiteral("The reply is larger than %1 bytes.").arg(limits.maxBytes));
    });
    if (limits.maxBytes > 0) {
        // A declared length over the bound fails before any of the body is read.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limits, stop] {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > limits.maxBytes)
                stop(QStringLiteral("The reply is larger than %1 bytes.").arg(limits.maxBytes));
        });
    }
    if (limits.deadline.count() > 0) {
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [limits, stop] {
            stop(QStringLiteral("The request took longer than %1 ms.").arg(limits.deadline.count()));
        });
        timer->start(limits.deadline);
    }
}

HttpTextReply readReply(QNetworkReply& reply, Transfer& transfer) {
    HttpTextReply out;
    if (!transfer.stoppedBecause.isEmpty()) {
        out.error = transfer.stoppedBecause;
        return out;
    }
    out.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply.error();
    if (out.status != 0 && (out.status < 200 || out.status > 299)) {
        // An error page is no answer to our question, whatever its body says.
        const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        out.error = QStringLiteral("HTTP status %1").arg(out.status) + (reason.isEmpty() ? QString() : u' ' + reason);
        return out;
    }
    if (error != QNetworkReply::NoError) {
        // Our own stops are handled above, so a cancelled one ran out of idle time.
        out.error = error == QNetworkReply::OperationCanceledError ? QStringLiteral("The request timed out.")
                                                                   : reply.errorString();
        return out;
    }
    transfer.body += reply.readAll();
    out.body = bodyText(transfer.body, reply.header(QNetworkRequest::ContentTypeHeader).toString());
    out.ok = true;
    return out;
}

}  // namespace

void HttpClient::getText(const QUrl& url, std::chrono::milliseconds timeout, Completion done,
                         const HttpGetLimits& limits) {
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
    const auto transfer = std::make_shared<Transfer>();
    enforceLimits(reply, limits, transfer);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, transfer, done = std::move(done)] {
        const HttpTextReply result = readReply(*reply, *transfer);
        reply->deleteLater();
        done(result);
    });
}

QString HttpClient::loggableUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return QStringLiteral("(not a URL)");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}
