/*
 * Gives the agent tests their folders, agent files and process lookups. SetUp creates a unique
 * marker; a test passes it to the programs it has the agent run, and programs() finds them by it
 * among all processes.
 */
#include "support/AgentTestSupport.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace testsupport {

QString agentProgram() { return binDir() + QStringLiteral("/quorrin-agent"); }

// The base comes first, since the paths below are built from its home().
void AgentTest::SetUp() {
    IsolatedTest::SetUp();
    throttle_ = std::make_unique<ScopedEnv>("QUORRIN_AGENT_THROTTLE_MS", "200");
    work_ = home().path() + QStringLiteral("/work");
    log_ = home().stateHome() + QStringLiteral("/jobs/job.log");
    QDir().mkpath(work_);
    marker_ = markerPrefix_ + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void AgentTest::TearDown() {
    throttle_.reset();
    IsolatedTest::TearDown();
}

// A key in overrides replaces the default, so KeepAlive can be turned off. The label is recorded
// even if writing failed; that failure is reported but does not stop the test.
QString AgentTest::writeAgent(const QString& label, const QVariantMap& overrides) {
    QVariantMap agent{
        {QStringLiteral("Label"), label},          {QStringLiteral("WorkingDirectory"), work_},
        {QStringLiteral("StandardOutPath"), log_}, {QStringLiteral("StandardErrorPath"), log_},
        {QStringLiteral("KeepAlive"), true},
    };
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) agent.insert(it.key(), it.value());
    const QString path = home().path() + QLatin1Char('/') + label + QStringLiteral(".plist");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(PropertyList::toXml(agent)) <= 0)
        ADD_FAILURE() << "cannot write " << path.toStdString();
    labels_ << label;
    return path;
}

QList<qint64> AgentTest::programs() const {
    const QString marker = marker_;
    return processesWhere([&](const QStringList& argv) { return argv.contains(marker); });
}

// Matches the full program path, "load" as first argument and the agent file as last; options may
// stand between them.
QList<qint64> AgentTest::supervisorsOf(const QString& agentFile) const {
    const QString program = agentProgram();
    return processesWhere([&](const QStringList& argv) {
        return argv.size() >= 3 && argv[0] == program && argv[1] == QLatin1String("load") && argv.last() == agentFile;
    });
}

}  // namespace testsupport
