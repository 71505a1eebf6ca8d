/*
 * Registers handlers on a NotificationHub and posts to it, from the test's own thread and from a
 * worker. The tests pin down when a handler runs relative to post(), which handlers a running post
 * still reaches, and the thread on which a handler is called.
 */
#include "support/TestEnvironment.h"

#include "platform/NotificationHub.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace {

TEST(NotificationHub, RegistrationIsIdempotentAndDeliveryIsSynchronous) {
    NotificationHub hub;
    int a = 0;
    QString object;
    const int observer = 0;
    hub.addObserver(&observer, QStringLiteral("n"), [&](const QString& o) { ++a; object = o; });
    // Same observer and same name as above: a second registration that counted would make the post
    // below raise a to 2.
    hub.addObserver(&observer, QStringLiteral("n"), [&](const QString& o) { ++a; object = o; });
    hub.post(QStringLiteral("n"), QStringLiteral("line"));
    // Read straight after post() with no event loop run in between, so the handler has already
    // run.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(object, QStringLiteral("line"));
    hub.post(QStringLiteral("other"));
    EXPECT_EQ(a, 1);
    hub.removeObserver(&observer, QStringLiteral("n"));
    hub.post(QStringLiteral("n"));
    EXPECT_EQ(a, 1);
}

TEST(NotificationHub, DispatchUsesASnapshotOfTheObservers) {
    NotificationHub hub;
    // Observers are told apart by address, so three variables are needed although their values are
    // equal.
    const int first = 0, second = 0, late = 0;
    QStringList calls;
    hub.addObserver(&first, QStringLiteral("n"), [&](const QString&) {
        calls << QStringLiteral("first");
        // Added during the post: receives the next post only.
        hub.addObserver(&late, QStringLiteral("n"), [&](const QString&) { calls << QStringLiteral("late"); });
        // Removed during the post: not called any more.
        hub.removeObserver(&second);
    });
    hub.addObserver(&second, QStringLiteral("n"), [&](const QString&) { calls << QStringLiteral("second"); });
    hub.post(QStringLiteral("n"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("first")});
    calls.clear();
    hub.post(QStringLiteral("n"));
    // The first handler runs again here and adds late once more; that repeat changes nothing, so
    // late is called once.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("late")}));
}

TEST(NotificationHub, PostsFromOtherThreadsArriveOnTheMainThread) {
    NotificationHub hub;
    const int observer = 0;
    QThread* deliveredOn = nullptr;
    QString object;
    hub.addObserver(&observer, QStringLiteral("n"), [&](const QString& o) {
        deliveredOn = QThread::currentThread();
        object = o;
    });
    // join() returns once post() has, so the worker is gone before the wait for delivery starts.
    std::thread([&] { hub.post(QStringLiteral("n"), QStringLiteral("from worker")); }).join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return deliveredOn != nullptr; }));
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(object, QStringLiteral("from worker"));
}

}  // namespace
