#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/ConfigRegeneration.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Named: a unity build compiles this file together with others that have helpers of the
// same names.
namespace regeneration_test {

using testsupport::RecordingServices;

UserDefaults& defaults() { return UserDefaults::standard(); }
void store(SettingsKey key, const QVariant& value) { defaults().set(keyText(key), value); }

// Longer than two slices, so a regeneration is still under way after the first.
constexpr int kLongList = 2 * ConfigRegeneration::kProfilesPerSlice + 30;
constexpr int kFirstServerPort = 20000;

// The server port of a stored vmess profile and the port of its local SOCKS listener; 0
// for what the text does not hold.
int serverPortOf(const QString& json) {
    const QJsonObject outbound = QJsonDocument::fromJson(json.toUtf8())["outbounds"][0].toObject();
    return outbound["settings"]["vnext"][0]["port"].toInt();
}
QString socksPortOf(const QString& json) {
    for (const QJsonValue inbound : QJsonDocument::fromJson(json.toUtf8())["inbounds"].toArray()) {
        if (inbound["protocol"].toString() == QStringLiteral("socks")) return inbound["port"].toVariant().toString();
    }
    return QString();
}

// The menu controller with recorded runtime services, and a long list of vmess profiles,
// each named after the server port of its link.
class RegenerationTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        testsupport::layOutResources();
        services_ = std::make_shared<RecordingServices>();
        previous_ = RuntimeServices::install(services_);
        SharedWindows::resetForTesting();
        SharedWindows::setPanel({[] {}, [](const QString&) {}});
        menu_ = std::make_unique<MenuController>();
    }
    void TearDown() override {
        menu_.reset();
        SharedWindows::resetForTesting();
        RuntimeServices::install(previous_);
        IsolatedTest::TearDown();
    }

    // kLongList profiles made as an import makes them, with the SOCKS port "21080"; the first
    // is the current one, and the core runs with it.
    void fillAndStartCore() {
        V2rayServer::removeAllProfiles();
        store(SettingsKey::localSockPort, QStringLiteral("21080"));
        for (int i = 0; i < kLongList; ++i)
            menu_->importShareLinks(testsupport::vmessLink(QString::number(kFirstServerPort + i),
                                                           static_cast<quint16>(kFirstServerPort + i)));
        ASSERT_EQ(V2rayServer::profiles().size(), static_cast<std::size_t>(kLongList));
        store(SettingsKey::v2rayCurrentServerName, V2rayServer::profiles().front()->name);
        store(SettingsKey::runMode, QStringLiteral("pac"));
        ASSERT_EQ(testsupport::startCoreAndWait(*menu_), true);
        services_->calls.clear();
    }

    // A save of a preference: the SOCKS port, then the regeneration.
    static void save(const QString& socksPort) {
        store(SettingsKey::localSockPort, socksPort);
        regenerateAllConfig();
    }

    void waitForTheEnd() {
        ASSERT_TRUE(testsupport::waitUntil([] { return !ConfigRegeneration::running(); }, std::chrono::seconds(120)));
        ASSERT_TRUE(testsupport::waitUntilSettled(*menu_));
    }

    // Every listed profile holds its own server, and a valid one the SOCKS port `socksPort`.
    static void expectEveryProfileBuiltWith(const QString& socksPort) {
        for (const auto& profile : V2rayServer::profiles()) {
            SCOPED_TRACE(profile->remark.toStdString());
            const QString json = profile->json();
            EXPECT_EQ(serverPortOf(json), profile->remark.toInt());
            if (profile->isValid) {
                EXPECT_EQ(socksPortOf(json), socksPort);
            }
        }
    }

    const QStringList oneRestart = {"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                    "proxy pac [] []"};
    std::shared_ptr<RecordingServices> services_;
    std::shared_ptr<RuntimeServices> previous_;
    std::unique_ptr<MenuController> menu_;
};

