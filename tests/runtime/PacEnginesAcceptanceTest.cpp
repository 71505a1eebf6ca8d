// The served PAC file in the script engines that PAC clients use: node's V8 and pacparser's
// ES3-only SpiderMonkey, each asked for a table of URLs, against our own QJSEngine
// evaluation and the answer each URL must get.
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/SystemProxy.h"
#include "platform/UserDefaults.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUrl>

#include <tuple>
#include <vector>

namespace {

const QString kProxy = QStringLiteral("SOCKS5 127.0.0.1:1080; SOCKS 127.0.0.1:1080");
const QString kDirect = QStringLiteral("DIRECT");

// Asks FindProxyForURL of the script at argv[1] for each URL and host pair of the JSON array
// argv[2]; one answer a line.
const char* const kNodeRunner = R"(
const fs = require("fs"), vm = require("vm");
const context = vm.createContext({});
vm.runInContext(fs.readFileSync(process.argv[1], "utf8"), context, {filename: "proxy.js"});
for (const [url, host] of JSON.parse(process.argv[2])) console.log(context.FindProxyForURL(url, host));
)";
const char* const kPacparserRunner = R"(
import json, sys, pacparser
pacparser.init()
pacparser.parse_pac_file(sys.argv[1])
for url, host in json.loads(sys.argv[2]):
    print(pacparser.find_proxy(url, host))
)";

class PacEnginesAcceptanceTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        testsupport::layOutResources();
        testsupport::writeFile(V2rayLaunch::abpTemplatePath(),
                               testsupport::readFile(testsupport::binDir() + QStringLiteral("/resources/pac/abp.js")));
        port_ = testsupport::leasedLoopbackPort();
        set(SettingsKey::localPacPort, QString::number(port_));
        set(SettingsKey::localSockPort, QStringLiteral("1080"));
    }
    void TearDown() override {
        V2rayLaunch::stopPacServer();
        IsolatedTest::TearDown();
    }
    static void set(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

    // The answers of one engine, one per URL; a failure to load or run gives one line saying so.
    static QStringList run(const QString& program, const QStringList& arguments) {
        const testsupport::ProgramRun r =
            testsupport::runProgram(program, arguments, testsupport::isolatedProgramEnvironment());
        if (!r.finished || r.exitStatus != 0) return {QStringLiteral("failed: ") + r.err};
        QStringList lines = r.out.split(u'\n');
        lines.removeAll(QString());
        return lines;
    }

    // What node and pacparser answer for each URL and host pair, against the answer expected.
    static void expectEnginesAnswer(const QString& script,
                                    const std::vector<std::tuple<QString, QString, QString>>& cases) {
        QJsonArray pairs;
        QStringList expected;
        for (const auto& [u, host, answerFor] : cases) {
            pairs.append(QJsonArray{u, host});
            expected << answerFor;
        }
        const QString pairsJson = QString::fromUtf8(QJsonDocument(pairs).toJson(QJsonDocument::Compact));
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        ASSERT_FALSE(node.isEmpty()) << "node is one of the test packages";
        EXPECT_EQ(run(node, {QStringLiteral("-e"), QString::fromLatin1(kNodeRunner), script, pairsJson}), expected);
        // Debian's module, for Debian's python, whatever python comes first on the path.
        EXPECT_EQ(run(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(kPacparserRunner), script, pairsJson}),
                  expected);
    }

    quint16 port_ = 0;
};

