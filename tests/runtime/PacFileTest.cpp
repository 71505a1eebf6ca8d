/*
 * Checks how a PAC file is produced from stored settings and a template, and which URLs the result
 * sends to the proxy. GeneratePACFile takes a base64 rule list, plain user rules and a SOCKS port
 * from the settings; the tests then read back what lies at PACFilePath. One fixture uses a tiny
 * template, so output can be compared byte for byte. The other derives from it, installs the
 * shipped template and runs the generated script in a QJSEngine. Settings and files outlive a
 * table row within a test, so each loop puts back what its rows depend on.
 */
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacFile.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QUrl>

#include <optional>
#include <vector>

namespace {

// Each marker stands once on its own line, so a mismatch in the expected text shows at once which
// substitution went wrong.
const QByteArray kFixtureTemplate = "RULES=__RULES__\nPORT=__SOCKS5PORT__\nADDR=__SOCKS5ADDR__\n";

// Base64 of `plain`, wrapped every `width` characters with `lineBreak` when width > 0.
QString pacBase64(const QByteArray& plain, int width = 0, const QByteArray& lineBreak = "\n") {
    const QByteArray encoded = plain.toBase64();
    if (width <= 0) return QString::fromLatin1(encoded);
    QByteArray wrapped;
    // The last piece may be shorter than width and still gets a line break. The 15 bytes of
    // "||crlf.example\n" encode to 20 characters, so width 4 gives five pieces, each followed by
    // CR LF.
    for (qsizetype i = 0; i < encoded.size(); i += width) wrapped += encoded.mid(i, width) + lineBreak;
    return QString::fromLatin1(wrapped);
}

class PacFileTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The resources are laid out before the template is written, so that the fixture text is
        // what stands at abpTemplatePath when a test starts.
        resources_ = testsupport::layOutResources();
        testsupport::writeFile(V2rayLaunch::abpTemplatePath(), kFixtureTemplate);
    }
    void set(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }
    // Removing a key is not the same as storing an empty text: it is how the tests reach the
    // default port 10809.
    void unset(SettingsKey key) { UserDefaults::standard().remove(keyText(key)); }
    // Raw bytes with no decoding, so comparisons also hold for content that is not valid UTF-8.
    QByteArray pacFile() const { return testsupport::readFile(V2rayLaunch::PACFilePath()); }

    QString resources_;
};

TEST_F(PacFileTest, PathsLieInThePacFolder) {
    // The folder path is expected to end in a slash; a later test appends a file name straight to
    // it.
    const QString pac = resources_ + QStringLiteral("/pac/");
    EXPECT_EQ(V2rayLaunch::pacFolderPath(), pac);
    EXPECT_EQ(V2rayLaunch::PACFilePath(), pac + "proxy.js");
    EXPECT_EQ(V2rayLaunch::abpTemplatePath(), pac + "abp.js");
    EXPECT_EQ(V2rayLaunch::gfwListTextPath(), pac + "gfwlist.txt");
    EXPECT_EQ(V2rayLaunch::userRulesTextPath(), pac + "user-rule.txt");
}

