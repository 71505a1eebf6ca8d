/*
 * Checks ImportUri::fromLink(), which turns a vmess, ss or ssr link into a result holding the
 * link, a remark, a JSON configuration and either validity or an error text. A link with another
 * prefix gives a null pointer instead. The duplicate tests first put links into V2rayServer's
 * list, because the check compares with the profiles there; the other tests look at the error, the
 * remark or the proxy outbound inside the JSON. Links are mostly encoded by helpers, which keeps
 * their plain text readable in the tables.
 */
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/UserDefaults.h"

#include <vector>

namespace {

using nlohmann::json;
using testsupport::b64;
using testsupport::b64url;
using testsupport::proxyOutbound;

const QString kId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// The JSON form of a vmess link: the whole document is encoded, so nothing but the prefix stays
// readable.
QString vmessJson(const QString& object) { return QStringLiteral("vmess://") + b64(object); }
// The other vmess form: "security:id@host:port" is encoded, while the query follows in plain text.
// Without a query no question mark is written.
QString vmessUserHost(const QString& plain, const QString& query = QString()) {
    return QStringLiteral("vmess://") + b64url(plain) + (query.isEmpty() ? QString() : u'?' + query);
}

// Method and password encoded together; the tests add "@host:port" and the remark in plain text.
const QString kSsBody = b64url(QStringLiteral("aes-256-gcm:secret"));

class ImportUriTest : public testsupport::IsolatedTest {
protected:
    // The import's promise about its five fields.
    static void expectConsistent(const ImportUri& result) {
        // A valid result has a configuration and no error, an invalid one the reverse. The link is
        // left out of this rule because a failed import may or may not carry it, depending on how
        // far it got; the failure table states which.
        if (result.isValid) {
            EXPECT_EQ(result.error, QString());
            EXPECT_FALSE(result.json.isEmpty());
        } else {
            EXPECT_FALSE(result.error.isEmpty());
            EXPECT_EQ(result.json, QString());
        }
    }
};

// The prefix must match in lower case from the first character. An unknown prefix is told apart
// from a bad link by the result: null for the former, an object with an error for the latter.
TEST_F(ImportUriTest, ChoosesTheConversionByPrefix) {
    const QString vmess = vmessUserHost(QStringLiteral("auto:") + kId + QStringLiteral("@203.0.113.7:443"));
    const QString ss = QStringLiteral("ss://") + kSsBody + QStringLiteral("@203.0.113.8:8388#ss");
    // The password is encoded by itself and then once more with the rest of the body, so the
    // reader has two layers to undo.
    const QString ssr = QStringLiteral("ssr://") + b64url(QStringLiteral("203.0.113.9:8389:origin:aes-128-gcm:plain:") +
                                                          b64url(QStringLiteral("pw")));
    struct Case {
        const char* name;
        QString link;
        bool result;
    };
    const std::vector<Case> cases = {
        {"vmess", vmess, true},
        {"ss", ss, true},
        {"ssr", ssr, true},
        {"prefix in capitals", QStringLiteral("VMESS://") + vmess.mid(8), false},
        {"blank before the prefix", u' ' + ss, false},
        {"another scheme", QStringLiteral("trojan://pw@h:443"), false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(c.link, false);
        ASSERT_EQ(result != nullptr, c.result);
        // Rows that expect null end here, as there is no result to look into.
        if (!result) continue;
        expectConsistent(*result);
        EXPECT_TRUE(result->isValid) << result->error.toStdString();
        EXPECT_EQ(result->uri, c.link);
    }
}

TEST_F(ImportUriTest, DuplicateCheckComparesWholeTexts) {
    const QString link = QStringLiteral("ss://") + kSsBody + QStringLiteral("@203.0.113.8:8388#Caf\u00e9 au lait");
    V2rayServer::addProfile(QStringLiteral("stored"), QStringLiteral("{}"), true, link, QString());

    const std::unique_ptr<ImportUri> again = ImportUri::fromLink(link, true);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isValid);
    EXPECT_EQ(again->error, QStringLiteral("Url already exists"));
    // A duplicate is refused before the result is filled: link, remark and configuration stay
    // empty, and the message is all the caller gets.
    EXPECT_EQ(again->uri, QString());
    EXPECT_EQ(again->remark, QString());
    EXPECT_EQ(again->json, QString());

    // The same text in another normal form is the same link.
    const QString decomposed =
        QStringLiteral("ss://") + kSsBody + QStringLiteral("@203.0.113.8:8388#Cafe\u0301 au lait");
    EXPECT_EQ(ImportUri::fromLink(decomposed, true)->error, QStringLiteral("Url already exists"));

    struct Case {
        const char* name;
        QString link;
        bool checkExist;
    };
    // Near misses that must get past the check. Upper-casing also changes the encoded body; the
    // prefix is put back in lower case, since otherwise fromLink() would return null.
    const std::vector<Case> imported = {
        {"check off", link, false},
        {"other letter case", link.toUpper().replace(QStringLiteral("SS://"), QStringLiteral("ss://")), true},
        {"trailing blank", link + u' ', true},
    };
    for (const Case& c : imported) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(c.link, c.checkExist);
        ASSERT_TRUE(result);
        // Just the duplicate message is ruled out, not failure in general, because upper-cased
        // base64 is a different text and need not decode. The link in the result shows that the
        // import went on.
        EXPECT_NE(result->error, QStringLiteral("Url already exists"));
        EXPECT_EQ(result->uri, c.link);
    }
}

