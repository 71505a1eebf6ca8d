/*
 * Carries one ping across threads: a pool thread resolves the host, then a queued call creates and
 * starts the pinger on the application object's thread. A return of true means only that the
 * lookup was queued; when the host does not resolve, `result` is not called.
 */
#include "Quorrin/panel/IcmpServerPinger.h"

#include "platform/Pinger.h"

#include <QCoreApplication>
#include <QThreadPool>

bool IcmpServerPinger::ping(const QString& ip, Result result) {
    const QString host = ip.trimmed();
    if (host.isEmpty()) return false;
    std::shared_ptr<PingService> service = PingService::create();
    // A name lookup can take seconds; it never runs on the main thread.
    QThreadPool::globalInstance()->start([service, host, result = std::move(result)] {
        const std::optional<QString> address = service->lookupIPv4(host);
        if (!address) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [service, host, address = *address, result] {
                std::shared_ptr<Pinger> pinger = service->makePinger(host, address, PingerSettings{});
                // The pinger holds this handler, so a shared pointer captured in it would keep the
                // pinger alive through itself.
                std::weak_ptr<Pinger> weak = pinger;
                pinger->setReplyHandler([weak, result](const PingReply& reply) {
                    if (const std::shared_ptr<Pinger> running = weak.lock()) running->stop();
                    result(reply.duration);
                });
                pinger->start();
            },
            Qt::QueuedConnection);
    });
    return true;
}