TEST_F(PacFileTest, FillsTheTemplateWithTheRulesAndThePort) {
    // An empty optional means the key is removed before the run, not set to an empty text.
    struct Case {
        const char* name;
        std::optional<QString> list;       // "gfwPacFileContent"
        std::optional<QString> userRules;  // "userRules"
        std::optional<QString> sockPort;   // "localSockPort"
        QByteArray expected;
    };
    // Some rows pin an order of steps. A comment is recognised by its first character, so " !kept"
    // with its leading blank stays in. User rules come before the list, and "||dup.com" given in
    // both appears twice. "x__SOCKS5PORT__y" becomes "x7777y", so the port must be filled in after
    // the rules. CR, CR LF, U+2028 and U+2029 all end a rule. Some literals are split in two
    // because a following "c" or "e" would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "RULES=[]\nPORT=10809\nADDR=127.0.0.1\n"},
        {"header and comments dropped, a blank before ! kept",
         pacBase64("[AutoProxy 0.2.9]\n! comment\n||a.com\n !kept\n\n|http://b.test\n"), std::nullopt,
         QStringLiteral("1080"),
         "RULES=[\n  \"||a.com\",\n  \" !kept\",\n  \"|http://b.test\"\n]\nPORT=1080\nADDR=127.0.0.1\n"},
        {"user rules first, duplicates kept", pacBase64("||dup.com\n||list.com"),
         QStringLiteral("||dup.com\n||user.com\n"), std::nullopt,
         "RULES=[\n  \"||dup.com\",\n  \"||user.com\",\n  \"||dup.com\",\n  "
         "\"||list.com\"\n]\nPORT=10809\nADDR=127.0.0.1\n"},
        {"a user rule holding a marker gets it filled in", std::nullopt, QStringLiteral("x__SOCKS5PORT__y"),
         QStringLiteral("7777"), "RULES=[\n  \"x7777y\"\n]\nPORT=7777\nADDR=127.0.0.1\n"},
        {"CR LF and other line breaks",
         pacBase64("a\r\nb\xe2\x80\xa8"
                   "c"),
         QStringLiteral("u1\ru2"), std::nullopt,
         "RULES=[\n  \"u1\",\n  \"u2\",\n  \"a\",\n  \"b\",\n  \"c\"\n]\nPORT=10809\nADDR=127.0.0.1\n"},
        {"wrapped base64", pacBase64("||wrapped.example.com\n! note\n||second.example.org\n", 8), std::nullopt,
         std::nullopt,
         "RULES=[\n  \"||wrapped.example.com\",\n  \"||second.example.org\"\n]\nPORT=10809\nADDR=127.0.0.1\n"},
        {"wrapped base64 with CR LF and blanks", "  " + pacBase64("||crlf.example\n", 4, "\r\n"), std::nullopt,
         std::nullopt, "RULES=[\n  \"||crlf.example\"\n]\nPORT=10809\nADDR=127.0.0.1\n"},
        {"JSON escapes", std::nullopt,
         QString::fromUtf8("a\"b\\c\td\x01"
                           "e\u2029f\u2028g</script>"),
         std::nullopt,
         "RULES=[\n  \"a\\\"b\\\\c\\td\\u0001e\",\n  \"f\",\n  \"g</script>\"\n]\nPORT=10809\nADDR=127.0.0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each of the three keys is either set or removed in every round; otherwise a value from
        // the previous row would leak into this one.
        c.list ? set(SettingsKey::gfwPacFileContent, *c.list) : unset(SettingsKey::gfwPacFileContent);
        c.userRules ? set(SettingsKey::userRules, *c.userRules) : unset(SettingsKey::userRules);
        c.sockPort ? set(SettingsKey::localSockPort, *c.sockPort) : unset(SettingsKey::localSockPort);
        // Rewriting is asked for because the file of the previous row is still there, and without
        // it that file would be kept.
        EXPECT_TRUE(V2rayLaunch::GeneratePACFile(true));
        EXPECT_EQ(pacFile(), c.expected);
    }
}

TEST_F(PacFileTest, EscapesCharactersThatWouldEndAStringLiteral) {
    // U+2028 and control characters inside a rule (not as line breaks: the user rules split
    // there) can only come through the JSON writer itself.
    EXPECT_EQ(V2rayLaunch::pacRulesJson({QString::fromUtf8("a\u2028b\u2029c\x1f")}),
              QStringLiteral("[\n  \"a\\u2028b\\u2029c\\u001f\"\n]"));
    // No rules give a bare pair of brackets with no line break inside, the same text that follows
    // RULES= in the files without rules.
    EXPECT_EQ(V2rayLaunch::pacRulesJson({}), QStringLiteral("[]"));
}

TEST_F(PacFileTest, EveryFailureLeavesTheOldFileByteIdentical) {
    struct Case {
        const char* name;
        QString list;
        std::optional<QByteArray> templateBytes;  // nothing: no template at all
    };
    // Each row spoils one input and keeps the other good, so the failure has a single cause.
    // "YQ==YWJj" has a length divisible by four and two halves that decode on their own, so only
    // the padding in the middle can reject it. In the last row \xc3 opens a two-byte sequence that
    // \x28 cannot continue.
    const std::vector<Case> cases = {
        {"length not a multiple of four", QStringLiteral("abc"), kFixtureTemplate},
        {"padding in the middle", QStringLiteral("YQ==YWJj"), kFixtureTemplate},
        {"three padding characters", QStringLiteral("Y===="), kFixtureTemplate},
        {"not UTF-8", pacBase64("||ok.com\n\xff\xfe"), kFixtureTemplate},
        {"no template", pacBase64("||ok.com"), std::nullopt},
        {"template not UTF-8", pacBase64("||ok.com"), QByteArray("RULES=__RULES__ \xc3\x28")},
    };
    // The byte \xff is never valid in UTF-8, so an old file that was read as text and written back
    // would not compare equal.
    const QByteArray old = "OLD PAC FILE \x01\xff";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(V2rayLaunch::PACFilePath(), old);
        // Removed first in every round, so the row without a template does not find the one
        // written for the row before.
        QFile::remove(V2rayLaunch::abpTemplatePath());
        if (c.templateBytes) testsupport::writeFile(V2rayLaunch::abpTemplatePath(), *c.templateBytes);
        set(SettingsKey::gfwPacFileContent, c.list);
        EXPECT_FALSE(V2rayLaunch::GeneratePACFile(true));
        EXPECT_EQ(pacFile(), old);
    }
}

