/*
 * Feeds share link texts to the URL parser and to the ss, ssr and vmess readers, then compares the
 * public fields, error texts and printed lines they leave behind. A text first becomes
 * UriComponents through the fixture's helper, and a reader then takes those components and fills
 * its own fields. Table rows each get a fresh reader, so a field the link does not set still shows
 * its starting value, which many expectations rely on. The ss part also writes links and reads
 * them back. The closing tests capture log output and check that ids, paths and passwords are
 * masked in it.
 */
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/ShadowsockUri.h"
#include "Quorrin/profiles/UriComponents.h"
#include "Quorrin/profiles/VmessUri.h"

#include <memory>
#include <optional>
#include <vector>

namespace {

using testsupport::b64;
using testsupport::b64url;

// Adds one stateless helper to the isolated fixture, so the tests below can go from link text to
// components in a single expression.
class ShareLinkReaders : public testsupport::IsolatedTest {
protected:
    static UriComponents uri(const QString& text) {
        std::optional<UriComponents> parsed = UriComponents::parse(text);
        if (!parsed) {
            ADD_FAILURE() << "not a URL: " << text.toStdString();
            // The result is dereferenced unchecked, so "x:" has to remain a text that the parser
            // accepts.
            return *UriComponents::parse(QStringLiteral("x:"));
        }
        return *parsed;
    }
};

// ---------------------------------------------------------------------------------------
// The URL test and the components.

TEST_F(ShareLinkReaders, UrlTestFollowsTheGrammarStrictly) {
    struct Case {
        const char* name;
        QString text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("ss://m:p@example.com:8388/?a=b#frag"), true},
        {"base64 body with + / =", QStringLiteral("vmess://ab+c/d=="), true},
        {"ipv6 literal", QStringLiteral("ss://u@[2001:db8::1]:443"), true},
        {"ipv4-mapped ipv6", QStringLiteral("ss://u@[::ffff:1.2.3.4]:443"), true},
        {"ip future", QStringLiteral("ss://u@[v1.fe80::a+en1]:443"), true},
        {"empty port", QStringLiteral("ss://u@host:"), true},
        {"blank", QStringLiteral("ss://m:p@host:1#a b"), false},
        {"trailing line break", QStringLiteral("ss://YWJj\n"), false},
        {"non-ascii", QStringLiteral("ss://m:p@host:1#中文"), false},
        {"bad escape", QStringLiteral("ss://m:p@host:1#50%off"), false},
        {"short escape", QStringLiteral("ss://m:p@host:1#a%4"), false},
        {"second hash", QStringLiteral("ss://m:p@host:1#x#y"), false},
        {"two @", QStringLiteral("ss://a@b@host:1"), false},
        {"port with letters", QStringLiteral("ss://u@host:12a"), false},
        {"unbracketed ipv6", QStringLiteral("ss://u@::1:443"), false},
        {"unclosed bracket", QStringLiteral("ss://u@[::1:443"), false},
        {"bracketed name", QStringLiteral("ss://u@[example.com]:443"), false},
        {"text after bracket", QStringLiteral("ss://u@[::1]x:443"), false},
        {"character outside the grammar", QStringLiteral("ss://u@host:1/a|b"), false},
        {"quote in query", QStringLiteral("ss://u@host:1?a=\"b\""), false},
        {"bad scheme", QStringLiteral("1ss://host"), false},
        {"empty", QStringLiteral(""), true},
        {"too long", QStringLiteral("vmess://") + QString(UriComponents::kMaxLength, u'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares acceptance alone; what the accepted texts split into is the subject of the next
        // test.
        EXPECT_EQ(UriComponents::parse(c.text).has_value(), c.valid);
    }
}

TEST_F(ShareLinkReaders, ComponentsAreDecoded) {
    // Escapes are decoded after the split, so an escaped separator stays inside its part:
    // "us%40er" gives the user "us@er" without ending the user information, and "p%3Aa%2Bss" gives
    // the password "p:a+ss".
    const UriComponents u =
        uri(QStringLiteral("ss://us%40er:p%3Aa%2Bss@ho%2Dst:08388/a%20b?x=1&Remark=a%20b&flag&=v#r%C3%A9"));
    EXPECT_EQ(u.scheme(), QStringLiteral("ss"));
    EXPECT_EQ(u.user(), QStringLiteral("us@er"));
    EXPECT_EQ(u.password(), QStringLiteral("p:a+ss"));
    EXPECT_EQ(u.host(), QStringLiteral("ho-st"));
    // "08388" is read as a decimal number and the leading zero has no effect.
    EXPECT_EQ(u.port(), 8388);
    EXPECT_EQ(u.path(), QStringLiteral("/a b"));
    EXPECT_EQ(u.fragment(), QStringLiteral("ré"));
    const QList<UriComponents::QueryItem> items = u.queryItems();
    // The query "x=1&Remark=a%20b&flag&=v" gives four items, as an item without a value or without
    // a name still counts. The assertion is fatal because the lines below index the list.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[1].name, QStringLiteral("Remark"));
    EXPECT_EQ(items[1].value, QStringLiteral("a b"));
    // "flag" has no "=", which is reported as nullopt and not as an empty text.
    EXPECT_EQ(items[2].value, std::nullopt);
    EXPECT_EQ(items[3].name, QStringLiteral(""));

    // Colons inside the brackets belong to the address, so "[2001:db8::1]" has no port. An absent
    // port or password is nullopt, which lets a reader tell "missing" from zero or empty.
    const UriComponents v6 = uri(QStringLiteral("ss://u@[2001:db8::1]"));
    EXPECT_EQ(v6.host(), QStringLiteral("2001:db8::1"));
    EXPECT_EQ(v6.port(), std::nullopt);
    EXPECT_EQ(v6.password(), std::nullopt);

    // Digits beyond any port stay a number that a range check refuses.
    EXPECT_GT(*uri(QStringLiteral("ss://u@h:99999999999999999999999999")).port(), 65535);
    // Escapes that are not UTF-8 decode to nothing.
    EXPECT_EQ(uri(QStringLiteral("ss://u@h:1#%FF")).fragment(), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// "ss://"

struct SsExpect {
    // Rows fill this struct by position, and four of the five fields are texts. Swapping two of
    // them would still compile, so keep the order host, port, method, password, remark.
    QString host;
    // Rows that fail before the port is read expect 8379, the port a reader holds before it has
    // seen a link.
    qint64 port;
    QString method;
    QString password;
    QString remark;
};

TEST_F(ShareLinkReaders, ShadowsocksLinksOfEveryShape) {
    struct Case {
        const char* name;
        QString link;
        SsExpect expect;
    };
    const std::vector<Case> cases = {
        {"SIP002, URL-safe unpadded user information",
         QStringLiteral("ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example1"),
         {"192.168.100.1", 8888, "aes-128-gcm", "test", "Example1"}},
        {"SIP002 with plugin",
         QStringLiteral("ss://cmM0LW1kNTpwYXNzd2Q@192.168.100.1:8888/?plugin=obfs-local%3Bobfs%3Dhttp#Example2"),
         {"192.168.100.1", 8888, "rc4-md5", "passwd", "Example2"}},
        {"SIP002, standard padded user information",
         QStringLiteral("ss://") + b64(QStringLiteral("chacha20-ietf-poly1305:pw")) + QStringLiteral("@h.example:443"),
         {"h.example", 443, "chacha20-ietf-poly1305", "pw", ""}},
        {"SIP002, URL-safe alphabet with - or _",
         QStringLiteral("ss://YWVzLTI1Ni1nY206YT4-Yj8@h:1#x"),
         {"h", 1, "aes-256-gcm", "a>>b?", "x"}},
        {"SIP002, IPv6 host",
         QStringLiteral("ss://") + b64url(QStringLiteral("aes-256-gcm:pw")) + QStringLiteral("@[2001:db8::1]:8388#v6"),
         {"2001:db8::1", 8388, "aes-256-gcm", "pw", "v6"}},
        {"percent-encoded plain user information",
         QStringLiteral(
             "ss://2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOBOn4tSa9gg%3D%3D@192.168.100.1:8888#Example3"),
         {"192.168.100.1", 8888, "2022-blake3-aes-256-gcm", "YctPZ6U7xPPcU+gp3u+OBOn4tSa9gg==", "Example3"}},
        {"plain user information, upper-case method, empty password",
         QStringLiteral("ss://AES-128-GCM:@h:2"),
         {"h", 2, "aes-128-gcm", "", ""}},
        {"legacy base64 with a trailing newline and an encoded remark",
         QStringLiteral("ss://") + b64(QStringLiteral("AES-256-GCM:secret@1.2.3.4:8388\n")) +
             QStringLiteral("#My%20Server"),
         {"1.2.3.4", 8388, "aes-256-gcm", "secret", "My Server"}},
        {"legacy, unpadded URL-safe",
         QStringLiteral("ss://") + b64url(QStringLiteral("aes-256-gcm:a>>b?@h:3")),
         {"h", 3, "aes-256-gcm", "a>>b?", ""}},
        {"legacy, password holding @ : / ? #",
         QStringLiteral("ss://") + b64(QStringLiteral("aes-256-gcm:p@s:s/w?o#r@d@example.com:8388")) +
             QStringLiteral("#r"),
         {"example.com", 8388, "aes-256-gcm", "p@s:s/w?o#r@d", "r"}},
        {"legacy, password with blanks and other scripts",
         QStringLiteral("ss://") + b64(QStringLiteral("aes-128-gcm:密 码@h:4")),
         {"h", 4, "aes-128-gcm", "密 码", ""}},
        {"legacy, IPv6 in brackets",
         QStringLiteral("ss://") + b64(QStringLiteral("aes-128-gcm:pw@[::1]:8388")),
         {"::1", 8388, "aes-128-gcm", "pw", ""}},
        {"legacy, Remark item inside the encoded text",
         QStringLiteral("ss://") + b64(QStringLiteral("aes-128-gcm:pw@h:5?Remark=inside")),
         {"h", 5, "aes-128-gcm", "pw", "inside"}},
        {"Remark item without a # part",
         QStringLiteral("ss://aes-128-gcm:pw@h:6?Remark=from%20query"),
         {"h", 6, "aes-128-gcm", "pw", "from query"}},
        {"the # part wins over the Remark item",
         QStringLiteral("ss://aes-128-gcm:pw@h:6?Remark=from%20query#frag"),
         {"h", 6, "aes-128-gcm", "pw", "frag"}},
        {"Remark item without value, # part with a bad escape",
         QStringLiteral("ss://aes-128-gcm:pw@h:7?Remark#%FF"),
         {"h", 7, "aes-128-gcm", "pw", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadowsockUri reader;
        reader.parseLink(uri(c.link));
        // A null and an empty QString compare equal, so this holds for either; an empty error is
        // how a reader reports success.
        EXPECT_EQ(reader.error, QString());
        EXPECT_EQ(reader.host, c.expect.host);
        EXPECT_EQ(reader.port, c.expect.port);
        EXPECT_EQ(reader.method, c.expect.method);
        EXPECT_EQ(reader.password, c.expect.password);
        EXPECT_EQ(reader.remark, c.expect.remark);
    }
}

// The plugin a link asks for is kept by its name, from every place a link can carry it.
TEST_F(ShareLinkReaders, ShadowsocksPluginIsReadByName) {
    struct Case {
        const char* name;
        QString link;
        QString plugin;
    };
    // Encoded user information shared by the rows, so that they differ in the query alone.
    const QString user = b64url(QStringLiteral("aes-128-gcm:pw"));
    // The value is percent-decoded and cut at the first ";":
    // "obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx.com" gives "obfs-local". Items are separated by
    // "&", so a literal ";" does not end the plugin item. The item name is case-sensitive, hence
    // "Plugin=" leaves the field empty.
    const std::vector<Case> cases = {
        {"SIP002, obfs-local with its options, encoded",
         QStringLiteral("ss://") + user + QStringLiteral("@h:1/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx.com#r"),
         QStringLiteral("obfs-local")},
        {"SIP002, v2ray-plugin with literal ';', no path",
         QStringLiteral("ss://") + user + QStringLiteral("@h:1?plugin=v2ray-plugin;mode=websocket;tls&x=y"),
         QStringLiteral("v2ray-plugin")},
        {"plugin without options, after another item",
         QStringLiteral("ss://aes-128-gcm:pw@h:1/?Remark=r&plugin=simple-obfs"), QStringLiteral("simple-obfs")},
        {"legacy, plugin inside the encoded text",
         QStringLiteral("ss://") + b64(QStringLiteral("aes-128-gcm:pw@h:1/?plugin=obfs-local;obfs=tls")),
         QStringLiteral("obfs-local")},
        {"empty plugin item", QStringLiteral("ss://") + user + QStringLiteral("@h:1/?plugin="), QString()},
        {"plugin item without a value", QStringLiteral("ss://") + user + QStringLiteral("@h:1/?plugin"), QString()},
        {"another item's name in capitals", QStringLiteral("ss://") + user + QStringLiteral("@h:1/?Plugin=obfs-local"),
         QString()},
        {"no query", QStringLiteral("ss://") + user + QStringLiteral("@h:1#r"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadowsockUri reader;
        reader.parseLink(uri(c.link));
        // A plugin is not an error for the reader; it reports the name and leaves the decision to
        // its caller.
        EXPECT_EQ(reader.error, QString());
        EXPECT_EQ(reader.host, QStringLiteral("h"));
        EXPECT_EQ(reader.plugin, c.plugin);
    }
}

TEST_F(ShareLinkReaders, ShadowsocksFailuresAndWhatTheyLeave) {
    struct Case {
        const char* name;
        QString link;
        // Compared as a whole, so spacing counts: "error: parsedUrl" has a blank after the colon,
        // "error:missing port" has none.
        QString error;
        QString host;  // what the reader had set when it stopped
    };
    // The rows show the order of the checks. A missing port, host or user stops the reader before
    // it sets the host, while bad user information is found afterwards and leaves "h" in place. In
    // the row holding "/", that character ends the authority, so "YWVzLTI1Ni1nY206cGFzcz4" is
    // taken for a host without a port and "@h:1" falls into the path.
    const std::vector<Case> cases = {
        {"user information decodes without ':'",
         QStringLiteral("ss://") + b64url(QStringLiteral("justmethod")) + QStringLiteral("@h:1"),
         QStringLiteral("error:url userInfo"), QStringLiteral("h")},
        {"user information is not base64", QStringLiteral("ss://not*base64@h:1"),
         QStringLiteral("URL: have no password section"), QStringLiteral("h")},
        {"user information with an encoded ':' is not base64", QStringLiteral("ss://YWVz%3AYQ@h:1"),
         QStringLiteral("URL: have no password section"), QStringLiteral("h")},
        {"base64 user information holding '/'", QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcz4/@h:1"),
         QStringLiteral("error:missing port"), QString()},
        {"no port", QStringLiteral("ss://aes-128-gcm:pw@h"), QStringLiteral("error:missing port"), QString()},
        {"no host", QStringLiteral("ss://aes-128-gcm:pw@:1"), QStringLiteral("error:missing host"), QString()},
        {"no user", QStringLiteral("ss://") + b64(QStringLiteral("1.2.3.4:8388")), QStringLiteral("error:missing user"),
         QString()},
        {"legacy, empty user information", QStringLiteral("ss://") + b64(QStringLiteral("@1.2.3.4:8388")),
         QStringLiteral("error:missing user"), QString()},
        {"legacy, bare IPv6 host", QStringLiteral("ss://") + b64(QStringLiteral("m:p@2001:db8::1:8388")),
         QStringLiteral("error: parsedUrl"), QString()},
        {"legacy, blank in the host", QStringLiteral("ss://") + b64(QStringLiteral("m:p@bad host:1")),
         QStringLiteral("error: parsedUrl"), QString()},
        {"legacy, no ':' in the user information", QStringLiteral("ss://") + b64(QStringLiteral("aes-128-gcm@h:1")),
         QStringLiteral("URL: have no password section"), QStringLiteral("h")},
        {"body neither plain nor base64: the decode message is replaced", QStringLiteral("ss://host.example"),
         QStringLiteral("error:missing port"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadowsockUri reader;
        reader.parseLink(uri(c.link));
        EXPECT_EQ(reader.error, c.error);
        EXPECT_EQ(reader.host, c.host);
    }
}

TEST_F(ShareLinkReaders, ShadowsocksLinkIsWrittenAndReadBack) {
    // Standard base64 of the server text, "#", the percent-encoded remark (even when empty).
    const QString server = QStringLiteral("ss://QUVTLTI1Ni1HQ006cEBzczp3L28/ciNkQGV4YW1wbGUuY29tOjgzODg=#");
    // The remark is escaped as a URL fragment: "%" becomes "%25", "#" becomes "%23" and a blank
    // becomes "%20", while "/", "?" and "@" are legal there and stay. Left alone, "50%off" would
    // make a link that the URL test refuses.
    const struct {
        QString remark;
        QString link;
    } cases[] = {
        {QString(), server},
        {QStringLiteral("a b"), server + QStringLiteral("a%20b")},
        {QStringLiteral("中文"), server + QStringLiteral("%E4%B8%AD%E6%96%87")},
        {QStringLiteral("50%off"), server + QStringLiteral("50%25off")},
        {QStringLiteral("x#y"), server + QStringLiteral("x%23y")},
        {QStringLiteral("a/b?c@d"), server + QStringLiteral("a/b?c@d")},
    };
    for (const auto& [remark, expected] : cases) {
        SCOPED_TRACE(remark.toStdString());
        ShadowsockUri writer;
        writer.host = QStringLiteral("example.com");
        writer.port = 8388;
        // Written in capitals on purpose: the expected base64 keeps "AES-256-GCM" as given, and
        // the lower case appears when the link is read back.
        writer.method = QStringLiteral("AES-256-GCM");
        writer.password = QStringLiteral("p@ss:w/o?r#d");
        writer.remark = remark;
        const QString link = writer.makeLink();
        ASSERT_EQ(writer.error, QString());
        EXPECT_EQ(link, expected);

        // The body contains "/" from the standard base64 alphabet. It must survive the split into
        // host and path, and the reader has to join the pieces before it decodes them.
        ShadowsockUri reader;
        reader.parseLink(uri(link));
        EXPECT_EQ(reader.error, QString());
        EXPECT_EQ(reader.host, writer.host);
        EXPECT_EQ(reader.port, writer.port);
        EXPECT_EQ(reader.method, QStringLiteral("aes-256-gcm"));
        EXPECT_EQ(reader.password, writer.password);
        EXPECT_EQ(reader.remark, remark);
    }

    // A bare IPv6 host in a legacy body is refused with "error: parsedUrl", so this round trip
    // works only if makeLink puts the address in brackets.
    ShadowsockUri v6;
    v6.host = QStringLiteral("2001:db8::1");
    v6.password = QStringLiteral("pw");
    ShadowsockUri back;
    back.parseLink(uri(v6.makeLink()));
    EXPECT_EQ(back.error, QString());
    EXPECT_EQ(back.host, v6.host);
    // No port was set on the writer, so its starting value goes into the link.
    EXPECT_EQ(back.port, 8379);

    ShadowsockUri broken;
    broken.password = QString(QChar(0xD800));  // a lone surrogate has no UTF-8 form
    // A failed write shows twice: the link is empty and the error is set.
    EXPECT_EQ(broken.makeLink(), QString());
    EXPECT_EQ(broken.error, QStringLiteral("encode base64 fail"));
}

// ---------------------------------------------------------------------------------------
// "ssr://"

QString ssrLink(const QString& plain) { return QStringLiteral("ssr://") + b64url(plain); }

TEST_F(ShareLinkReaders, ShadowsocksRLinks) {
    struct Case {
        const char* name;
        QString link;
        QString error;
        SsExpect expect;
    };
    // "ä" takes two bytes in UTF-8, so a reader that decoded the bytes as Latin-1 would fail on
    // this password.
    const QString pw = b64url(QStringLiteral("pässword"));
    // The decoded body is host:port:protocol:method:obfs:password, with the password in base64
    // again, then optional parameters after "/?". Empty pieces are not counted, so "aes-128-gcm::"
    // leaves five and the link is refused. A refused body leaves the starting values, 8379 and
    // "aes-128-gcm" among them. A password that cannot be decoded is reported with host, port,
    // method and remark already filled in.
    const std::vector<Case> cases = {
        {"remarks and group",
         ssrLink(QStringLiteral("1.2.3.4:8388:auth_aes128_md5:AES-256-CFB:tls1.2_ticket_auth:") + pw +
                 QStringLiteral("/?obfsparam=&remarks=") + b64url(QStringLiteral("香港 01")) +
                 QStringLiteral("&group=") + b64url(QStringLiteral("grp"))),
         QString(),
         {"1.2.3.4", 8388, "aes-256-cfb", "pässword", "香港 01"}},
        {"padded password, no parameters",
         ssrLink(QStringLiteral("h:1:origin:aes-128-gcm:plain:") + b64(QStringLiteral("pw1"))),
         QString(),
         {"h", 1, "aes-128-gcm", "pw1", ""}},
        {"remarks that are not base64 stay as written",
         ssrLink(QStringLiteral("h:2:origin:aes-128-gcm:plain:") + pw + QStringLiteral("/?remarks=not base64!")),
         QString(),
         {"h", 2, "aes-128-gcm", "pässword", "not base64!"}},
        {"empty obfs gives five pieces",
         ssrLink(QStringLiteral("h:3:origin:aes-128-gcm::") + pw),
         QStringLiteral("error:url"),
         {"", 8379, "aes-128-gcm", "", ""}},
        {"port that is not a number",
         ssrLink(QStringLiteral("h:port:origin:aes-128-gcm:plain:") + pw),
         QStringLiteral("error:url"),
         {"", 8379, "aes-128-gcm", "", ""}},
        {"body that is not base64: the decode message is replaced",
         QStringLiteral("ssr://not.base64"),
         QStringLiteral("error:url"),
         {"", 8379, "aes-128-gcm", "", ""}},
        {"password piece that is not base64",
         ssrLink(QStringLiteral("h:4:origin:RC4-MD5:plain:***/?remarks=") + b64url(QStringLiteral("r"))),
         QStringLiteral("URL: password decode error"),
         {"h", 4, "rc4-md5", "", "r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadowsockRUri reader;
        reader.parseLink(uri(c.link));
        EXPECT_EQ(reader.error, c.error);
        EXPECT_EQ(reader.host, c.expect.host);
        EXPECT_EQ(reader.port, c.expect.port);
        EXPECT_EQ(reader.method, c.expect.method);
        EXPECT_EQ(reader.password, c.expect.password);
        EXPECT_EQ(reader.remark, c.expect.remark);
    }

    // Protocol and obfs are kept as written, beside the method.
    ShadowsockRUri reader;
    // Depends on the "remarks and group" row staying first in the table, as the two texts below
    // come from it.
    reader.parseLink(uri(cases.front().link));
    EXPECT_EQ(reader.protocol, QStringLiteral("auth_aes128_md5"));
    EXPECT_EQ(reader.obfs, QStringLiteral("tls1.2_ticket_auth"));
    ShadowsockRUri plain;
    // "cHc" is unpadded base64 for "pw".
    plain.parseLink(uri(ssrLink(QStringLiteral("h:1:origin:aes-128-gcm:plain:cHc"))));
    EXPECT_EQ(plain.protocol, QStringLiteral("origin"));
    EXPECT_EQ(plain.obfs, QStringLiteral("plain"));
}

// ---------------------------------------------------------------------------------------
// "vmess://"

QString vmessJsonLink(const QString& json) { return QStringLiteral("vmess://") + b64(json); }

TEST_F(ShareLinkReaders, VmessJsonForm) {
    struct Case {
        const char* name;
        QString json;
        QString error;
        // The fields from here on are filled from the JSON keys "add", "port", "aid", "net",
        // "type" and "tls".
        QString address;
        qint64 port;
        qint64 alterId;
        QString network;
        QString type;
        QString tls;
    };
    // A document that parses overwrites every field checked here, so missing keys give port 0 and
    // an empty network; one that does not parse leaves the starting 8379, "tcp" and "none". Values
    // are converted leniently: "443" and 443 are equal, 1e300 and "12x" become 0, the number 7
    // becomes the text "7", and true becomes an empty text. Nesting is bounded at 64 levels: the
    // outer object plus 63 arrays passes, plus 64 arrays is refused.
    const std::vector<Case> cases = {
        {"numbers as texts",
         QStringLiteral(
             R"({"v":"2","ps":"r","add":"a.example","port":"443","id":"U","aid":"64","net":"ws","type":"none","host":"h","path":"/p","tls":"tls"})"),
         QString(), "a.example", 443, 64, "ws", "none", "tls"},
        {"numbers as numbers",
         QStringLiteral(
             R"({"ps":"r","add":"a.example","port":443,"id":"U","aid":64,"net":"tcp","type":"none","host":"","path":"","tls":""})"),
         QString(), "a.example", 443, 64, "tcp", "none", ""},
        {"missing keys give empty texts and zeros", QStringLiteral(R"({"add":"a.example","id":"U"})"), QString(),
         "a.example", 0, 0, "", "", ""},
        {"null values", QStringLiteral(R"({"add":null,"port":null,"id":"U","aid":null,"net":null,"tls":null})"),
         QString(), "", 0, 0, "", "", ""},
        {"numbers that do not fit, texts that are not numbers, a flag",
         QStringLiteral(R"({"add":"a","port":1e300,"aid":"12x","net":7,"tls":true})"), QString(), "a", 0, 0, "7", "",
         ""},
        {"a top-level array reads as missing keys", QStringLiteral(R"([1,2,3])"), QString(), "", 0, 0, "", "", ""},
        {"not json", QStringLiteral("hello"), QStringLiteral("invalid json"), "", 8379, 0, "tcp", "none", ""},
        {"a bare value is not a document", QStringLiteral("3"), QStringLiteral("invalid json"), "", 8379, 0, "tcp",
         "none", ""},
        {"nesting too deep", QStringLiteral("{\"a\":") + QString(64, u'[') + QString(64, u']') + u'}',
         QStringLiteral("invalid json"), "", 8379, 0, "tcp", "none", ""},
        {"nesting at the bound",
         QStringLiteral("{\"add\":\"deep\",\"a\":") + QString(63, u'[') + QString(63, u']') + u'}', QString(), "deep",
         0, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmessUri reader;
        reader.parseJsonForm(uri(vmessJsonLink(c.json)));
        EXPECT_EQ(reader.error, c.error);
        EXPECT_EQ(reader.address, c.address);
        EXPECT_EQ(reader.port, c.port);
        EXPECT_EQ(reader.alterId, c.alterId);
        EXPECT_EQ(reader.network, c.network);
        EXPECT_EQ(reader.type, c.type);
        EXPECT_EQ(reader.tls, c.tls);
        // The JSON form carries none of these.
        EXPECT_EQ(reader.security, QStringLiteral("aes-128-gcm"));
        EXPECT_FALSE(reader.allowInsecure);
        EXPECT_EQ(reader.uplinkCapacity, 50);
    }

    // The two failures have different messages. A body with ":" counts as plain text, gets past
    // decoding and then fails as JSON; "not.base64" has no ":" and fails in decoding.
    VmessUri plain;
    plain.parseJsonForm(uri(QStringLiteral("vmess://auto:U@h:1")));
    EXPECT_EQ(plain.error, QStringLiteral("invalid json"));
    VmessUri undecodable;
    undecodable.parseJsonForm(uri(QStringLiteral("vmess://not.base64")));
    EXPECT_EQ(undecodable.error, QStringLiteral("decode vmess error"));
}

TEST_F(ShareLinkReaders, VmessUserAndHostForm) {
    // The layout is security:id@address:port. The query is appended outside the base64 and so
    // stays readable in the link.
    const QString body =
        b64url(QStringLiteral("chacha20-poly1305:b831381d-6324-4d53-ad4f-8cda48b30811@v.example:8443"));
    VmessUri full;
    full.parseUserHostForm(uri(QStringLiteral("vmess://") + body +
                               QStringLiteral("?network=ws&h2path=/p%20q&h2host=h.example&tls=1&allowInsecure=1"
                                              "&tlsServer=s.example&mux=0&muxConcurrency=4&kcpHeader=wechat-video"
                                              "&uplinkCapacity=10&downlinkCapacity=30&remark=a%20b&flag&tls=1")));
    EXPECT_EQ(full.error, QString());
    EXPECT_EQ(full.security, QStringLiteral("chacha20-poly1305"));
    EXPECT_EQ(full.id, QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811"));
    EXPECT_EQ(full.address, QStringLiteral("v.example"));
    EXPECT_EQ(full.port, 8443);
    EXPECT_EQ(full.network, QStringLiteral("ws"));
    EXPECT_EQ(full.netPath, QStringLiteral("/p%20q"));  // only the remark is decoded
    EXPECT_EQ(full.netHost, QStringLiteral("h.example"));
    // The item's value is a switch, but the field holds a word: "1" turns into "tls".
    EXPECT_EQ(full.tls, QStringLiteral("tls"));
    EXPECT_TRUE(full.allowInsecure);
    EXPECT_EQ(full.tlsServer, QStringLiteral("s.example"));
    EXPECT_FALSE(full.mux);
    EXPECT_EQ(full.muxConcurrency, 4);
    // In this form the header type comes from the "kcpHeader" item, whereas the JSON form has a
    // "type" key for it.
    EXPECT_EQ(full.type, QStringLiteral("wechat-video"));
    EXPECT_EQ(full.uplinkCapacity, 10);
    EXPECT_EQ(full.downlinkCapacity, 30);
    EXPECT_EQ(full.remark, QStringLiteral("a b"));
    // Neither the body nor the query here carries an alter id, so the starting value remains.
    EXPECT_EQ(full.alterId, 0);

    struct Case {
        const char* name;
        QString link;
        QString security, id, address;
        qint64 port;
        // Three outcomes: "tls" for the value 1, "none" for the other values tried here, and empty
        // when the query has no such item.
        QString tls;
        bool allowInsecure;
        // The fallbacks are 8, 50 and 20. They apply to an absent item as well as to a value that
        // is not a whole number, such as "x", an empty text or "1.5".
        qint64 muxConcurrency, uplink, downlink;
        QString remark;
    };
    const QString vm = QStringLiteral("vmess://");
    // Partly readable bodies keep what could be read. Without "@" the address is empty and the
    // port stays 8379, while a port of "http" becomes 0. "auto@h:2" gives the address and port but
    // leaves security and id untouched. In "?tls=1?tls=0&remark=x" the second "?" ends the query,
    // so the remark is lost. A remark with one bad escape is kept whole, which is why "%20"
    // survives in "%FF%20".
    const std::vector<Case> cases = {
        {"plain body with ':' is read unchanged", vm + QStringLiteral("auto:U@h:1?tls=0"), "auto", "U", "h", 1, "none",
         false, 8, 50, 20, ""},
        {"tls=true is not on; bad numbers fall back",
         vm + body + QStringLiteral("?tls=true&allowInsecure=0&muxConcurrency=x&uplinkCapacity=&downlinkCapacity=1.5"),
         "chacha20-poly1305", "b831381d-6324-4d53-ad4f-8cda48b30811", "v.example", 8443, "none", false, 8, 50, 20, ""},
        {"port that is not a number", vm + b64url(QStringLiteral("auto:U@h:http")), "auto", "U", "h", 0, "", false, 8,
         50, 20, ""},
        {"no @", vm + b64url(QStringLiteral("hello")), "aes-128-gcm", "", "", 8379, "", false, 8, 50, 20, ""},
        {"user part without ':'", vm + b64url(QStringLiteral("auto@h:2")), "aes-128-gcm", "", "h", 2, "", false, 8, 50,
         20, ""},
        {"only the text up to the second ? is the query", vm + QStringLiteral("auto:U@h:3?tls=1?tls=0&remark=x"),
         "auto", "U", "h", 3, "tls", false, 8, 50, 20, ""},
        {"remark whose escapes are not UTF-8 stays as written", vm + QStringLiteral("auto:U@h:4?remark=%FF%20"), "auto",
         "U", "h", 4, "", false, 8, 50, 20, "%FF%20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmessUri reader;
        reader.parseUserHostForm(uri(c.link));
        // Odd ports, switches and numbers are absorbed without an error; the undecodable body
        // below does set one.
        EXPECT_EQ(reader.error, QString());
        EXPECT_EQ(reader.security, c.security);
        EXPECT_EQ(reader.id, c.id);
        EXPECT_EQ(reader.address, c.address);
        EXPECT_EQ(reader.port, c.port);
        EXPECT_EQ(reader.tls, c.tls);
        EXPECT_EQ(reader.allowInsecure, c.allowInsecure);
        EXPECT_EQ(reader.muxConcurrency, c.muxConcurrency);
        EXPECT_EQ(reader.uplinkCapacity, c.uplink);
        EXPECT_EQ(reader.downlinkCapacity, c.downlink);
        EXPECT_EQ(reader.remark, c.remark);
    }

    VmessUri undecodable;
    undecodable.parseUserHostForm(uri(QStringLiteral("vmess://not.base64?tls=1")));
    EXPECT_EQ(undecodable.error, QStringLiteral("error decode Str"));
    // The link says tls=1, so an empty field proves that the reader stopped before the query.
    EXPECT_EQ(undecodable.tls, QString());
}

TEST_F(ShareLinkReaders, VmessDiagnosticsNeverShowTheUserId) {
    const QString id = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    // Has to exist before the readers run, since they print while they parse.
    testsupport::LogCapture log;
    VmessUri json;
    json.parseJsonForm(
        uri(vmessJsonLink(QStringLiteral(R"({"add":"a","port":1,"id":")") + id + QStringLiteral("\"}"))));
    VmessUri userHost;
    userHost.parseUserHostForm(
        uri(QStringLiteral("vmess://") + b64url(QStringLiteral("auto:") + id + QStringLiteral("@a:1"))));
    // Fatal, because the check for a hidden id would prove nothing if the readers had never seen
    // the id.
    ASSERT_EQ(json.id, id);
    ASSERT_EQ(userHost.id, id);

    const QStringList lines = log.printLines();
    // One line comes from the JSON form and two from the user and host form, in the order of the
    // calls above.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("json {"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"add\":\"a\"")));
    // The mask replaces what stands between the ":" and the "@", so the security name and the
    // address remain useful for diagnosis.
    EXPECT_EQ(lines[1], QStringLiteral("decodeStr auto:***@a:1"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("VmessUri self ")));
    for (const QString& line : lines) EXPECT_FALSE(line.contains(id)) << line.toStdString();
}

// Whatever shape a vmess link's body has, broken or not, the printed lines of its import
// never show the user id or the transport path (providers put access tokens there).
TEST_F(ShareLinkReaders, VmessDiagnosticsMaskIdAndPathOfEveryBodyShape) {
    const QString id = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    // Searched for without the leading "/", so a line that printed the slash differently would
    // still be caught.
    const QString token = QStringLiteral("tok3n-9f8e7d");
    const QString idJson = QStringLiteral("\"id\":\"") + id + u'"';
    const QString pathJson = QStringLiteral("\"path\":\"/") + token + u'"';
    // The shapes are chosen to defeat simple masking. An unterminated object cannot be masked key
    // by key, as it does not parse. In "me@home" the "@" comes before the id, so hiding just the
    // text ahead of an "@" would leave the id visible.
    const struct {
        const char* name;
        QString body;
    } cases[] = {
        {"object", u'{' + idJson + u',' + pathJson + QStringLiteral(",\"add\":\"a\",\"port\":1}")},
        {"array of objects", QStringLiteral("[{") + idJson + u',' + pathJson + QStringLiteral("}]")},
        {"nested object", QStringLiteral("{\"add\":\"a\",\"inner\":{") + idJson + u',' + pathJson + QStringLiteral("}}")},
        {"unterminated object", u'{' + idJson + u',' + pathJson},
        {"unterminated object with @ before the id",
         QStringLiteral("{\"ps\":\"me@home\",") + idJson + u',' + pathJson},
        {"id and path inside a text", QStringLiteral("x ") + id + QStringLiteral(" /") + token},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        // Goes through the whole import and not one reader, so lines printed by whichever steps it
        // tries are checked too.
        const std::unique_ptr<ImportUri> imported = ImportUri::fromLink(vmessJsonLink(c.body), false);
        // Even a broken body must give an object; without one there would be nothing to go on
        // with.
        ASSERT_TRUE(imported);
        // Output reaches the log by two channels, and a secret in either would count as shown.
        const QStringList lines = log.printLines() + log.nslogLines();
        // Without a printed line the loop below would pass and check nothing.
        ASSERT_FALSE(lines.isEmpty());
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(id)) << line.toStdString();
            EXPECT_FALSE(line.contains(token)) << line.toStdString();
        }
    }

    // What stays readable: the shape of a well-formed body, with the mask in place.
    testsupport::LogCapture log;
    VmessUri reader;
    reader.parseJsonForm(
        uri(vmessJsonLink(QStringLiteral("[{") + idJson + u',' + pathJson + QStringLiteral(",\"add\":\"a\"}]"))));
    ASSERT_EQ(log.printLines().size(), 1);
    // The keys come out sorted, not in the order of the link: "add" was written last and is
    // printed first.
    EXPECT_EQ(log.printLines()[0], QStringLiteral(R"(json [{"add":"a","id":"***","path":"***"}])"));
}

// The "json" line shows the values of keys known to be harmless only: a password, an id
// spelled another way, a list or an object never reach standard output.
TEST_F(ShareLinkReaders, VmessJsonLineShowsOnlyHarmlessValues) {
    // "ID", "Id" and "id" are three separate keys in JSON. Each secret value is distinct, so a
    // failure message names the one that got through.
    const QString body =
        QStringLiteral(R"({"v":"2","ps":"Tokyo","add":"a.example","port":443,"net":"ws","tls":"tls",)"
                       R"("password":"s3cret-pass","ID":"UPPER-ID-1","Id":"mixed-id-2","id":"lower-id-3",)"
                       R"("users":["array-secret-4"],"extra":{"token":"nested-secret-5"},"path":"/path-secret-6"})");
    testsupport::LogCapture log;
    VmessUri reader;
    reader.parseJsonForm(uri(vmessJsonLink(body)));
    ASSERT_EQ(log.printLines().size(), 1);
    const QString line = log.printLines()[0];
    for (const char* secret : {"s3cret-pass", "UPPER-ID-1", "mixed-id-2", "lower-id-3", "array-secret-4",
                               "nested-secret-5", "path-secret-6"})
        EXPECT_FALSE(line.contains(QLatin1String(secret))) << secret << " in " << line.toStdString();
    // Masking goes by a list of keys that may be shown, so an unknown key is hidden by default.
    // "users" and "extra" are replaced whole, not searched inside. The port keeps its number form,
    // and capitals sort before small letters.
    EXPECT_EQ(line, QStringLiteral(R"(json {"ID":"***","Id":"***","add":"a.example","extra":"***","id":"***",)"
                                   R"("net":"ws","password":"***","path":"***","port":443,"ps":"Tokyo","tls":"tls",)"
                                   R"("users":"***","v":"2"})"));

    // A long or hostile name is bounded and escaped like any outside text.
    testsupport::LogCapture longLog;
    VmessUri named;
    // The name is 47104 letters followed by a right-to-left override character. With the JSON
    // around it the body has 47116 bytes, or 62824 characters of base64, and the link must stay
    // within kMaxLength for the reader to see it at all.
    named.parseJsonForm(uri(vmessJsonLink(QStringLiteral(R"({"ps":")") + QString(46 * 1024, u'n') + QChar(0x202E) +
                                          QStringLiteral(R"("})"))));
    ASSERT_EQ(longLog.printLines().size(), 1);
    // The bound covers the whole printed line, its "json" prefix included, so one link cannot
    // flood the log.
    EXPECT_LE(longLog.printLines()[0].size(), 400);
}

}  // namespace
