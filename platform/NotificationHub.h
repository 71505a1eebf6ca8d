#pragma once

#include <QString>

#include <functional>
#include <vector>

// Named notifications with one text object, delivered synchronously on the main thread.
// An observer is identified by its address; registering the same observer for the same
// name again replaces the handler instead of adding a second one.
class NotificationHub {
public:
    using Handler = std::function<void(const QString& object)>;

    static NotificationHub& shared();

    void addObserver(const void* observer, const QString& name, Handler handler);
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const QString& name);

    // Calls every handler registered for `name` at the moment of the call, in the order
    // they were registered. A handler that adds or removes observers does not change who
    // receives this post. From another thread the post is queued to the main thread.
    void post(const QString& name, const QString& object = QString());

private:
    struct Entry {
        const void* observer;
        QString name;
        Handler handler;
        quint64 id;
    };
    std::vector<Entry> entries_;
    quint64 nextId_ = 1;

    void deliver(const QString& name, const QString& object);
};
