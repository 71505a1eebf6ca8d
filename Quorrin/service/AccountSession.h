#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The signed-in account's own requests: binding a referrer's invite code, and signing out.
class AccountSession : public QObject {
    Q_OBJECT

public:
    explicit AccountSession(QObject* parent = nullptr);

    // Binds a referrer's invite code, exactly as given, to the stored account and device
    // ("//auth/binding_ref"). An accepted binding signs in again quietly, so the account's
    // referrer and rewards come back fresh.
    void bindInviteCode(const QString& code);

    // Forgets the stored account at once, whatever the backend says; a device that has an
    // address on record is also taken offline (the reply is not waited for).
    static void signOut();

signals:
    // The binding's reply: its "msg", the network error when none came, nothing for a reply
    // without "ret" ("error: no ret" is logged).
    void bindingReplied(const std::optional<QString>& message);
};
