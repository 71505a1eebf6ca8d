// Runs one step of the account storage in a process of its own, so a test can show that
// the password survives in the desktop's Secret Service rather than in a process's memory:
//
//     keychain_probe save <password>     store an account with that password
//     keychain_probe load <password>     load it; exit 0 when the password came back
//     keychain_probe item <password>     exit 0 when the keychain item holds that password
//     keychain_probe noitem              exit 0 when there is no keychain item
//     keychain_probe reset               load, then reset the account
//     keychain_probe plaintext           exit 0 when no stored text holds a password
//     keychain_probe declined <password> store it twice into a keyring that cannot be
//                                        created; exit 0 when both stay in memory
//     keychain_probe pending <password>  store it while a prompt stays open; exit 0 when the
//                                        main thread keeps running meanwhile
//
// The password itself is never printed.

#include "Quorrin/backend/UserInfo.h"

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

#include <cstdio>

namespace {

const QString kItem = QStringLiteral("userInfo.passwd");

int report(bool ok, const char* what) {
    std::printf("%s: %s\n", what, ok ? "yes" : "no");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// Runs the event loop until `done` holds or `ms` pass.
bool runUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Reads the item from the keychain and waits for every call to end.
bool settle() {
    bool fetched = false;
    Keychain::fetchPassword(kItem, nullptr, [&] { fetched = true; });
    return runUntil([&] { return fetched && !Keychain::busy(); }, 30'000);
}

void saveAccount(const QString& password) {
    UserInfo& u = UserInfo::shared();
    u.phone = QStringLiteral("reader@example.com");
    u.logintype = 1;
    u.islogin = true;
    u.uuid = QStringLiteral("6F1C2A9E-3B7D-4E5A-9C08-1D2E3F4A5B6C");
    u.deviceid = QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    u.passwd = password;
    UserInfo::save();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return 2;
    const QString step = args.at(0);
    const QString password = args.value(1);
    int rc = 2;
    if (step == QLatin1String("save")) {
        saveAccount(password);
        rc = report(settle(), "saved");
    } else if (step == QLatin1String("declined")) {
        saveAccount(password);
        const bool first = settle();
        saveAccount(password + QStringLiteral("2"));
        const bool second = settle();
        rc = report(first && second && Keychain::password(kItem) == password + QStringLiteral("2"),
                    "kept in memory after a declined store");
    } else if (step == QLatin1String("pending")) {
        saveAccount(password);
        // The prompt stays open: the store is still under way, and the main thread turns.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        runUntil([] { return false; }, 2000);
        rc = report(Keychain::busy() && ticks >= 20 && Keychain::password(kItem) == password,
                    "main thread free while the prompt is open");
    } else if (step == QLatin1String("load")) {
        settle();
        UserInfo::load();
        rc = report(UserInfo::shared().passwd == password && UserInfo::shared().phone == QLatin1String("reader@example.com"),
                    "password loaded");
    } else if (step == QLatin1String("item")) {
        settle();
        rc = report(Keychain::password(kItem) == std::optional<QString>(password), "item holds the password");
    } else if (step == QLatin1String("noitem")) {
        settle();
        rc = report(!Keychain::password(kItem).has_value(), "no item");
    } else if (step == QLatin1String("reset")) {
        settle();
        UserInfo::load();
        UserInfo::resetAccount();
        settle();
        rc = report(UserInfo::shared().passwd.isEmpty(), "reset");
    } else if (step == QLatin1String("plaintext")) {
        const QString stored = UserDefaults::standard().string(QStringLiteral("userInfo")).value_or(QString());
        rc = report(stored.contains(QLatin1String("\"passwd\":\"\"")), "stored text without password");
    }
    // What was handed to the keychain reaches it before the process ends (an open prompt
    // excepted).
    if (step != QLatin1String("pending")) runUntil([] { return !Keychain::busy(); }, 30'000);
    UserDefaults::standard().synchronize();
    return rc;
}