// The duplicate check follows the list through adds, link changes and removals.
TEST_F(ImportUriTest, DuplicateCheckFollowsTheStoredLinks) {
    // True for the duplicate message alone; a null result or another error counts as no duplicate,
    // so read a false as "not in the list", not as "imported".
    const auto duplicate = [](const QString& link) {
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(link, true);
        return result && result->error == QStringLiteral("Url already exists");
    };
    const QString first = QStringLiteral("ss://") + kSsBody + QStringLiteral("@203.0.113.8:8388#one");
    const QString second = QStringLiteral("ss://") + kSsBody + QStringLiteral("@203.0.113.9:8388#two");
    // Empties the list so that the indices used below count from the profiles added here.
    V2rayServer::removeAllProfiles();
    V2rayServer::addProfile(QStringLiteral("one"), QStringLiteral("{}"), true, first, QString());
    EXPECT_TRUE(duplicate(first));
    EXPECT_FALSE(duplicate(second));
    V2rayServer::addProfile(QStringLiteral("two"), QStringLiteral("{}"), true, second, QString());
    EXPECT_TRUE(duplicate(second));
    // Index 0 is "one". An empty link must make the check forget the old one although the profile
    // stays in the list.
    V2rayServer::setUrlAt(0, QString());
    EXPECT_FALSE(duplicate(first));
    V2rayServer::setUrlAt(0, first);
    EXPECT_TRUE(duplicate(first));
    // Index 1 is "two"; its link goes with it while the other one stays known.
    V2rayServer::removeProfileAt(1);
    EXPECT_FALSE(duplicate(second));
    EXPECT_TRUE(duplicate(first));
    // Two profiles with one link: removing one leaves the other's.
    V2rayServer::addProfile(QStringLiteral("again"), QStringLiteral("{}"), true, first, QString());
    // The list is now "one" and "again" with the same link. A set of links that dropped the entry
    // on the first removal would wrongly forget it here.
    V2rayServer::removeProfileAt(0);
    EXPECT_TRUE(duplicate(first));
    V2rayServer::removeAllProfiles();
    EXPECT_FALSE(duplicate(first));
}