// The core restarts once, after the last profile is stored: with one save, and when a second
// save comes while the first one's regeneration is under way (its settings win).
TEST_F(RegenerationTest, OneRestartAfterTheLastProfileOfTheLastSave) {
    struct Case {
        const char* name;
        QStringList saves;  // the SOCKS port of each save, in turn
    };
    const std::vector<Case> cases = {
        {"one save", {"31080"}},
        {"a second save midway", {"31080", "41080"}},
        {"three saves", {"31080", "41080", "51080"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillAndStartCore());
        const QString current = V2rayServer::profiles().front()->name;
        // A profile stored once the restart has begun (other than the current one, which the
        // core start itself writes again) was built after the restart.
        bool restartBegun = false;
        int storedAfterRestart = 0;
        QObject guard;
        QObject::connect(menu_.get(), &MenuController::connectFinished, &guard, [&] { restartBegun = true; });
        QObject::connect(&defaults(), &UserDefaults::changed, &guard, [&](const QString& key) {
            restartBegun = restartBegun || menu_->connecting();
            if (restartBegun && key.startsWith(QStringLiteral("config.")) && key != current) ++storedAfterRestart;
        });
        testsupport::LogCapture log;

        for (const QString& port : c.saves) {
            save(port);
            ASSERT_TRUE(ConfigRegeneration::running());  // the list takes more than one slice
            EXPECT_FALSE(menu_->connecting());
        }
        ASSERT_NO_FATAL_FAILURE(waitForTheEnd());

        expectEveryProfileBuiltWith(c.saves.last());
        EXPECT_EQ(storedAfterRestart, 0);
        EXPECT_EQ(services_->calls, oneRestart);
        EXPECT_EQ(log.nslogLines().count(QStringLiteral("regenerateAllConfig.")), c.saves.size());
        menu_->stopCore();
    }
}

// What changes in the list while a regeneration is under way stays as it was made: an edit is
// not overwritten by a build of the text it replaced, a removed profile does not come back,
// and every other profile is still built from its own text, wherever it now stands.
TEST_F(RegenerationTest, ChangesMidwayAreNotClobbered) {
    constexpr int kEditedPort = 29999;
    struct Case {
        const char* name;
        std::function<void()> change;  // after the first slice
        std::optional<int> removedPort;
    };
    const auto indexOf = [](int port) {
        const auto& list = V2rayServer::profiles();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->remark.toInt() == port) return static_cast<qsizetype>(i);
        return qsizetype{-1};
    };
    const int last = kFirstServerPort + kLongList - 1;
    // The last profile's text with another server, as the configuration window stores it.
    const auto editLast = [=] {
        const qsizetype index = indexOf(last);
        QString json = V2rayServer::profileAt(index)->json();
        json.replace(QString::number(last), QString::number(kEditedPort));
        V2rayServer::setRemarkAt(index, QString::number(kEditedPort));
        V2rayServer::saveProfileAt(index, true, json);
    };
    const std::vector<Case> cases = {
        {"the last profile edited", editLast, std::nullopt},
        {"the last profile removed", [=] { V2rayServer::removeProfileAt(indexOf(last)); }, last},
        {"a profile already built removed", [=] { V2rayServer::removeProfileAt(indexOf(kFirstServerPort + 1)); },
         kFirstServerPort + 1},
        {"the last profile moved to the top", [=] { V2rayServer::moveProfile(indexOf(last), 0); }, std::nullopt},
        {"the last profile stored invalid",
         [=] {
             const qsizetype index = indexOf(last);
             V2rayServer::saveProfileAt(index, false, V2rayServer::profileAt(index)->json());
         },
         std::nullopt},
        {"the list loaded again", [] { V2rayServer::reloadProfiles(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillAndStartCore());
        QString removedName;
        if (c.removedPort) removedName = V2rayServer::profileAt(indexOf(*c.removedPort))->name;

        save(QStringLiteral("31080"));
        ASSERT_TRUE(ConfigRegeneration::running());
        c.change();
        ASSERT_NO_FATAL_FAILURE(waitForTheEnd());

        expectEveryProfileBuiltWith(QStringLiteral("31080"));
        const qsizetype expectedSize = c.removedPort ? kLongList - 1 : kLongList;
        EXPECT_EQ(static_cast<qsizetype>(V2rayServer::profiles().size()), expectedSize);
        if (c.removedPort) {
            EXPECT_EQ(indexOf(*c.removedPort), -1);
            EXPECT_FALSE(defaults().contains(removedName));
            EXPECT_FALSE(defaults().stringArray(keyText(SettingsKey::v2rayServerList))->contains(removedName));
        }
        // The edit holds: its server, not a build of the text before it.
        if (std::string(c.name) == "the last profile edited") {
            EXPECT_GE(indexOf(kEditedPort), 0);
        }
        // An invalid profile is left as it was stored.
        if (std::string(c.name) == "the last profile stored invalid") {
            const QString json = V2rayServer::profileAt(indexOf(last))->json();
            EXPECT_FALSE(V2rayServer::profileAt(indexOf(last))->isValid);
            EXPECT_EQ(socksPortOf(json), QStringLiteral("21080"));
        }
        EXPECT_EQ(services_->calls, oneRestart);
        menu_->stopCore();
    }
}

// One line for a regeneration, however long the list, and one for each profile that no
// longer builds (stored invalid); nothing for the profiles that build.
TEST_F(RegenerationTest, LogsOneLinePlusOneForEachProfileThatFails) {
    ASSERT_NO_FATAL_FAILURE(fillAndStartCore());
    // Two stored as valid whose text no longer builds, one in each of two slices.
    V2rayServer::addProfile(QStringLiteral("broken one"), QStringLiteral("{}"), true, QString(), QString());
    V2rayServer::moveProfile(static_cast<qsizetype>(V2rayServer::profiles().size()) - 1, 1);
    V2rayServer::addProfile(QStringLiteral("broken two"), QStringLiteral("{}"), true, QString(), QString());
    V2rayServer::addProfile(QStringLiteral("blank"), QString(), false, QString(), QString());
    testsupport::LogCapture log;

    save(QStringLiteral("31080"));
    ASSERT_NO_FATAL_FAILURE(waitForTheEnd());

    QStringList regenerationLines;
    for (const QString& line : log.nslogLines() + log.printLines())
        if (line.contains(QStringLiteral("regenerate"))) regenerationLines << line;
    EXPECT_EQ(regenerationLines,
              (QStringList{"regenerateAllConfig.", "regenerate config failed, stored as invalid: broken one",
                           "regenerate config failed, stored as invalid: broken two"}));
    for (const auto& profile : V2rayServer::profiles()) {
        if (profile->remark.startsWith(QStringLiteral("broken"))) {
            EXPECT_FALSE(profile->isValid);
        }
    }
    menu_->stopCore();
}

// The store's file is written once, after the last slice, and then holds the rebuilt list
// and whatever else changed meanwhile; a quit midway (synchronize) still writes everything
// at once. A flush delay far shorter than a slice: every change would otherwise be written
// before the next slice.
TEST_F(RegenerationTest, TheStoreIsWrittenOnceAfterTheLastSliceWithTheEditsMadeMeanwhile) {
    const QString editKey = keyText(SettingsKey::userRules);
    struct Case {
        const char* name;
        bool quitMidway;
    };
    for (const Case& c : {Case{"an edit midway", false}, Case{"an edit and a quit midway", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillAndStartCore());
        defaults().setFlushDelayForTesting(std::chrono::milliseconds(1));
        ASSERT_TRUE(defaults().synchronize());
        const int before = defaults().writeCountForTesting();
        const QString edit = QStringLiteral("||edited-%1.example").arg(before);

        save(QStringLiteral("31080"));
        ASSERT_TRUE(ConfigRegeneration::running());
        store(SettingsKey::userRules, edit);
        int quitWrites = 0;
        if (c.quitMidway) {
            ASSERT_TRUE(defaults().synchronize());
            quitWrites = 1;
            EXPECT_EQ(UserDefaults(Paths::userDefaultsPath()).string(editKey), edit);
        }
        while (ConfigRegeneration::running()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_EQ(defaults().writeCountForTesting(), before + quitWrites) << "written while the slices ran";
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return defaults().writeCountForTesting() > before + quitWrites; },
                                           std::chrono::seconds(60)));
        ASSERT_NO_FATAL_FAILURE(waitForTheEnd());

        // The file holds what the store holds: every profile as rebuilt, and the edit.
        expectEveryProfileBuiltWith(QStringLiteral("31080"));
        const UserDefaults onDisk(Paths::userDefaultsPath());
        EXPECT_EQ(onDisk.string(editKey), edit);
        for (const auto& profile : V2rayServer::profiles()) {
            SCOPED_TRACE(profile->remark.toStdString());
            EXPECT_TRUE(onDisk.data(profile->name).has_value());
            EXPECT_EQ(onDisk.data(profile->name), defaults().data(profile->name));
        }
        EXPECT_EQ(defaults().writeCountForTesting(), before + quitWrites + 1);
        defaults().setFlushDelayForTesting(UserDefaults::kFlushDelay);
        menu_->stopCore();
    }
}

}  // namespace regeneration_test
