// Runs one step of the account storage in a process of its own, so a test can show that
// the password survives in the desktop's Secret Service rather than in a process's memory:
//
//     keychain_probe save <password>     store an account with that password
//     keychain_probe load <password>     load it; exit 0 when the password came back
//     keychain_probe item <password>     exit 0 when the keychain item holds that password
//     keychain_probe noitem              exit 0 when there is no keychain item
//     keychain_probe reset               load, then reset the account
//     keychain_probe plaintext           exit 0 when no stored text holds a password
//
// The password itself is never printed.

#include "Quorrin/backend/UserInfo.h"

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

const QString kItem = QStringLiteral("userInfo.passwd");

int report(bool ok, const char* what) {
    std::printf("%s: %s\n", what, ok ? "yes" : "no");
    return ok ? 0 : 1;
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
        UserInfo& u = UserInfo::shared();
        u.phone = QStringLiteral("reader@example.com");
        u.logintype = 1;
        u.islogin = true;
        u.uuid = QStringLiteral("6F1C2A9E-3B7D-4E5A-9C08-1D2E3F4A5B6C");
        u.deviceid = QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
        u.passwd = password;
        UserInfo::save();
        rc = report(true, "saved");
    } else if (step == QLatin1String("load")) {
        UserInfo::load();
        rc = report(UserInfo::shared().passwd == password && UserInfo::shared().phone == QLatin1String("reader@example.com"),
                    "password loaded");
    } else if (step == QLatin1String("item")) {
        rc = report(Keychain::password(kItem) == std::optional<QString>(password), "item holds the password");
    } else if (step == QLatin1String("noitem")) {
        rc = report(!Keychain::password(kItem).has_value(), "no item");
    } else if (step == QLatin1String("reset")) {
        UserInfo::load();
        UserInfo::resetAccount();
        rc = report(UserInfo::shared().passwd.isEmpty(), "reset");
    } else if (step == QLatin1String("plaintext")) {
        const QString stored = UserDefaults::standard().string(QStringLiteral("userInfo")).value_or(QString());
        rc = report(stored.contains(QLatin1String("\"passwd\":\"\"")), "stored text without password");
    }
    UserDefaults::standard().synchronize();
    return rc;
}
