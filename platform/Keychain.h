#pragma once

#include <QString>

#include <optional>

// Secrets of the application (the account password) in the desktop's Secret Service
// (libsecret: GNOME Keyring, KWallet). Each secret is one item named by `item`.
//
// Without a reachable Secret Service the secret is kept in this process's memory only and
// one line says so; it is never written anywhere in clear text. Main thread only: the
// calls are synchronous D-Bus calls.
namespace Keychain {

// Replaces the item's secret. False when it could only be kept in memory.
bool setPassword(const QString& item, const QString& secret);
// The item's secret, or none when there is no such item.
std::optional<QString> password(const QString& item);
// Removes the item (from the service and from memory).
void removePassword(const QString& item);

// Whether a session bus is there to ask (the Secret Service itself may still be missing).
bool sessionBusConfigured();

// Forgets the secrets kept in memory and whether the fallback was announced. For tests.
void resetForTesting();

}  // namespace Keychain
