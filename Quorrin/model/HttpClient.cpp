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

constexpr qint64 kReadAheadBytes = 256 * 1024;

// What a request has read so far, and why we stopped it, if we did.
struct Transfer {
    // Kept in the pieces it came in: one buffer grown by appends would copy the whole body
    // again at every doubling, in one go on the main thread.
    QByteArrayList pieces;
    qsizetype size = 0;
    QString stoppedBecause;

    void add(QByteArray piece) {
        if (piece.isEmpty()) return;
        size += piece.size();
        pieces.append(std::move(piece));
    }
    QByteArray body() const { return pieces.size() == 1 ? pieces.front() : pieces.join(); }
    void clear() {
        pieces.clear();
        size = 0;
    }
};

// Reads the body as it arrives, so that it is counted (and never held twice), and stops the
// request at the size bound or the deadline.
void enforceLimits(QNetworkReply* reply, const HttpGetLimits& limits, const std::shared_ptr<Transfer>& transfer) {
    const auto stop = [reply, transfer](const QString& why) {
        if (!transfer->stoppedBecause.isEmpty()) return;
        transfer->stoppedBecause = why;
        transfer->clear();
        reply->abort();
    };
    // The network layer reads no further ahead than this, so however fast the peer sends,
    // each turn of the event loop takes over a small piece of the body.
    reply->setReadBufferSize(kReadAheadBytes);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limits, transfer, stop] {
        if (!transfer->stoppedBecause.isEmpty()) return;
        transfer->add(reply->readAll());
        if (limits.maxBytes > 0 && transfer->size > limits.maxBytes)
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
        // Kept apart from `body`, so no one takes it for an answer by mistake; the editor
        // shows it, as a browser would.
        transfer.add(reply.readAll());
        out.errorBody = bodyText(transfer.body(), reply.header(QNetworkRequest::ContentTypeHeader).toString());
        return out;
    }
    if (error != QNetworkReply::NoError) {
        // Our own stops are handled above, and a cancelled request has no completion left to
        // see it, so an abort here means the idle time ran out.
        out.error = error == QNetworkReply::OperationCanceledError ? QStringLiteral("The request timed out.")
                                                                   : reply.errorString();
        return out;
    }
    transfer.add(reply.readAll());
    out.body = bodyText(transfer.body(), reply.header(QNetworkRequest::ContentTypeHeader).toString());
    out.ok = true;
    return out;
}

}  // namespace

void HttpRequest::cancel() {
    QObject::disconnect(completion_);
    if (auto* reply = qobject_cast<QNetworkReply*>(task_.data())) reply->abort();
    task_.clear();
}

HttpRequest HttpClient::getText(const QUrl& url, std::chrono::milliseconds timeout, QObject* receiver,
                                Completion done, const HttpGetLimits& limits) {
    Q_ASSERT(receiver);
    HttpRequest request;
    if (!fetchable(url)) {
        // Later, like every other completion, so callers see one behaviour. The timer belongs
        // to the receiver and goes with it.
        auto* timer = new QTimer(receiver);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
        request.completion_ = QObject::connect(timer, &QTimer::timeout, receiver, [done = std::move(done)] {
            HttpTextReply refused;
            refused.error = QStringLiteral("Only http and https URLs with a host can be fetched.");
            done(refused);
        });
        request.task_ = timer;
        timer->start(0);
        return request;
    }
    QNetworkRequest get(url);
    get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    get.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    get.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = manager().get(get);
    const auto transfer = std::make_shared<Transfer>();
    enforceLimits(reply, limits, transfer);
    // The reply goes away when it ends, whether or not anyone still waits for it.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // The completion lives in a connection to the receiver: Qt drops it with the receiver.
    request.completion_ = QObject::connect(reply, &QNetworkReply::finished, receiver,
                                           [reply, transfer, done = std::move(done)] {
                                               done(readReply(*reply, *transfer));
                                           });
    // Nobody is left to read the answer: stop the transfer. A receiver announces its end
    // before Qt drops its connections, and abort() finishes the reply at once, so the
    // completion is let go first.
    QObject::connect(receiver, &QObject::destroyed, reply, [reply, completion = request.completion_] {
        QObject::disconnect(completion);
        reply->abort();
    });
    request.task_ = reply;
    return request;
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
