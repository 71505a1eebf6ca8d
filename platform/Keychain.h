#pragma once

#include <QString>

#include <functional>
#include <optional>

class QObject;

// Secrets of the application (the account password) in the desktop's Secret Service
// (libsecret: GNOME Keyring, KWallet). Each secret is one item named by `item`.
//
// This run's copy of each secret is kept in memory and is what password() answers; the
// Secret Service is asked in the background (libsecret's asynchronous calls, one at a time,
// in order), so a keyring that prompts (to unlock, or to create a first keyring) never holds
// up the main thread. A store, read or removal that the user declines or that cannot be
// answered makes this run stop asking: the secrets stay in memory only, one line says so,
// and nothing prompts again until the next start. Without a reachable Secret Service the
// same holds from the start. A secret is never written anywhere in clear text. Main thread
// only.
namespace Keychain {

// Keeps the item's secret for this run at once, and stores it in the Secret Service in the
// background unless it holds that secret already.
void setPassword(const QString& item, const QString& secret);
// The item's secret as this run knows it (set, or read by fetchPassword()); none otherwise.
// Never waits.
std::optional<QString> password(const QString& item);
// Reads the item from the Secret Service once per run, in the background, then runs `done`
// on the main thread (dropped when `receiver` is destroyed first; nullptr ties it to the
// application). When there is nothing to ask (already known this run, no Secret Service, or
// asking was given up) `done` runs at once, before this returns.
void fetchPassword(const QString& item, const QObject* receiver, std::function<void()> done);
// Removes the item (from memory at once, from the Secret Service in the background).
void removePassword(const QString& item);

// Whether a session bus is there to ask (the Secret Service itself may still be missing).
bool sessionBusConfigured();

// True while a call to the Secret Service is under way or waiting its turn.
bool busy();

// Forgets the secrets kept in memory, what was asked and whether asking was given up;
// answers of calls still under way are ignored. For tests.
void resetForTesting();

}  // namespace Keychain
