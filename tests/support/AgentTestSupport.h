#pragma once

#include "support/CoreAgentSupport.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace testsupport {

// The quorrin-agent program built beside the tests.
QString agentProgram();

// Base fixture of the quorrin-agent tests: a short restart throttle, a working folder and a
// job log inside the test's home, and a marker that tells this test's programs apart from
// everything else that runs. A derived TearDown removes the agents it wrote first.
class AgentTest : public IsolatedTest {
protected:
    explicit AgentTest(QString markerPrefix) : markerPrefix_(std::move(markerPrefix)) {}

    void SetUp() override;
    void TearDown() override;

    // Writes the agent file `label`.plist into the home: label, working folder, both logs
    // and KeepAlive, then `overrides` on top.
    QString writeAgent(const QString& label, const QVariantMap& overrides);

    // This test's programs: those with the marker among their arguments.
    QList<qint64> programs() const;
    // The supervisors that load `agentFile`.
    QList<qint64> supervisorsOf(const QString& agentFile) const;

    QString work_, log_, marker_;
    QStringList labels_;

private:
    QString markerPrefix_;
    std::unique_ptr<ScopedEnv> throttle_;
};

}  // namespace testsupport