// The same with vmess links, whose identity is read from the link and kept with the profile:
// it follows a changed link, and a reload reads the stored links anew.
TEST_F(ImportUriTest, DuplicateCheckFollowsAChangedVmessLink) {
    const auto duplicate = [](const QString& link) {
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(link, true);
        return result && result->error == QStringLiteral("Url already exists");
    };
    // The method matters: the JSON text below has no field for it and matches a link with
    // aes-128-gcm, whereas one with "auto" counts as different.
    const QString plain = QStringLiteral("aes-128-gcm:") + kId + QStringLiteral("@203.0.113.7:443");
    const QString first = vmessUserHost(plain, QStringLiteral("remark=one"));
    // The same server as `first`, written in the JSON form.
    const QString firstJson =
        vmessJson(QStringLiteral(R"({"v":"2","ps":"one","add":"203.0.113.7","port":"443","id":")") + kId +
                  QStringLiteral(R"(","aid":"0","net":"tcp","type":"none","host":"","path":"","tls":""})"));
    const QString second = vmessUserHost(QString(plain).replace(QStringLiteral(".7:"), QStringLiteral(".9:")),
                                         QStringLiteral("remark=two"));
    V2rayServer::removeAllProfiles();
    V2rayServer::addProfile(QStringLiteral("one"), QStringLiteral("{}"), true, first, QString());
    // An assertion, since the false results below would prove nothing if the two forms had not
    // matched to begin with.
    ASSERT_TRUE(duplicate(firstJson));
    ASSERT_FALSE(duplicate(second));

    V2rayServer::setUrlAt(0, second);
    // Both spellings of the first server must stop matching, which shows that the identity kept
    // with the profile changed along with its text.
    EXPECT_FALSE(duplicate(firstJson));
    EXPECT_FALSE(duplicate(first));
    EXPECT_TRUE(duplicate(second));

    // The stored profile's link changed under its name (written by hand, or by another build),
    // then the list reloaded: the check knows the stored link, not the one listed before.
    V2rayItem stored = *V2rayServer::profileAt(0);
    stored.url = firstJson;
    UserDefaults::standard().set(stored.name, stored.archivedData());
    V2rayServer::reloadProfiles();
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    // The JSON form is stored now, so this match again depends on comparing values and not texts.
    EXPECT_TRUE(duplicate(first));
    EXPECT_FALSE(duplicate(second));
}

// A vmess link in either form is the same link as another that gives the same values to
// the import: our share writes the JSON form of a profile whatever form it came in, and a
// document may order its keys or write its numbers otherwise. A link that differs in any
// value the import uses (one the JSON form cannot carry, say) is another link.
TEST_F(ImportUriTest, DuplicateCheckKnowsAVmessLinkInEitherForm) {
    const QString plain = QStringLiteral("aes-128-gcm:") + kId + QStringLiteral("@203.0.113.7:443");
    // Says the same as the JSON below: h2path and h2host stand for "path" and "host" even with ws,
    // tls=1 for "tls":"tls", and %20 in the remark for the blank in "n o".
    const QString wsQuery = QStringLiteral("network=ws&h2path=/p&h2host=h.example&tls=1&remark=n%20o");
    const QString wsJson = QStringLiteral(R"({"v":"2","ps":"n o","add":"203.0.113.7","port":"443","id":")") + kId +
                           QStringLiteral(R"(","aid":"0","net":"ws","type":"none","host":"h.example","path":"/p","tls":"tls"})");
    struct Case {
        const char* name;
        QString stored;
        QString link;
        bool same;
    };
    // The rows expected to differ change one value at a time. Naming tlsServer=h.example changes
    // nothing, because the ws host already serves as the TLS server name. Two vmess texts without
    // a server do not match each other, as there are no values to compare, and the identical ss
    // links match by their text.
    const std::vector<Case> cases = {
        {"the JSON form of a link in the other form", vmessUserHost(plain, wsQuery), vmessJson(wsJson), true},
        {"the other form of a link in the JSON form", vmessJson(wsJson), vmessUserHost(plain, wsQuery), true},
        {"the other form written out without base64", vmessUserHost(plain, wsQuery),
         QStringLiteral("vmess://") + plain + u'?' + wsQuery, true},
        {"keys in another order, numbers as numbers", vmessJson(wsJson),
         vmessJson(QStringLiteral(R"({"tls":"tls","path":"/p","host":"h.example","net":"ws","aid":0,"id":")") + kId +
                   QStringLiteral(R"(","port":443,"add":"203.0.113.7","ps":"n o","type":"none","v":"2"})")),
         true},
        {"the same server name given as a parameter", vmessUserHost(plain, wsQuery + "&tlsServer=h.example"),
         vmessJson(wsJson), true},
        {"TLS off written as no word and as none", vmessJson(QString(wsJson).replace(R"("tls":"tls")", R"("tls":"")")),
         vmessJson(QString(wsJson).replace(R"("tls":"tls")", R"("tls":"none")")), true},
        {"TLS on and off", vmessJson(wsJson), vmessJson(QString(wsJson).replace(R"("tls":"tls")", R"("tls":"none")")),
         false},
        {"another remark", vmessUserHost(plain, wsQuery), vmessJson(QString(wsJson).replace("n o", "n p")), false},
        {"another id", vmessJson(wsJson), vmessJson(QString(wsJson).replace(kId.right(4), "0000")), false},
        {"another path", vmessUserHost(plain, wsQuery), vmessJson(QString(wsJson).replace("/p", "/q")), false},
        {"a security the JSON form does not carry",
         vmessUserHost(QString(plain).replace("aes-128-gcm", "auto"), wsQuery), vmessJson(wsJson), false},
        {"peers not verified", vmessUserHost(plain, wsQuery + "&allowInsecure=1"), vmessJson(wsJson), false},
        {"another server name", vmessUserHost(plain, wsQuery + "&tlsServer=other.example"), vmessJson(wsJson), false},
        {"two texts that name no server", vmessUserHost(QStringLiteral("hello")), vmessUserHost(QStringLiteral("world")),
         false},
        {"an ss link holding the same text", QStringLiteral("ss://") + b64url(wsJson), QStringLiteral("ss://") + b64url(wsJson), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves c.stored as the one link to match against. Its configuration of "{}" plays no
        // part, since identity comes from the link.
        V2rayServer::removeAllProfiles();
        V2rayServer::addProfile(QStringLiteral("stored"), QStringLiteral("{}"), true, c.stored, QString());
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(c.link, true);
        ASSERT_TRUE(result);
        // Compares whether the duplicate message appeared, so a row expecting false also accepts
        // an import that fails for another reason, as "world" does.
        EXPECT_EQ(result->error == QStringLiteral("Url already exists"), c.same) << result->error.toStdString();
    }
}