TEST_F(PacFileTest, AFailedWriteAnswersFalse) {
    // The inputs are all good here; only the final step of putting the file in place can fail.
    QDir().mkpath(V2rayLaunch::PACFilePath());  // a folder where the file should go
    EXPECT_FALSE(V2rayLaunch::GeneratePACFile(true));
    // The obstacle must survive too: a folder in the way is not to be deleted to make room.
    EXPECT_TRUE(QFileInfo(V2rayLaunch::PACFilePath()).isDir());
}

TEST_F(PacFileTest, WithoutRewriteAnExistingFileIsKept) {
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The folder gets 0700 rather than 0600 because its owner needs the execute bit to reach the
    // files inside. Modes closed to group and others make any later widening visible.
    QFile::setPermissions(V2rayLaunch::pacFolderPath(), ownerOnly | QFileDevice::ExeOwner);
    QFile::setPermissions(V2rayLaunch::abpTemplatePath(), ownerOnly);
    const QString outside = home().path() + QStringLiteral("/outside.txt");
    testsupport::writeFile(outside, "outside");
    QFile::setPermissions(outside, ownerOnly);
    // The link lies in the PAC folder while its target is outside, so a mode change applied
    // through the link would show on outside.txt.
    QFile::link(outside, V2rayLaunch::pacFolderPath() + QStringLiteral("link.txt"));
    testsupport::writeFile(V2rayLaunch::PACFilePath(), "existing");
    // Taken before the call, and compared below through a new QFileInfo, because an existing
    // object may answer from its cache.
    const QDateTime modified = QFileInfo(V2rayLaunch::PACFilePath()).lastModified();
    // Starts just before the call, so the empty log below speaks for that call alone.
    testsupport::LogCapture log;
    EXPECT_TRUE(V2rayLaunch::GeneratePACFile(false));
    EXPECT_EQ(pacFile(), QByteArray("existing"));
    EXPECT_EQ(QFileInfo(V2rayLaunch::PACFilePath()).lastModified(), modified);
    EXPECT_TRUE(log.printLines().isEmpty());
    // The folder and what is in it keep their modes; a symbolic link inside is not followed.
    EXPECT_EQ(testsupport::fileMode(V2rayLaunch::pacFolderPath()), 0700);
    EXPECT_EQ(testsupport::fileMode(V2rayLaunch::abpTemplatePath()), 0600);
    EXPECT_EQ(testsupport::fileMode(outside), 0600);

    // With the file gone, the same call without rewrite has to generate it, here from the defaults
    // as no setting was stored.
    QFile::remove(V2rayLaunch::PACFilePath());
    EXPECT_TRUE(V2rayLaunch::GeneratePACFile(false));
    EXPECT_EQ(pacFile(), QByteArray("RULES=[]\nPORT=10809\nADDR=127.0.0.1\n"));
}

TEST_F(PacFileTest, PrintsThePortAndThePath) {
    set(SettingsKey::localSockPort, QStringLiteral("1081"));
    testsupport::LogCapture log;
    EXPECT_TRUE(V2rayLaunch::GeneratePACFile(true));
    // The whole list is compared, so the order of the two lines and the absence of further ones
    // count as well.
    EXPECT_EQ(log.printLines(), (QStringList{QStringLiteral("GeneratePACFile rewrite 1081"),
                                             QStringLiteral("PACFilePath ") + V2rayLaunch::PACFilePath()}));
}

