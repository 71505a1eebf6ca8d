// Drives the profile store and the subscription list from a process of its own, so tests
// can check what survives a restart and what a fresh process does first.
//   profile_store_probe <command>...   runs the commands in order, then flushes
// Commands:
//   add <remark> <json> <0|1> <url> <subscribe>   V2rayServer::addProfile
//   save <index> <0|1> <json>                     V2rayServer::saveProfileAt (prints the result)
//   remove <index>                                V2rayServer::removeProfileAt
//   move <from> <to>                              V2rayServer::moveProfile
//   list                                          prints every profile, the stored list and the current name
//   subadd <remark> <url>                         V2raySubscribe::addSubscription
//   sublist                                       prints every subscription and the stored list
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString storedList(const QString& key) {
    const std::optional<QStringList> list = UserDefaults::standard().stringArray(key);
    return list ? list->join(u',') : QStringLiteral("(absent)");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto next = [&args]() { return args.isEmpty() ? QString() : args.takeFirst(); };
    while (!args.isEmpty()) {
        const QString command = next();
        if (command == QLatin1String("add")) {
            const QString remark = next(), json = next();
            const bool valid = next() == QLatin1String("1");
            const QString url = next(), subscribe = next();
            V2rayServer::addProfile(remark, json, valid, url, subscribe);
        } else if (command == QLatin1String("save")) {
            const qsizetype index = next().toLongLong();
            const bool valid = next() == QLatin1String("1");
            print(QStringLiteral("save\t") + V2rayServer::saveProfileAt(index, valid, next()));
        } else if (command == QLatin1String("remove")) {
            V2rayServer::removeProfileAt(next().toLongLong());
        } else if (command == QLatin1String("move")) {
            const qsizetype from = next().toLongLong();
            V2rayServer::moveProfile(from, next().toLongLong());
        } else if (command == QLatin1String("list")) {
            for (const auto& p : V2rayServer::profiles())
                print(QStringList{QStringLiteral("profile"), p->name, p->remark, p->json(),
                                  p->isValid ? QStringLiteral("1") : QStringLiteral("0"), p->url, p->subscribe,
                                  p->speed}
                          .join(u'\t'));
            print(QStringLiteral("stored\t") + storedList(QStringLiteral("v2rayServerList")));
            print(QStringLiteral("current\t") +
                  UserDefaults::standard().string(QStringLiteral("v2rayCurrentServerName")).value_or("(absent)"));
        } else if (command == QLatin1String("subadd")) {
            const QString remark = next();
            V2raySubscribe::addSubscription(remark, next());
        } else if (command == QLatin1String("sublist")) {
            for (const auto& s : V2raySubscribe::subscriptions())
                print(QStringList{QStringLiteral("subscription"), s->name, s->remark,
                                  s->isValid ? QStringLiteral("1") : QStringLiteral("0"), s->url}
                          .join(u'\t'));
            print(QStringLiteral("substored\t") + storedList(QStringLiteral("v2raySubList")));
        } else {
            print(QStringLiteral("unknown command ") + command);
            return 2;
        }
    }
    return UserDefaults::standard().synchronize() ? 0 : 1;
}
