// Before a switch to pac the runtime asks whether the PAC file is ready; the desktop is then
// pointed at the PAC address, which the PAC server answers. The two must agree: a "ready" PAC
// file that the server refuses leaves the desktop with a 404 and every page going nowhere.
// The real readiness check and the real server run together in a probe process, as the
// user whose files these are (root would read and write anything), and the address is
// fetched on 127.0.0.1.
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/UnprivilegedRun.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacFile.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>

namespace {

const QByteArray kReadinessTemplate = "RULES=__RULES__\nPORT=__SOCKS5PORT__\nADDR=__SOCKS5ADDR__\n";
// What the template gives with no rules and no SOCKS port set: the file written anew.
const QByteArray kWrittenAnew = "RULES=[]\nPORT=10809\nADDR=127.0.0.1\n";
const QByteArray kSomebodyElsesBytes = "somebody else's file\n";

struct PacPlaces {
    QString pacFile;  // pac/proxy.js
    QString outside;  // a file of the user's in the HOME, outside the resources folder
};

mode_t kindOfEntry(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

void takeFromTheUser(const QString& path, mode_t mode) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

struct PacFileInPlace {
    const char* name;
    std::function<void(const PacPlaces&)> make;
    // Done after the HOME is the user's: what the user may not change. Needs the test to run
    // as root, with the probe as another user.
    std::function<void(const PacPlaces&)> outOfReach;
    bool ready;                                  // what the check answers, and so what is served
    std::optional<QByteArray> served;            // the body of the 200, when ready
    std::function<void(const PacPlaces&)> left;  // what must be left as it was
};

void PrintTo(const PacFileInPlace& c, std::ostream* os) { *os << c.name; }

class PacReadinessAcceptanceTest : public testsupport::IsolatedTest,
                                   public testing::WithParamInterface<PacFileInPlace> {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resources_ = testsupport::layOutResources();
        testsupport::writeFile(V2rayLaunch::abpTemplatePath(), kReadinessTemplate);
        port_ = testsupport::leasedLoopbackPort();
        ASSERT_NE(port_, 0);
        UserDefaults::standard().setString(keyText(SettingsKey::localPacPort), QString::number(port_));
        ASSERT_TRUE(UserDefaults::standard().synchronize());
    }

    // The probe's answer, once it has printed it; nothing when it ended or did not answer in
    // time.
    static std::optional<bool> readiness(QProcess& probe, QByteArray& out) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            out += probe.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n')) {
                if (line == "ready true") return true;
                if (line == "ready false") return false;
            }
            const qint64 left = 60000 - waited.elapsed();
            if (left <= 0 || probe.state() == QProcess::NotRunning) return std::nullopt;
            probe.waitForReadyRead(static_cast<int>(left));
        }
    }

    QString resources_;
    quint16 port_ = 0;
};

