#include "platform/Keychain.h"

// Qt's "signals" keyword is a member name in GLib's headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "platform/Log.h"

#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

const char* const kServiceName = "com.zantor.mac.Quorrin";

const SecretSchema* schema() {
    static const SecretSchema s = {"com.zantor.mac.Quorrin.Password",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// One call to the Secret Service, waiting its turn or under way.
struct Call {
    enum class Kind { Store, Lookup, Clear } kind;
    QString item;
    QString secret;  // Store only
};

struct Waiter {
    QString item;
    bool hasReceiver = false;
    QPointer<const QObject> receiver;
    std::function<void()> done;
};

// Main thread only.
struct State {
    QHash<QString, QString> memory;  // this run's secrets
    QHash<QString, QString> stored;  // what the Secret Service is known to hold
    QSet<QString> known;             // items whose state this run knows (read, set or removed)
    bool givenUp = false;            // a call was declined or failed: no more calls this run
    bool announced = false;
    std::deque<Call> queue;  // the front one is under way
    std::vector<Waiter> waiters;
    quint64 generation = 0;  // calls of an earlier generation are ignored
};

State& state() {
    static State s;
    return s;
}

void announceFallback() {
    if (state().announced) return;
    state().announced = true;
    nslog(QStringLiteral(
        "keychain: no Secret Service available, or it did not answer; the account password is kept in memory only"));
}

bool mayAsk() { return !state().givenUp && Keychain::sessionBusConfigured(); }

void runWaiters(const QString& item) {
    std::vector<Waiter> ready;
    auto& waiters = state().waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->item == item) {
            ready.push_back(std::move(*it));
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (Waiter& w : ready) {
        if (w.hasReceiver && !w.receiver) continue;
        if (w.done) w.done();
    }
}

// Nothing more is asked this run: whoever waits for a read goes on with what this run
// knows.
void giveUp() {
    State& s = state();
    s.givenUp = true;
    s.queue.clear();
    announceFallback();
    QSet<QString> items;
    for (const Waiter& w : s.waiters) items.insert(w.item);
    for (const QString& item : items) {
        s.known.insert(item);
        runWaiters(item);
    }
}

void startNext();

// The answer to the call at the front of the queue.
struct Pending {
    quint64 generation;
};

void finishFront(bool ok, const std::optional<QString>& found) {
    State& s = state();
    if (s.queue.empty()) return;
    const Call call = s.queue.front();
    s.queue.pop_front();
    if (!ok) {
        giveUp();
        return;
    }
    switch (call.kind) {
        case Call::Kind::Store:
            s.stored.insert(call.item, call.secret);
            break;
        case Call::Kind::Clear:
            s.stored.remove(call.item);
            break;
        case Call::Kind::Lookup:
            // A secret set while the read was under way is newer than what was read.
            if (!s.known.contains(call.item)) {
                if (found) s.memory.insert(call.item, *found);
                s.known.insert(call.item);
            }
            if (found) s.stored.insert(call.item, *found);
            runWaiters(call.item);
            break;
    }
    startNext();
}

template <typename Finish>
GAsyncReadyCallback callback() {
    return [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        const auto [ok, found] = Finish{}(result, &error);
        if (error) g_error_free(error);
        if (pending->generation != state().generation) return;
        finishFront(ok, found);
    };
}

struct FinishStore {
    std::pair<bool, std::optional<QString>> operator()(GAsyncResult* result, GError** error) const {
        return {secret_password_store_finish(result, error) != FALSE, std::nullopt};
    }
};
struct FinishLookup {
    std::pair<bool, std::optional<QString>> operator()(GAsyncResult* result, GError** error) const {
        gchar* found = secret_password_lookup_finish(result, error);
        if (*error) return {false, std::nullopt};
        if (!found) return {true, std::nullopt};
        const QString text = QString::fromUtf8(found);
        secret_password_free(found);
        return {true, text};
    }
};
struct FinishClear {
    std::pair<bool, std::optional<QString>> operator()(GAsyncResult* result, GError** error) const {
        secret_password_clear_finish(result, error);
        // "Nothing to remove" is no failure.
        return {*error == nullptr, std::nullopt};
    }
};

void startNext() {
    State& s = state();
    if (s.queue.empty()) return;
    const Call& call = s.queue.front();
    const QByteArray account = call.item.toUtf8();
    auto* pending = new Pending{s.generation};
    switch (call.kind) {
        case Call::Kind::Store: {
            const QByteArray value = call.secret.toUtf8();
            secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, "Quorrin account password", value.constData(),
                                  nullptr, callback<FinishStore>(), pending, "service", kServiceName, "account",
                                  account.constData(), nullptr);
            break;
        }
        case Call::Kind::Lookup:
            secret_password_lookup(schema(), nullptr, callback<FinishLookup>(), pending, "service", kServiceName,
                                   "account", account.constData(), nullptr);
            break;
        case Call::Kind::Clear:
            secret_password_clear(schema(), nullptr, callback<FinishClear>(), pending, "service", kServiceName,
                                  "account", account.constData(), nullptr);
            break;
    }
}

void enqueue(Call call) {
    State& s = state();
    s.queue.push_back(std::move(call));
    if (s.queue.size() == 1) startNext();
}

}  // namespace

