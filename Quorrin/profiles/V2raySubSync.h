#pragma once

#include "Quorrin/model/HttpClient.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <memory>

// One sync of the subscriptions: downloads every subscription's list and replaces the
// profiles that the subscription produced earlier by those of its current links. Progress
// goes out line by line as "NOTIFY_UPDATE_SubSync" (see postProgress).
//
// One object is made per sync; each outstanding download holds it until its completion
// has run. Everything runs on the main thread.
class V2raySubSync : public std::enable_shared_from_this<V2raySubSync> {
public:
    static inline const QString kNotification = QStringLiteral("NOTIFY_UPDATE_SubSync");

    // The largest list a subscription may send. Real lists are a few hundred kilobytes; a
    // larger body is a broken or hostile server, and reading it would take the memory of
    // the whole desktop.
    static constexpr qint64 kMaxListBytes = 32 * 1024 * 1024;
    // The longest a whole download may take, however slowly its data keeps coming.
    static constexpr std::chrono::milliseconds kDefaultDownloadDeadline{180'000};

    // Reloads the subscription list and starts one download per subscription, all at once,
    // without waiting for any reply. Each reply is handled when it arrives, in whatever order.
    static void syncAll();

    // Completion of one download of the subscription `name` from `url`.
    void onDownloadFinished(const HttpTextReply& reply, const QString& name, const QString& url) const;

    // Replaces the profiles of the subscription `name` by those of the links in `body` (base64
    // of a list of links, or the plain list). A body that holds no share link leaves the old
    // profiles alone.
    void importDownloadedList(const QString& body, const QString& name, const QString& url) const;

    // Imports one share link as a profile of the subscription `name`.
    void importLink(const QString& line, const QString& name) const;

    // Posts tip + text + "\n"; when `uri` is not empty, posts "url: " + uri + "\n\n\n" after it.
    // Prints "SubSync " + tip + text.
    static void postProgress(const QString& tip, const QString& uri, const QString& text);

    // Time a download may go without any data before it fails; 60 seconds unless a test
    // sets another.
    static void setDownloadTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds downloadTimeout();
    // Time a whole download may take; kDefaultDownloadDeadline unless a test sets another.
    static void setDownloadDeadline(std::chrono::milliseconds deadline);
    static std::chrono::milliseconds downloadDeadline();

private:
    // postProgress with another text for the printed line, which must not carry what the
    // user's own log may show (a subscription's query, the links of a body).
    static void report(const QString& tip, const QString& uri, const QString& text, const QString& printed);
    // The links of the stored profiles, in canonical form (NFC).
    using HeldLinks = QSet<QString>;
    static HeldLinks heldLinks();
    // importLink without the refresh of the views; true when a profile was added (and its
    // link then added to `held`).
    bool importLinkQuietly(const QString& line, const QString& name, HeldLinks& held) const;
};
