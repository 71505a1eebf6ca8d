#include "Quorrin/runtime/ConfigRegeneration.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <utility>

namespace ConfigRegeneration {
namespace {

struct Run {
    bool active = false;
    // Which start this is: a slice still queued for an earlier one ends at once.
    quint64 generation = 0;
    // The store whose list is rebuilt. When the standard domain is another one by the next
    // slice (tests give each case its own), the names mean nothing there and the run ends.
    QPointer<UserDefaults> domain;
    // Whether the run holds the domain's background writes: each slice stores profiles, and
    // a write of the whole store every flush delay while the slices run wrote a long list
    // many times over. The store is written once, after the last slice.
    bool holding = false;
    // The names listed at the start, in order, and the next one to build.
    QStringList names;
    qsizetype next = 0;
    std::function<void()> finished;
    // Where each listed name stands, once a name is no longer where it stood at the start;
    // worked out again after the list's membership changed or a profile moved.
    QHash<QString, qsizetype> positions;
    std::optional<quint64> positionsRevision;
};

Run& current() {
    static Run run;
    return run;
}

// The run's hold on its domain, given back; what changed meanwhile is written then.
void releaseWrites(Run& run) {
    if (run.holding && !run.domain.isNull()) run.domain->releaseBackgroundWrites();
    run.holding = false;
}

void endRun() {
    Run& run = current();
    releaseWrites(run);
    run.active = false;
    run.domain.clear();
    run.names.clear();
    run.next = 0;
    run.finished = nullptr;
    run.positions.clear();
    run.positionsRevision.reset();
}

// Where the profile named `name` is listed now, -1 when it is not. `hint` is where it stood
// at the start, which is where it still stands unless the list changed meanwhile.
qsizetype positionOf(const QString& name, qsizetype hint) {
    const V2rayServer::ProfileList& list = V2rayServer::profiles();
    const auto at = [&](qsizetype index) {
        return index >= 0 && static_cast<std::size_t>(index) < list.size() &&
               list[static_cast<std::size_t>(index)]->name == name;
    };
    if (at(hint)) return hint;
    Run& run = current();
    if (run.positionsRevision == V2rayServer::revision()) {
        const qsizetype known = run.positions.value(name, -1);
        // Not among the same members: gone. Elsewhere than noted: moved since.
        if (known < 0 || at(known)) return known;
    }
    run.positions.clear();
    run.positions.reserve(static_cast<qsizetype>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) run.positions.insert(list[i]->name, static_cast<qsizetype>(i));
    run.positionsRevision = V2rayServer::revision();
    const qsizetype found = run.positions.value(name, -1);
    return at(found) ? found : -1;
}

// Builds `profile`, listed at `index`, from the text it holds now with the present
// settings, and stores it. False when it no longer builds (it is stored invalid).
bool rebuildAt(qsizetype index, const V2rayItem& profile) {
    V2rayConfig config;
    config.importConfigJson(profile.json());
    const QString text = config.makeConfigText();
    V2rayServer::saveProfileAt(index, config.isValid, text);
    return config.isValid;
}

void schedule(quint64 generation);

// One slice of the run `generation`; the run's end when it builds the last profile.
void slice(quint64 generation) {
    Run& run = current();
    if (!run.active || run.generation != generation) return;
    if (run.domain.isNull() || run.domain.data() != &UserDefaults::standard()) {
        endRun();
        return;
    }
    QElapsedTimer budget;
    budget.start();
    int built = 0;
    while (run.next < run.names.size() && built < kProfilesPerSlice &&
           (built < kProfilesBeforeBudget || budget.elapsed() < kSliceBudgetMs)) {
        const qsizetype hint = run.next++;
        const qsizetype index = positionOf(run.names.at(hint), hint);
        // Removed since the start: it stays removed.
        if (index < 0) continue;
        const std::shared_ptr<V2rayItem> profile = V2rayServer::profiles()[static_cast<std::size_t>(index)];
        if (!profile->isValid) continue;
        ++built;
        // One line per profile made a long list's log unreadable; only a profile that drops
        // out of the menu is worth one.
        if (!rebuildAt(index, *profile))
            nslog(QStringLiteral("regenerate config failed, stored as invalid: ") + loggableText(profile->remark));
        // A start from inside the store's hooks has taken over.
        if (run.generation != generation) return;
    }
    if (run.next < run.names.size()) {
        schedule(generation);
        return;
    }
    const std::function<void()> finished = std::move(run.finished);
    // Written after `finished`, so what it stores (the restart's) goes in the same write.
    const QPointer<UserDefaults> domain = run.domain;
    const bool holding = std::exchange(run.holding, false);
    endRun();
    if (finished) finished();
    if (holding && !domain.isNull()) domain->releaseBackgroundWrites();
}

void schedule(quint64 generation) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // No event loop to come back to: the rest at once.
        slice(generation);
        return;
    }
    QTimer::singleShot(0, app, [generation] { slice(generation); });
}

}  // namespace

void start(std::function<void()> finished) {
    Run& run = current();
    const quint64 generation = run.generation + 1;
    // Held before an earlier run's hold is given back, so that nothing is written between.
    UserDefaults& domain = UserDefaults::standard();
    domain.holdBackgroundWrites();
    endRun();
    run.active = true;
    run.generation = generation;
    run.domain = &domain;
    run.holding = true;
    const V2rayServer::ProfileList& list = V2rayServer::profiles();
    run.names.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& profile : list) run.names.append(profile->name);
    run.finished = std::move(finished);
    slice(generation);
}

bool running() { return current().active; }

}  // namespace ConfigRegeneration