TEST_F(PacFileTest, PacUrlFollowsThePortKeptAtFirstUse) {
    // The kept port belongs to no fixture object and can outlive a test, so it is dropped here and
    // again at the end.
    V2rayLaunch::forgetCurrentPacPortForTesting();
    EXPECT_EQ(V2rayLaunch::PACUrl(), QStringLiteral("http://127.0.0.1:10805/pac/proxy.js"));
    set(SettingsKey::localPacPort, QStringLiteral("2000"));
    // The stored 2000 has no effect yet, since the first PACUrl call already fixed 10805.
    EXPECT_EQ(V2rayLaunch::PACUrl(), QStringLiteral("http://127.0.0.1:10805/pac/proxy.js"));
    V2rayLaunch::setCurrentPacPort(QStringLiteral("2001"));
    EXPECT_EQ(V2rayLaunch::PACUrl(), QStringLiteral("http://127.0.0.1:2001/pac/proxy.js"));
    // Forgetting discards 2001, and the next call reads the setting again. It gives 2000, which
    // shows that setCurrentPacPort left the stored value alone.
    V2rayLaunch::forgetCurrentPacPortForTesting();
    EXPECT_EQ(V2rayLaunch::PACUrl(), QStringLiteral("http://127.0.0.1:2000/pac/proxy.js"));
    V2rayLaunch::forgetCurrentPacPortForTesting();
}

// ---------------------------------------------------------------------------------------
// The shipped template, evaluated as a PAC engine would.

class FindProxyForUrlTest : public PacFileTest {
protected:
    void SetUp() override {
        // Must run first: it writes the small template that the shipped one then replaces.
        PacFileTest::SetUp();
        const QString shipped = testsupport::binDir() + QStringLiteral("/resources/pac/");
        testsupport::writeFile(V2rayLaunch::abpTemplatePath(), testsupport::readFile(shipped + "abp.js"));
        // Base64 is plain ASCII, so Latin-1 loses nothing, and the text can go into the setting as
        // it is.
        shippedList_ = QString::fromLatin1(testsupport::readFile(shipped + "gfwlist.txt"));
        ASSERT_FALSE(shippedList_.isEmpty());
        set(SettingsKey::localSockPort, QStringLiteral("1080"));
    }

    // Generates the PAC file and loads it into a fresh engine.
    bool load(const QString& userRules, const QString& list = QString()) {
        set(SettingsKey::userRules, userRules);
        set(SettingsKey::gfwPacFileContent, list);
        if (!V2rayLaunch::GeneratePACFile(true)) return false;
        // A new engine for each load keeps functions and variables of the previous script from
        // answering for this one.
        engine_ = std::make_unique<QJSEngine>();
        const QJSValue result = engine_->evaluate(QString::fromUtf8(pacFile()), QStringLiteral("proxy.js"));
        // A script that throws does not stop the C++ code; evaluate hands the error back as a
        // value, which has to be looked at.
        if (result.isError()) {
            ADD_FAILURE() << result.toString().toStdString();
            return false;
        }
        return true;
    }

    // Needs an earlier load that succeeded, as that creates the engine.
    QString find(const QString& url) {
        QJSValue fn = engine_->globalObject().property(QStringLiteral("FindProxyForURL"));
        const QJSValue answer = fn.call({url, QUrl(url).host()});
        // The prefixed text equals neither kProxy nor kDirect, so a script error fails the
        // comparison and shows its message there.
        if (answer.isError()) return QStringLiteral("error: ") + answer.toString();
        return answer.toString();
    }

    QString shippedList_;
    std::unique_ptr<QJSEngine> engine_;
};

// The port must match the localSockPort stored in SetUp of the fixture above.
const QString kProxy = QStringLiteral("SOCKS5 127.0.0.1:1080; SOCKS 127.0.0.1:1080");
const QString kDirect = QStringLiteral("DIRECT");

