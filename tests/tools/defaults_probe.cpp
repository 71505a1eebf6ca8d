// Writes or reads a user-defaults file from its own process, so the tests can check
// that every value type survives a restart.
//   defaults_probe write <path>   stores one value of each type and exits
//   defaults_probe read <path>    prints each key with the type and value it reads back
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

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

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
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