TEST_P(PacReadinessAcceptanceTest, TheReadyAnswerIsWhatThePacAddressAnswers) {
    const PacFileInPlace& c = GetParam();
    const std::optional<testsupport::UnprivilegedUser> user = testsupport::unprivilegedUser();
    if (!user) GTEST_SKIP() << "running as root, and no unprivileged user to run the probe as";
    if (c.outOfReach && !user->switched) GTEST_SKIP() << "only root can put a file out of the user's reach";
    const PacPlaces place{V2rayLaunch::PACFilePath(), home().path() + QStringLiteral("/outside.js")};
    testsupport::writeFile(place.outside, kSomebodyElsesBytes);
    c.make(place);
    ASSERT_TRUE(testsupport::handOverTree(home().path(), *user));
    if (c.outOfReach) c.outOfReach(place);

    QProcess probe;
    testsupport::startAs(probe, *user, testsupport::binDir() + QStringLiteral("/pac_ready_probe"), {},
                         testsupport::isolatedProgramEnvironment());
    QByteArray out;
    const std::optional<bool> ready = readiness(probe, out);
    ASSERT_TRUE(ready.has_value()) << out.toStdString() << probe.readAllStandardError().toStdString();

    const testsupport::HttpAnswer answer =
        testsupport::rawHttp(port_, "GET /pac/proxy.js HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
                                        "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(*ready, c.ready);
    // The one promise the switch relies on: ready means the address answers with the file.
    EXPECT_EQ(answer.status, *ready ? 200 : 404);
    if (c.served) {
        EXPECT_EQ(answer.body.toStdString(), c.served->toStdString());
    }

    probe.closeWriteChannel();
    EXPECT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    // What the PAC file's name led to is not the PAC writer's to change.
    EXPECT_EQ(testsupport::readFile(place.outside), kSomebodyElsesBytes);
    if (c.left) c.left(place);
}

INSTANTIATE_TEST_SUITE_P(
    PacFile, PacReadinessAcceptanceTest,
    testing::Values(
        PacFileInPlace{"ARegularFileOfTheUsers",
                       [](const PacPlaces& p) { testsupport::writeFile(p.pacFile, "kept\n"); }, nullptr, true,
                       QByteArray("kept\n"), nullptr},
        PacFileInPlace{"MissingInAFolderTheUserMayNotWrite", [](const PacPlaces&) {},
                       [](const PacPlaces&) { takeFromTheUser(V2rayLaunch::pacFolderPath(), 0755); }, false,
                       std::nullopt, [](const PacPlaces& p) { EXPECT_EQ(kindOfEntry(p.pacFile), 0u); }},
        PacFileInPlace{
            "AFifo", [](const PacPlaces& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p.pacFile).constData(), 0644), 0); },
            nullptr, true, kWrittenAnew,
            [](const PacPlaces& p) { EXPECT_EQ(kindOfEntry(p.pacFile), static_cast<mode_t>(S_IFREG)); }},
        PacFileInPlace{"AFolder", [](const PacPlaces& p) { ASSERT_TRUE(QDir().mkpath(p.pacFile)); }, nullptr, false,
                       std::nullopt,
                       [](const PacPlaces& p) { EXPECT_EQ(kindOfEntry(p.pacFile), static_cast<mode_t>(S_IFDIR)); }},
        PacFileInPlace{"AHardLink",
                       [](const PacPlaces& p) {
                           ASSERT_EQ(::chmod(QFile::encodeName(p.outside).constData(), 0600), 0);
                           ASSERT_EQ(::link(QFile::encodeName(p.outside).constData(),
                                            QFile::encodeName(p.pacFile).constData()),
                                     0);
                       },
                       nullptr, true, kWrittenAnew,
                       // The user's file keeps its mode too: nobody else may read it.
                       [](const PacPlaces& p) { EXPECT_EQ(testsupport::fileMode(p.outside), 0600); }},
        PacFileInPlace{"ASymbolicLink", [](const PacPlaces& p) { ASSERT_TRUE(QFile::link(p.outside, p.pacFile)); },
                       nullptr, true, kWrittenAnew,
                       [](const PacPlaces& p) { EXPECT_EQ(kindOfEntry(p.pacFile), static_cast<mode_t>(S_IFREG)); }},
        PacFileInPlace{"OfTheUsersWithModeNone",
                       [](const PacPlaces& p) {
                           testsupport::writeFile(p.pacFile, kSomebodyElsesBytes);
                           ASSERT_EQ(::chmod(QFile::encodeName(p.pacFile).constData(), 0), 0);
                       },
                       nullptr, true, kWrittenAnew, nullptr},
        PacFileInPlace{"UnreadableToTheUser",
                       [](const PacPlaces& p) { testsupport::writeFile(p.pacFile, kSomebodyElsesBytes); },
                       [](const PacPlaces& p) { takeFromTheUser(p.pacFile, 0600); }, true, kWrittenAnew, nullptr}),
    [](const testing::TestParamInfo<PacFileInPlace>& info) { return std::string(info.param.name); });

}  // namespace