bool Keychain::sessionBusConfigured() {
    // Without an address GLib would try to start a bus of its own through X11, which would
    // outlive us; a desktop session always names its bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

void Keychain::setPassword(const QString& item, const QString& secret) {
    State& s = state();
    s.memory.insert(item, secret);
    s.known.insert(item);
    if (!mayAsk()) {
        announceFallback();
        return;
    }
    // The last store waiting its turn (or the service itself) may hold this secret already.
    std::optional<QString> ahead;
    for (const Call& call : s.queue) {
        if (call.item != item || call.kind == Call::Kind::Lookup) continue;
        ahead = call.kind == Call::Kind::Store ? std::optional<QString>(call.secret) : std::nullopt;
    }
    if (!ahead && s.stored.contains(item) && !std::any_of(s.queue.begin(), s.queue.end(), [&](const Call& c) {
            return c.item == item && c.kind == Call::Kind::Clear;
        }))
        ahead = s.stored.value(item);
    if (ahead == secret) return;
    enqueue({Call::Kind::Store, item, secret});
}

std::optional<QString> Keychain::password(const QString& item) {
    const auto it = state().memory.constFind(item);
    if (it != state().memory.constEnd()) return *it;
    return std::nullopt;
}

void Keychain::fetchPassword(const QString& item, const QObject* receiver, std::function<void()> done) {
    State& s = state();
    if (s.known.contains(item) || !mayAsk()) {
        if (done) done();
        return;
    }
    const bool asked = std::any_of(s.waiters.begin(), s.waiters.end(), [&](const Waiter& w) { return w.item == item; });
    s.waiters.push_back({item, receiver != nullptr, receiver, std::move(done)});
    if (!asked) enqueue({Call::Kind::Lookup, item, QString()});
}

void Keychain::removePassword(const QString& item) {
    State& s = state();
    s.memory.remove(item);
    const bool wasKnown = s.known.contains(item);
    s.known.insert(item);
    if (!mayAsk()) return;
    // Nothing to remove when this run knows the service holds no such item.
    const bool queued = std::any_of(s.queue.begin(), s.queue.end(), [&](const Call& c) { return c.item == item; });
    if (wasKnown && !queued && !s.stored.contains(item)) return;
    enqueue({Call::Kind::Clear, item, QString()});
}

bool Keychain::busy() { return !state().queue.empty(); }

void Keychain::resetForTesting() {
    State& s = state();
    const quint64 generation = s.generation + 1;
    s = State();
    s.generation = generation;
}
