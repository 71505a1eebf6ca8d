/*
 * Pins the behaviour of a few small helpers: Base64 text decoding, the texts of the settings keys,
 * link opening and the two version getters. Decoding, key texts and links are compared with values
 * written out by hand, so a change in a helper cannot move its own expectation along with it. The
 * link test swaps the URL opener for a recorder, looks at what reached it, and hands the former
 * opener back at the end.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "platform/UrlOpener.h"

#include <QSet>

namespace {

TEST(DecodeBase64Text, Table) {
    struct Case {
        const char* name;
        QString input;
        std::optional<QString> expected;
    };
    // Padding may be left out and both alphabets are read, but whitespace is not skipped. A text
    // with a colon, which neither alphabet contains, comes back as it is. Traced: "Pj4-" holds the
    // values 15, 35, 56, 62, which join to three bytes of 62, or ">>>". "aGVsb" leaves one
    // character after a full group, and its 6 bits cannot fill a byte. "//4=" decodes to the bytes
    // FF FE, which are no UTF-8. The escaped question marks keep the compiler from reading a
    // trigraph.
    const std::vector<Case> cases = {
        {"empty", QStringLiteral(""), QStringLiteral("")},
        {"padded", QStringLiteral("aGVsbG8="), QStringLiteral("hello")},
        {"padding dropped", QStringLiteral("aGVsbG8"), QStringLiteral("hello")},
        {"two pads dropped", QStringLiteral("aGk"), QStringLiteral("hi")},
        {"colon passes through", QStringLiteral("vmess:aGVsbG8="), QStringLiteral("vmess:aGVsbG8=")},
        {"colon in plain text", QStringLiteral("a:b c"), QStringLiteral("a:b c")},
        {"url-safe minus", QStringLiteral("Pj4-"), QStringLiteral(">>>")},
        {"standard plus", QStringLiteral("Pj4+"), QStringLiteral(">>>")},
        {"url-safe underscore", QStringLiteral("Pz8_Pg"), QStringLiteral("?\?\?>")},
        {"standard slash", QStringLiteral("Pz8/Pg=="), QStringLiteral("?\?\?>")},
        {"utf-8 text", QStringLiteral("5L2g5aW9"), QStringLiteral("你好")},
        {"line break inside", QStringLiteral("aGVs\nbG8="), std::nullopt},
        {"trailing line break", QStringLiteral("aGVsbG8=\n"), std::nullopt},
        {"space inside", QStringLiteral("aGVs bG8="), std::nullopt},
        {"length leaves 1", QStringLiteral("aGVsb"), std::nullopt},
        {"single character", QStringLiteral("a"), std::nullopt},
        {"invalid utf-8", QStringLiteral("//4="), std::nullopt},
        {"character outside the alphabet", QStringLiteral("aGVs*G8="), std::nullopt},
        {"non-ascii", QStringLiteral("aGVsé"), std::nullopt},
        {"padding in the middle", QStringLiteral("aG=sbG8="), std::nullopt},
        {"three pads", QStringLiteral("a==="), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is between optionals, so decoding an empty input to an empty text counts
        // as success and differs from std::nullopt, the answer for input that cannot be decoded.
        EXPECT_EQ(decodeBase64Text(c.input), c.expected);
    }
}

// The texts are the keys of stored data: a changed text loses the user's settings. Written
// out here, in the order of the keys, rather than read through the table.
TEST(SettingsKeyTable, KeyTextsAreExactInOrder) {
    const QStringList expected = {
        "v2rayCoreVersion",    "v2rayServerList",   "v2raySubList",          "v2rayCurrentServerName",
        "v2rayTurnOn",         "v2rayLogLevel",     "v2rayDnsJson",          "autoCheckVersion",
        "autoLaunch",          "autoClearLog",      "autoUpdateServers",     "autoSelectFastestServer",
        "runMode",             "userRules",         "gfwPacFileContent",     "gfwPacListUrl",
        "localHttpHost",       "localHttpPort",     "localSockHost",         "localSockPort",
        "dnsServers",          "enableUdp",         "enableMux",             "enableSniffing",
        "muxConcurrent",       "localPacPort",      "routingDomainStrategy", "routingRule",
        "routingProxyDomains", "routingProxyIps",   "routingDirectDomains",  "routingDirectIps",
        "routingBlockDomains", "routingBlockIps",   "userInfo",              "serverInfo",
        "shopInfo",            "payInfo",           "conInfo",               "payOrder",
        "versionInfo",         "deviceid",          "giftInfo",              "newsInfo",
    };
    ASSERT_EQ(expected.size(), 44);
    // Both sizes are asserted before the loop, because the loop casts the numbers 0 to 43 to keys
    // and looks each one up. A new key needs its text in the list above and the three counts
    // raised together.
    ASSERT_EQ(kSettingsKeyTexts.size(), 44u);
    QStringList actual;
    for (int i = 0; i < 44; ++i) actual << keyText(static_cast<SettingsKey>(i));
    EXPECT_EQ(actual, expected);
    // A few by name, so the order of the enumeration is pinned as well.
    EXPECT_EQ(keyText(SettingsKey::v2rayCoreVersion), QStringLiteral("v2rayCoreVersion"));
    EXPECT_EQ(keyText(SettingsKey::localPacPort), QStringLiteral("localPacPort"));
    EXPECT_EQ(keyText(SettingsKey::deviceid), QStringLiteral("deviceid"));
    EXPECT_EQ(keyText(SettingsKey::newsInfo), QStringLiteral("newsInfo"));
}

TEST(OpenLink, OpensOnlyWebAndMailUrls) {
    QList<QUrl> opened;
    // The recorder captures the local list by reference, so it must not stay installed beyond this
    // test. It answers true, as an opener that succeeded.
    UrlOpener::Opener previous = UrlOpener::setOpenerForTesting([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("https://example.com/download?a=1"), true},
        {QStringLiteral("http://127.0.0.1:9999/"), true},
        {QStringLiteral("mailto:support@example.com"), true},
        {QStringLiteral(""), false},
        {QStringLiteral("not a url"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ftp://example.com/"), false},
        {QStringLiteral("https://"), false},
        {QStringLiteral("--help"), false},
    };
    for (const auto& [text, opens] : cases) {
        SCOPED_TRACE(text.toStdString());
        opened.clear();
        Tools::openLink(text);
        // A failed count has to stop here, since first() below needs a non-empty list. The exact
        // count also catches a link opened twice.
        ASSERT_EQ(opened.size(), opens ? 1 : 0);
        if (opens) {
            EXPECT_EQ(opened.first().toString(), text);
        }
    }
    UrlOpener::setOpenerForTesting(std::move(previous));
}

TEST(Version, BothGettersGiveTheBuildVersion) {
    // Checked first because two empty versions would also compare equal below.
    EXPECT_FALSE(currentAppVersion().isEmpty());
    EXPECT_EQ(currentAppVersion(), Tools::bundleShortVersion());
}

}  // namespace
