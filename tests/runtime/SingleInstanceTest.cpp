// The instance socket: where it lives, what a start does when it can be neither reached nor
// made, and peers that connect and never finish their line.
#include "support/CoreAgentSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/SingleInstance.h"
#include "platform/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>

namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public testsupport::IsolatedTest {};

TEST_F(SingleInstanceTest, TheSocketLivesInTheRuntimeFolder) {
    EXPECT_EQ(SingleInstance::defaultSocketPath(), home().path() + QStringLiteral("/runtime/quorrin/instance.socket"));
    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Claim::instance);
    EXPECT_TRUE(QFile::exists(home().path() + QStringLiteral("/runtime/quorrin/instance.socket")));
    EXPECT_EQ(testsupport::fileMode(home().path() + QStringLiteral("/runtime/quorrin")), 0700);
    // Nothing of it in the configuration folder.
    EXPECT_FALSE(QFile::exists(Paths::preferencesPath() + QStringLiteral("/instance.socket")));
    SingleInstance second;
    EXPECT_EQ(second.claim(), SingleInstance::Claim::handedOver);
}

TEST_F(SingleInstanceTest, WithoutXdgRuntimeDirAPrivateFolderOfTheUsersInTheTemporaryFolder) {
    testsupport::ScopedEnv unset("XDG_RUNTIME_DIR", QByteArray());
    const QString runtime = Paths::runtimeHome();
    ASSERT_FALSE(runtime.isEmpty());
    EXPECT_TRUE(runtime.startsWith(QDir::tempPath() + QStringLiteral("/runtime-"))) << runtime.toStdString();
    EXPECT_EQ(testsupport::fileMode(runtime), 0700);
}

TEST_F(SingleInstanceTest, AStartThatCanNeitherReachNorMakeTheSocketFailsAndSaysWhy) {
    // A file where the folder of the socket should be: nobody, root included, makes it.
    const QString blocker = home().path() + QStringLiteral("/runtime/quorrin");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    testsupport::LogCapture log;
    SingleInstance instance;
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::failed);
    const QString said = log.nslogLines().join(u'\n');
    EXPECT_TRUE(said.contains(QStringLiteral("cannot start")) && said.contains(blocker)) << said.toStdString();
}

// A peer that connects and sends nothing, or only part of a line, is hung up on after the
// bound; a whole line is still taken.
TEST_F(SingleInstanceTest, APeerWithoutAWholeLineIsClosedAfterTwoSeconds) {
    SingleInstance instance;
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::instance);
    int reopens = 0;
    QObject::connect(&instance, &SingleInstance::reopenRequested, [&] { ++reopens; });

    struct Case {
        const char* name;
        QByteArray sends;
        bool closedAtOnce;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"half a line", "re-op", false},
        {"a whole line", SingleInstance::kReopen, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket peer;
        peer.connectToServer(SingleInstance::defaultSocketPath());
        ASSERT_TRUE(peer.waitForConnected(5000));
        QElapsedTimer connected;
        connected.start();
        if (!c.sends.isEmpty()) {
            peer.write(c.sends);
            ASSERT_TRUE(peer.waitForBytesWritten(5000));
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 15s));
        if (!c.closedAtOnce) {
            EXPECT_GE(connected.elapsed(), 1500);
        }
    }
    EXPECT_EQ(reopens, 1);
}

}  // namespace