TEST_F(FindProxyForUrlTest, FollowsTheRuleSyntax) {
    struct Group {
        const char* name;
        QStringList rules;
        std::vector<std::pair<QString, bool>> urls;  // url, whether it goes through the proxy
    };
    // The URLs that must go direct mark where each rule ends. "||example.com" matches at a label
    // boundary, so "notexample.com" stays out, and "^" accepts a port, a slash or the end of the
    // URL but not the "ing" of "sep.testing.com". Plain text may begin and end inside a word, as
    // "oogle.com" does. "/(/" is no valid expression and must not spoil its neighbours. The "\1"
    // has to keep pointing at its own group, which would break if expressions were simply joined
    // into one.
    const std::vector<Group> groups = {
        {"no rules", {}, {{"http://example.com/", false}}},
        {"||domain",
         {"||example.com"},
         {{"http://example.com/", true},
          {"https://www.example.com/path?q=1", true},
          {"http://a.b.example.com:8080/", true},
          {"HTTP://WWW.EXAMPLE.COM/", true},
          {"http://notexample.com/", false},
          {"http://my-example.com/", false},
          {"http://other.org/?u=example.com", false},
          {"http://other.org/example.com", false}}},
        {"||domain^",
         {"||sep.test^"},
         {{"http://sep.test/", true},
          {"http://sep.test:8080/x", true},
          {"http://www.sep.test", true},
          {"http://sep.testing.com/", false},
          {"http://sep.test.evil.org/", false}}},
        {"|prefix",
         {"|http://prefix.test/path"},
         {{"http://prefix.test/path/x", true},
          {"https://prefix.test/path", false},
          {"http://a.com/?http://prefix.test/path", false}}},
        {"end anchor", {".swf|"}, {{"http://a.com/x.swf", true}, {"http://a.com/x.swf?y", false}}},
        {"wildcards",
         {"|https://*.cdn.test/*/video"},
         {{"https://a.cdn.test/x/y/video", true},
          {"https://a.cdn.test/video", false},
          {"http://a.cdn.test/x/video", false}}},
        {"plain text anywhere",
         {"substring-rule", "oogle.com", "ogle-pla"},
         {{"http://a.com/substring-rule/x", true},
          {"http://substring-rule.org/", true},
          {"http://a.com/substring_rule", false},
          {"https://www.google.com/", true},
          {"https://google-play.test/", true},
          {"https://goo.gl/", false}}},
        {"regular expressions",
         {"/^https?:\\/\\/[^\\/]+blogspot\\.(.*)/", "/(/", "/\\/(ab)\\1\\.test\\//", "/[?&]q=proxied(&|$)/"},
         {{"https://foo.blogspot.com/", true},
          {"http://FOO.BLOGSPOT.COM/", true},
          {"http://blogspot.com/", false},
          {"http://x.com/blogspot.html", false},
          {"http://abab.test/", true},
          {"http://abcd.test/", false},
          {"http://s.org/?a=1&q=proxied", true},
          {"http://s.org/?q=proxied2", false}}},
        {"regular expression exception",
         {"||direct.test", "@@/^http:\\/\\/direct\\./"},
         {{"http://direct.test/", false}, {"https://direct.test/", true}}},
        {"exceptions win",
         {"||google.com", "@@||mail.google.com", "@@|http://www.google.com/ncr"},
         {{"https://www.google.com/", true},
          {"https://mail.google.com/", false},
          {"http://www.google.com/ncr", false},
          {"https://www.google.com/ncr", true}}},
        {"comments inside the list are ignored",
         {" !commented.test", "[Section commented.test]", "  ||spaced.test  "},
         {{"http://x.test/!commented.test", false}, {"http://spaced.test/", true}}},
        {"many rules share their words",
         {"||a.shared.test", "||b.shared.test", "||c.shared.test", "|http://shared.test/d", "shared.test/e"},
         {{"http://c.shared.test/", true},
          {"http://shared.test/d", true},
          {"http://x.org/shared.test/e", true},
          {"http://shared.test/f", false}}},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        // The rules go in as user rules with an empty list. A failed load ends the whole test, as
        // the URL checks would mean nothing without the script.
        ASSERT_TRUE(load(g.rules.join(u'\n')));
        for (const auto& [url, proxied] : g.urls) {
            // Nested inside the group's trace, so a failure names both the rule group and the URL.
            SCOPED_TRACE(url.toStdString());
            EXPECT_EQ(find(url), proxied ? kProxy : kDirect);
        }
    }
}

TEST_F(FindProxyForUrlTest, TheShippedListWorksWithTheTemplate) {
    // Both sources are filled at once, so the checks below cover a user rule next to the full
    // list.
    ASSERT_TRUE(load(QStringLiteral("||user-added.test"), shippedList_));
    EXPECT_EQ(find("https://www.youtube.com/watch?v=1"), kProxy);
    EXPECT_EQ(find("https://en.wikipedia.org/wiki/Proxy"), kProxy);
    EXPECT_EQ(find("http://user-added.test/"), kProxy);
    EXPECT_EQ(find("https://foo.blogspot.com/"), kProxy);
    EXPECT_EQ(find("http://www.google.cn/"), kDirect);
    EXPECT_EQ(find("https://www.debian.org/"), kDirect);
    // This is the address PACUrl gives with the default port; fetching the PAC file must not
    // depend on the proxy it describes.
    EXPECT_EQ(find("http://127.0.0.1:10805/pac/proxy.js"), kDirect);
}

}  // namespace
