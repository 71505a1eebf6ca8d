#include "platform/NotificationHub.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

NotificationHub& NotificationHub::shared() {
    static NotificationHub hub;
    return hub;
}

void NotificationHub::addObserver(const void* observer, const QString& name, Handler handler) {
    for (Entry& e : entries_) {
        if (e.observer == observer && e.name == name) {
            e.handler = std::move(handler);
            return;
        }
    }
    entries_.push_back(Entry{observer, name, std::move(handler), nextId_++});
}

void NotificationHub::removeObserver(const void* observer) {
    std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void NotificationHub::removeObserver(const void* observer, const QString& name) {
    std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer && e.name == name; });
}

void NotificationHub::post(const QString& name, const QString& object) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [this, name, object] { deliver(name, object); }, Qt::QueuedConnection);
        return;
    }
    deliver(name, object);
}

void NotificationHub::deliver(const QString& name, const QString& object) {
    // Snapshot: handlers may register or unregister observers while we dispatch. An
    // observer removed by an earlier handler of this post is skipped.
    std::vector<std::pair<quint64, Handler>> snapshot;
    for (const Entry& e : entries_)
        if (e.name == name) snapshot.emplace_back(e.id, e.handler);
    // The id is copied out: clang 14 (the fuzzing build) cannot capture a structured binding
    // in a lambda.
    for (const auto& [entryId, handler] : snapshot) {
        const quint64 id = entryId;
        const bool stillRegistered =
            std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        if (stillRegistered && handler) handler(object);
    }
}