// Checks which message wins at each stage: first the test of the link as a URL, then the reader of
// its form, then the required values. A link that fails at one stage must not report an error of a
// later one.
TEST_F(ImportUriTest, FailureMessagesInTheOrderTheImportMeetsThem) {
    struct Case {
        const char* name;
        QString link;
        QString error;
        // False for the "invalid ... url" rows: there the import stops before it keeps the link.
        // Errors from the readers or from missing values come later and leave the link in the
        // result.
        bool uriSet;
    };
    // The tail has the full permitted length by itself, so any prefix takes the link over it. The
    // letter A is valid in URLs and in base64, which leaves the length as the sole cause.
    const QString longTail(UriComponents::kMaxLength, u'A');
    // A port that is absent, 0, negative or above 65535 gives the same "missing" message. The
    // twenty-digit port exceeds even 64 bits, so it shows that an overflowing number is refused
    // and does not wrap into the valid range.
    const std::vector<Case> cases = {
        {"ss, not a URL before the #", QStringLiteral("ss://a b@h:1#r"), QStringLiteral("invalid ss url"), false},
        {"ss, longer than a line", QStringLiteral("ss://") + kSsBody + QStringLiteral("@h:1#") + longTail,
         QStringLiteral("invalid ss url"), false},
        {"ssr with a blank", QStringLiteral("ssr://abc def"), QStringLiteral("invalid ssr url"), false},
        {"vmess with a character outside ASCII", QStringLiteral("vmess://é"), QStringLiteral("invalid vmess url"),
         false},
        {"vmess longer than a line", QStringLiteral("vmess://") + longTail, QStringLiteral("invalid vmess url"), false},
        {"ss reader", QStringLiteral("ss://aes-256-gcm:pw@h"), QStringLiteral("error:missing port"), true},
        {"ssr reader", QStringLiteral("ssr://") + b64url(QStringLiteral("h:1:origin:aes-128-gcm::pw")),
         QStringLiteral("error:url"), true},
        {"vmess, neither form decodes: only the second message", QStringLiteral("vmess://not.base64"),
         QStringLiteral("error decode Str"), true},
        {"vmess, neither JSON nor user and host", vmessJson(QStringLiteral("hello")),
         QStringLiteral("missing vmess.address"), true},
        {"vmess without an id", vmessUserHost(QStringLiteral("auto:@h:443")),
         QStringLiteral("missing vmess.users[0].id"), true},
        {"vmess port 0", vmessJson(QStringLiteral(R"({"add":"h","id":"x"})")), QStringLiteral("missing vmess.port"),
         true},
        {"vmess port above 65535", vmessUserHost(QStringLiteral("auto:x@h:65536")),
         QStringLiteral("missing vmess.port"), true},
        {"vmess negative port", vmessJson(QStringLiteral(R"({"add":"h","port":-1,"id":"x"})")),
         QStringLiteral("missing vmess.port"), true},
        {"ss empty password", QStringLiteral("ss://aes-256-gcm:@h:1"), QStringLiteral("missing shadowsocks.password"),
         true},
        {"ss empty method", QStringLiteral("ss://:pw@h:1"), QStringLiteral("error:missing user"), true},
        {"ss port above 65535", QStringLiteral("ss://aes-256-gcm:pw@h:99999999999999999999"),
         QStringLiteral("missing shadowsocks.port"), true},
        {"ssr port 0", QStringLiteral("ssr://") + b64url(QStringLiteral("h:0:origin:aes-128-gcm:plain:cHc")),
         QStringLiteral("missing shadowsocks.port"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(c.link, true);
        ASSERT_TRUE(result);
        expectConsistent(*result);
        EXPECT_FALSE(result->isValid);
        EXPECT_EQ(result->error, c.error);
        // A null QString equals an empty one, so this also holds for a link that was set to an
        // empty text.
        EXPECT_EQ(result->uri, c.uriSet ? c.link : QString());
    }
}

// A blank decides how the remark is read. With one, the text from the first # up to a second is
// taken as it stands, so "#a b%20c" keeps its escape; without one, escapes are decoded and
// "#a%20b" becomes "a b".
TEST_F(ImportUriTest, ShadowsocksRemarks) {
    const QString base = QStringLiteral("ss://") + kSsBody + QStringLiteral("@203.0.113.8:8388");
    // The older ss form encodes method, password, host and port together, leaving just the remark
    // outside.
    const QString legacy = QStringLiteral("ss://") + b64(QStringLiteral("aes-256-gcm:secret@203.0.113.8:8388"));
    struct Case {
        const char* name;
        QString link;
        QString remark;
    };
    const std::vector<Case> cases = {
        {"remark with a blank, as written", base + QStringLiteral("#a b"), QStringLiteral("a b")},
        {"as written: escapes stay", base + QStringLiteral("#a b%20c"), QStringLiteral("a b%20c")},
        {"a second # ends it", base + QStringLiteral("#a b#c"), QStringLiteral("a b")},
        {"other scripts", legacy + QStringLiteral("#香港 01"), QStringLiteral("香港 01")},
        {"percent-encoded without blanks", base + QStringLiteral("#a%20b"), QStringLiteral("a b")},
        {"Remark item wins over a remark the URL test refused",
         QStringLiteral("ss://aes-256-gcm:secret@h:1?Remark=query#a b"), QStringLiteral("query")},
        {"no remark", base, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(c.link, false);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->isValid) << result->error.toStdString();
        EXPECT_EQ(result->remark, c.remark);
        EXPECT_EQ(result->uri, c.link);
    }

    // An ssr link may carry parameters without a remark; it is still valid, and the group must not
    // be taken for the remark.
    const std::unique_ptr<ImportUri> ssr = ImportUri::fromLink(
        QStringLiteral("ssr://") + b64url(QStringLiteral("h:1:origin:aes-128-gcm:plain:cHc/?group=Zw")), false);
    ASSERT_TRUE(ssr);
    EXPECT_TRUE(ssr->isValid);
    EXPECT_EQ(ssr->remark, QString());
}

// Follows the values of both vmess forms into the proxy outbound. In the JSON form, "host" becomes
// the TLS server name over ws but not over tcp, where the same cdn.example is expected to leave
// the name empty.
TEST_F(ImportUriTest, VmessLinkFillsTheProxyOutbound) {
    struct Case {
        const char* name;
        QString link;
        const char* network;
        const char* security;
        json tlsServerName;  // null: no TLS settings expected to name a server
        bool allowInsecure;
        const char* wsOrH2Host;  // nullptr: no ws or h2 settings checked
    };
    const std::vector<Case> cases = {
        {"JSON form over ws with a host",
         vmessJson(
             QStringLiteral(R"({"v":"2","ps":"r","add":"203.0.113.7","port":"443","id":")") + kId +
             QStringLiteral(R"(","aid":"4","net":"ws","type":"none","host":"cdn.example","path":"/ray","tls":"tls"})")),
         "ws", "tls", "cdn.example", false, "cdn.example"},
        {"JSON form over tcp with a host",
         vmessJson(QStringLiteral(R"({"add":"203.0.113.7","port":443,"id":")") + kId +
                   QStringLiteral(R"(","aid":4,"net":"tcp","type":"none","host":"cdn.example","tls":"tls"})")),
         "tcp", "tls", "", false, nullptr},
        {"user and host form over h2 with a TLS server and allowInsecure",
         vmessUserHost(
             QStringLiteral("auto:") + kId + QStringLiteral("@203.0.113.7:443"),
             QStringLiteral("network=h2&h2host=h.example&h2path=/h2&tls=1&tlsServer=s.example&allowInsecure=1")),
         "h2", "tls", "s.example", true, "h.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ImportUri> result = ImportUri::fromLink(c.link, false);
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->isValid) << result->error.toStdString();
        const json outbound = proxyOutbound(result->json);
        ASSERT_TRUE(outbound.is_object()) << result->json.toStdString();
        EXPECT_EQ(outbound["protocol"], "vmess");
        const json& server = outbound["settings"]["vnext"][0];
        EXPECT_EQ(server["address"], "203.0.113.7");
        // The number 443 is expected whether the link gave the port as text, as the ws row does,
        // or as a JSON number, as the tcp row does.
        EXPECT_EQ(server["port"], 443);
        ASSERT_EQ(server["users"].size(), 1u);
        EXPECT_EQ(server["users"][0]["id"], kId.toStdString());
        const json& stream = outbound["streamSettings"];
        EXPECT_EQ(stream["network"], c.network);
        EXPECT_EQ(stream["security"], c.security);
        // value() falls back to an empty string when the key is absent, so a row expecting ""
        // accepts a missing name as well as an empty one.
        EXPECT_EQ(stream["tlsSettings"].value("serverName", std::string()), c.tlsServerName);
        EXPECT_EQ(stream["tlsSettings"].value("allowInsecure", false), c.allowInsecure);
        // The path is fixed in the check and not in the table, so a new ws row with a host must
        // use /ray, and a new h2 row /h2.
        if (c.wsOrH2Host && std::string(c.network) == "ws") {
            EXPECT_EQ(stream["wsSettings"]["headers"]["host"], c.wsOrH2Host);
            EXPECT_EQ(stream["wsSettings"]["path"], "/ray");
        }
        if (c.wsOrH2Host && std::string(c.network) == "h2") {
            // h2 keeps its host in an array, while ws has a single string among its headers.
            EXPECT_EQ(stream["httpSettings"]["host"], json::array({c.wsOrH2Host}));
            EXPECT_EQ(stream["httpSettings"]["path"], "/h2");
        }
    }
}

// Sets the user's settings against the link: they say on with 5, the link says mux=0 with 2, and
// the settings must win for vmess. For ss and ssr, multiplexing stays off even though the setting
// is on.
TEST_F(ImportUriTest, MultiplexingFollowsTheSettingsForVmessOnly) {
    UserDefaults::standard().setBool(keyText(SettingsKey::enableMux), true);
    // Stored as text, yet expected as the number 5 in the outbound. Both settings must be in place
    // before the imports, which build the configuration.
    UserDefaults::standard().setString(keyText(SettingsKey::muxConcurrent), QStringLiteral("5"));

    const std::unique_ptr<ImportUri> vmess =
        ImportUri::fromLink(vmessUserHost(QStringLiteral("auto:") + kId + QStringLiteral("@h:443"),
                                          QStringLiteral("mux=0&muxConcurrency=2")),
                            false);
    ASSERT_TRUE(vmess && vmess->isValid);
    const json vmessMux = proxyOutbound(vmess->json)["mux"];
    EXPECT_EQ(vmessMux["enabled"], true);
    EXPECT_EQ(vmessMux["concurrency"], 5);

    // Both kinds end in a "shadowsocks" outbound, so they share the checks; the method differs by
    // link and is chosen by its prefix.
    for (const QString& link :
         {QStringLiteral("ss://") + kSsBody + QStringLiteral("@h:1"),
          QStringLiteral("ssr://") + b64url(QStringLiteral("h:1:origin:aes-128-gcm:plain:cHc"))}) {
        SCOPED_TRACE(link.toStdString());
        const std::unique_ptr<ImportUri> ss = ImportUri::fromLink(link, false);
        ASSERT_TRUE(ss && ss->isValid);
        const json outbound = proxyOutbound(ss->json);
        EXPECT_EQ(outbound["protocol"], "shadowsocks");
        EXPECT_EQ(outbound["settings"]["servers"][0]["method"],
                  link.startsWith(QLatin1String("ssr")) ? "aes-128-gcm" : "aes-256-gcm");
        // The nested defaults let a missing "mux" object or a missing "enabled" key count as off.
        EXPECT_EQ(outbound.value("mux", json::object()).value("enabled", false), false);
    }
}

}  // namespace
