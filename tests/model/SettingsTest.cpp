#include "support/TestEnvironment.h"

#include "Quorrin/model/Settings.h"
#include "platform/PortNumber.h"
#include "platform/UserDefaults.h"


using testsupport::IsolatedTest;

namespace {

class SettingsTest : public IsolatedTest {};

// Written out here rather than read from the table, so a slip in the table shows.
TEST_F(SettingsTest, AbsentKeysReadTheirDefaults) {
    struct Case {
        SettingsKey key;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {SettingsKey::localHttpHost, "127.0.0.1"},  {SettingsKey::localHttpPort, "10807"},
        {SettingsKey::localSockHost, "127.0.0.1"},  {SettingsKey::localSockPort, "10809"},
        {SettingsKey::localPacPort, "10805"},       {SettingsKey::muxConcurrent, "8"},
        {SettingsKey::v2rayLogLevel, "info"},       {SettingsKey::routingDomainStrategy, "AsIs"},
        {SettingsKey::routingRule, "0"},            {SettingsKey::v2rayDnsJson, ""},
        {SettingsKey::userRules, ""},               {SettingsKey::gfwPacFileContent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(settingText(c.key), QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(settingPort(SettingsKey::localPacPort), 10805);
    EXPECT_EQ(settingInteger(SettingsKey::muxConcurrent), 8);
    EXPECT_EQ(settingPort(SettingsKey::v2rayDnsJson), std::nullopt);
}

TEST_F(SettingsTest, StoredValuesWinAndUnusableNumbersFallBackToTheDefault) {
    UserDefaults& store = UserDefaults::standard();
    store.setString(QStringLiteral("localSockPort"), QStringLiteral("2080"));
    store.setString(QStringLiteral("localPacPort"), QStringLiteral("70000"));
    store.setString(QStringLiteral("muxConcurrent"), QStringLiteral("many"));
    store.setStringArray(QStringLiteral("routingBlockIps"), {QStringLiteral("10.0.0.0/8")});
    EXPECT_EQ(settingText(SettingsKey::localSockPort), QStringLiteral("2080"));
    EXPECT_EQ(settingPort(SettingsKey::localSockPort), 2080);
    // The text stays as stored; only its reading as a number falls back.
    EXPECT_EQ(settingText(SettingsKey::localPacPort), QStringLiteral("70000"));
    EXPECT_EQ(settingPort(SettingsKey::localPacPort), 10805);
    EXPECT_EQ(settingInteger(SettingsKey::muxConcurrent), 8);
    EXPECT_EQ(settingStringList(SettingsKey::routingBlockIps), QStringList{QStringLiteral("10.0.0.0/8")});
}

TEST_F(SettingsTest, AChangeOfASettingIsAnnouncedOnce) {
    UserDefaults& store = UserDefaults::standard();
    Settings settings(store);
    std::vector<SettingsKey> spy;
    QObject::connect(&settings, &Settings::changed, [&](SettingsKey key) { spy.push_back(key); });

    store.setString(QStringLiteral("localSockPort"), QStringLiteral("2080"));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0), SettingsKey::localSockPort);

    // The same value again is no change.
    store.setString(QStringLiteral("localSockPort"), QStringLiteral("2080"));
    EXPECT_EQ(spy.size(), 1);

    store.setBool(QStringLiteral("enableUdp"), true);
    store.remove(QStringLiteral("localSockPort"));
    // Removing what is not there changes nothing.
    store.remove(QStringLiteral("localSockPort"));
    // Keys outside the settings table (a stored profile) are not settings.
    store.setString(QStringLiteral("profile-1"), QStringLiteral("{}"));
    ASSERT_EQ(spy.size(), 3);
    EXPECT_EQ(spy.at(1), SettingsKey::enableUdp);
    EXPECT_EQ(spy.at(2), SettingsKey::localSockPort);
}

TEST(PortNumber, ReadsOneToFiveDigitPortsOnly) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> expected;
    };
    const std::vector<Case> cases = {
        {"1", 1},         {"80", 80},         {"65535", 65535},   {"0080", 80},
        {"00000000000000443", 443},           {"0", std::nullopt},  {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
        {"+80", std::nullopt}, {" 80", std::nullopt}, {"80 ", std::nullopt}, {"8a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePort(std::string_view(c.text)), c.expected);
        EXPECT_EQ(portFromText(QString::fromLatin1(c.text)), c.expected);
    }
}

}  // namespace
