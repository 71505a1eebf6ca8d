// Writes or reads a user-defaults file from its own process, so the tests can check
// that every value type survives a restart.
//   defaults_probe write <path>   stores one value of each type and exits
//   defaults_probe read <path>    prints each key with the type and value it reads back
//   defaults_probe serve <ms>     the standard domain, flushed <ms> after a change, with the
//                                 quit signals of the application; takes commands on stdin,
//                                 one a line, and answers each:
//       set <key> <text>   -> "ok"            fill <n>  -> "ok" (n values of 4 KB)
//       flush              -> "flushed"       churn     -> "churning" once a background write
//       quit               (the application's quit)      has ended; changes a value every ms
#include "Quorrin/runtime/QuitSignals.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

void writeAll(UserDefaults& d) {
    d.setString("text", QStringLiteral("héllo 你好"));
    d.setInteger("integer", -1234567890123LL);
    d.set("real", 2.5);
    d.setBool("bool", true);
    d.set("data", QByteArray("\x00\x01\xff", 3));
    d.setStringArray("array", {QStringLiteral("a"), QStringLiteral("b")});
    d.set("dictionary", QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}, {QStringLiteral("n"), 7}});
}

QString describe(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString: return QStringLiteral("text:") + v.toString();
    case QMetaType::LongLong: return QStringLiteral("integer:") + QString::number(v.toLongLong());
    case QMetaType::Double: return QStringLiteral("real:") + QString::number(v.toDouble());
    case QMetaType::Bool: return QStringLiteral("bool:") + (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    case QMetaType::QByteArray: return QStringLiteral("data:") + QString::fromLatin1(v.toByteArray().toHex());
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant& e : v.toList()) items << describe(e);
        return QStringLiteral("array:[") + items.join(u',') + u']';
    }
    case QMetaType::QVariantMap: {
        QStringList items;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it) items << it.key() + u'=' + describe(it.value());
        return QStringLiteral("dictionary:{") + items.join(u',') + u'}';
    }
    default: return QStringLiteral("other");
    }
}

void answer(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

int serve(QCoreApplication& app, int flushDelayMs) {
    QuitSignals::install();
    UserDefaults& d = UserDefaults::standard();
    d.setFlushDelayForTesting(std::chrono::milliseconds(flushDelayMs));
    QByteArray pending;
    QTimer churn;
    int churned = 0;
    QObject::connect(&churn, &QTimer::timeout, &app, [&] {
        d.set(QStringLiteral("churn"), QByteArray(4096, static_cast<char>('a' + ++churned % 26)));
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QStringList words = QString::fromUtf8(pending.left(end)).split(u' ');
            pending.remove(0, end + 1);
            const QString command = words.value(0);
            if (command == QLatin1String("set")) {
                d.setString(words.value(1), words.mid(2).join(u' '));
                answer("ok");
            } else if (command == QLatin1String("fill")) {
                const int count = words.value(1).toInt();
                for (int i = 0; i < count; ++i)
                    d.set(QStringLiteral("config.%1").arg(i), QByteArray(4096, static_cast<char>('A' + i % 26)));
                answer("ok");
            } else if (command == QLatin1String("flush")) {
                answer(d.synchronize() ? "flushed" : "failed");
            } else if (command == QLatin1String("churn")) {
                const int before = d.writeCountForTesting();
                churn.start(1);
                auto* watch = new QTimer(&app);
                QObject::connect(watch, &QTimer::timeout, &app, [&d, before, watch] {
                    if (d.writeCountForTesting() <= before) return;
                    watch->stop();
                    answer("churning");
                });
                watch->start(1);
            } else if (command == QLatin1String("quit")) {
                QCoreApplication::quit();
            }
        }
    });
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("serve")) return serve(app, QString::fromLocal8Bit(argv[2]).toInt());
    UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
    if (mode == QLatin1String("write")) {
        writeAll(defaults);
        // Let the main-loop flush do the work, as in the application.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (mode == QLatin1String("read")) {
        const QVariantMap all = defaults.snapshot();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            std::printf("%s %s\n", it.key().toUtf8().constData(), describe(it.value()).toUtf8().constData());
        return 0;
    }
    return 2;
}