TEST_F(PacEnginesAcceptanceTest, NodeAndPacparserAnswerAsOurOwnEvaluation) {
    // A list with a prototype's property names among its words: those must neither break
    // loading nor match by accident.
    set(SettingsKey::gfwPacFileContent, QString::fromLatin1(QByteArray("[AutoProxy 0.2.9]\n"
                                                                       "! a comment\n"
                                                                       "||listed.test\n"
                                                                       "||constructor.test\n"
                                                                       "||watch.example\n"
                                                                       "|http://203.0.113.7/\n")
                                                                .toBase64()));
    set(SettingsKey::userRules, QStringLiteral("||user.test\n"
                                               "|http://prefix.test/path\n"
                                               "@@||direct.listed.test\n"
                                               "/^https?:\\/\\/[^\\/]*regex\\.test\\//\n"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    testsupport::LogCapture quiet;
    V2rayLaunch::startPacServer();

    // The script as a PAC client fetches it, under the URL the desktop is given.
    const QUrl url(V2rayLaunch::desktopPacUrl());
    ASSERT_TRUE(url.hasQuery());
    const testsupport::HttpAnswer answer = testsupport::rawHttp(
        port_, "GET " + url.path(QUrl::FullyEncoded).toUtf8() + '?' + url.query(QUrl::FullyEncoded).toUtf8() +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(answer.status, 200);
    const QString served = home().path() + QStringLiteral("/served.js");
    testsupport::writeFile(served, answer.body);

    const std::vector<std::pair<QString, QString>> cases = {
        {"http://listed.test/", kProxy},
        {"https://www.listed.test/page", kProxy},
        {"http://a.b.listed.test:8080/", kProxy},
        {"http://notlisted.test/", kDirect},
        {"https://unlisted.example/", kDirect},
        {"http://direct.listed.test/", kDirect},
        {"http://user.test/", kProxy},
        {"http://prefix.test/path/more", kProxy},
        {"https://prefix.test/path", kDirect},
        {"https://www.regex.test/x", kProxy},
        {"https://regex.test.example/", kDirect},
        {"http://203.0.113.7/x", kProxy},
        {"https://203.0.113.7/", kDirect},
        {"http://203.0.113.8/", kDirect},
        {"http://127.0.0.1:3000/", kDirect},
        {"http://[::1]:3000/", kDirect},
        {"http://www.constructor.test/", kProxy},
        {"http://watch.example/", kProxy},
        {"http://example.org/constructor", kDirect},
        {"http://example.org/watch?v=1", kDirect},
        {"http://hasownproperty.example/tostring/valueof", kDirect},
    };
    QStringList expected;
    std::vector<std::tuple<QString, QString, QString>> withHosts;
    for (const auto& [u, answerFor] : cases) {
        expected << answerFor;
        withHosts.emplace_back(u, QUrl(u).host(), answerFor);
    }

    QJSEngine engine;
    const QJSValue loaded = engine.evaluate(QString::fromUtf8(answer.body), QStringLiteral("proxy.js"));
    ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
    QStringList ours;
    QJSValue find = engine.globalObject().property(QStringLiteral("FindProxyForURL"));
    for (const auto& [u, unused] : cases) ours << find.call({u, QUrl(u).host()}).toString();
    EXPECT_EQ(ours, expected);
    expectEnginesAnswer(served, withHosts);
}

TEST_F(PacEnginesAcceptanceTest, RulesWithNonAsciiHostsMatchThePunycodeHostsClientsPass) {
    // Browsers hand PAC scripts the host in its IDNA form; a rule written in Unicode must
    // still match it, from the user's rules and from the list alike.
    set(SettingsKey::gfwPacFileContent, QString::fromLatin1(QByteArray("||ελληνικά.example\n"
                                                                       "пример.испытание\n")
                                                                .toBase64()));
    set(SettingsKey::userRules, QString::fromUtf8("||bücher.example\n"
                                                  "@@||direkt.bücher.example\n"
                                                  "|https://münchen.test/path\n"
                                                  "||例え。テスト\n"
                                                  "||BÜCHER-Laden.example^\n"
                                                  "||*.wörter.example:8080\n"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));

    // The punycode forms are written out here, not computed with the code under test.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"http://xn--bcher-kva.example/", "xn--bcher-kva.example", kProxy},
        {"https://www.xn--bcher-kva.example/a", "www.xn--bcher-kva.example", kProxy},
        {"http://direkt.xn--bcher-kva.example/", "direkt.xn--bcher-kva.example", kDirect},
        {"http://bucher.example/", "bucher.example", kDirect},
        {"https://xn--mnchen-3ya.test/path/x", "xn--mnchen-3ya.test", kProxy},
        {"https://xn--mnchen-3ya.test/", "xn--mnchen-3ya.test", kDirect},
        {"http://xn--r8jz45g.xn--zckzah/", "xn--r8jz45g.xn--zckzah", kProxy},
        {"http://xn--bcher-laden-thb.example/", "xn--bcher-laden-thb.example", kProxy},
        {"http://a.xn--wrter-jua.example:8080/", "a.xn--wrter-jua.example", kProxy},
        {"http://a.xn--wrter-jua.example/", "a.xn--wrter-jua.example", kDirect},
        {"http://xn--hxargifdar.example/", "xn--hxargifdar.example", kProxy},
        {"http://xn--e1afmkfd.xn--80akhbyknj4f/", "xn--e1afmkfd.xn--80akhbyknj4f", kProxy},
        {"http://example.org/", "example.org", kDirect},
    };
    expectEnginesAnswer(V2rayLaunch::PACFilePath(), cases);
}

TEST_F(PacEnginesAcceptanceTest, RulesWithNonAsciiPathsMatchThePercentEncodedPathsClientsPass) {
    // Browsers hand PAC scripts the path as they send it, UTF-8 percent-encoded: a rule whose
    // path is written in Unicode must match that, from the user's rules and from the list.
    set(SettingsKey::gfwPacFileContent, QString::fromLatin1(QByteArray("wiki.example/Überblick\n"
                                                                       "|http://prefix.example/日本\n")
                                                                .toBase64()));
    set(SettingsKey::userRules, QString::fromUtf8("||bücher.example/straße\n"
                                                  "@@||bücher.example/straße/frei\n"
                                                  "||emoji.example/😀^\n"
                                                  "||query.example/suche?q=ä\n"
                                                  "||encoded.example/%C3%A4\n"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));

    // The encoded forms are written out here, not computed with the code under test.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"http://xn--bcher-kva.example/stra%C3%9Fe", "xn--bcher-kva.example", kProxy},
        {"https://www.xn--bcher-kva.example/stra%C3%9Fe/x", "www.xn--bcher-kva.example", kProxy},
        {"http://xn--bcher-kva.example/stra%C3%9Fe/frei", "xn--bcher-kva.example", kDirect},
        {"http://xn--bcher-kva.example/strasse", "xn--bcher-kva.example", kDirect},
        {"http://xn--bcher-kva.example/", "xn--bcher-kva.example", kDirect},
        {"http://wiki.example/%C3%9Cberblick", "wiki.example", kProxy},
        {"http://wiki.example/Uberblick", "wiki.example", kDirect},
        {"http://prefix.example/%E6%97%A5%E6%9C%AC/x", "prefix.example", kProxy},
        {"http://emoji.example/%F0%9F%98%80/", "emoji.example", kProxy},
        {"http://query.example/suche?q=%C3%A4", "query.example", kProxy},
        {"http://encoded.example/%C3%A4", "encoded.example", kProxy},
        {"http://example.org/stra%C3%9Fe", "example.org", kDirect},
    };
    expectEnginesAnswer(V2rayLaunch::PACFilePath(), cases);
}

}  // namespace
