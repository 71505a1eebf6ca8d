/*
 * Runs writeCoreConfigFile on a stored profile and checks what it leaves behind: the file at
 * Paths::coreConfigPath() and the text held by the profile. The fixture stores a profile in the
 * list, the writer regenerates and stores its text and then writes the file, and the tests compare
 * the file, the profile object and a copy loaded by name. Further tests replace an existing file,
 * make the write fail, and pass texts the import rejects, where file and profile differ. Lines
 * caught by LogCapture are part of what is checked.
 */
#include "support/CoreCheck.h"
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/CoreConfigWriter.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <memory>

// Writing "config.json" for a profile just before the core starts.
namespace {

using testsupport::LogCapture;

// Holds members that regeneration has to change: the numeric ports 1080 and 1081, an empty
// blackhole response and the unknown somethingElse. A text already in its regenerated form would
// fail the checks that expect a difference.
const QString kProfileText = QStringLiteral(R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{"protocol": "socks", "port": 1080, "listen": "127.0.0.1", "settings": {"auth": "noauth", "udp": true}},
               {"protocol": "http", "port": 1081, "listen": "127.0.0.1", "settings": {"timeout": 300}}],
  "outbounds": [{"protocol": "vmess", "tag": "proxy",
                 "settings": {"vnext": [{"address": "127.0.0.1", "port": 10086,
                                         "users": [{"id": "b831381d-6324-4d53-ad4f-8cda48b30811", "alterId": 0}]}]},
                 "streamSettings": {"network": "ws", "security": "none", "wsSettings": {"path": "/ws"}}},
                {"protocol": "freedom", "tag": "direct", "settings": {"domainStrategy": "UseIP"}},
                {"protocol": "blackhole", "tag": "block", "settings": {"response": {}}}],
  "reverse": {"bridges": []},
  "somethingElse": {"kept": false}
})");

// Gives an empty array both for a file that cannot be opened and for an empty one, so an empty
// result alone does not tell the two apart.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

class CoreConfigWriter : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // Comes after the base set-up, so the profile list is read again before the test stores
        // anything in it.
        V2rayServer::reloadProfiles();
    }

    // A stored profile holding `json`, as the list hands it out.
    std::shared_ptr<V2rayItem> storedProfile(const QString& json, bool isValid = true) {
        // Relies on addProfile putting the new profile at the end, where back() finds it. The
        // pointer is shared with the list, so a change the writer makes in it also shows through
        // V2rayServer::profiles().
        V2rayServer::addProfile(QStringLiteral("test"), json, isValid, QString(), QString());
        return V2rayServer::profiles().back();
    }

    // Keeps the store's printed lines out of the test output; tests read the log through it.
    LogCapture log_;
};

TEST_F(CoreConfigWriter, ProfileAndFileHoldTheSameRegeneratedTextWhichTheCoreAccepts) {
    const std::shared_ptr<V2rayItem> profile = storedProfile(kProfileText);
    const QString path = Paths::coreConfigPath();
    // Without this, a file that was already there could pass for the writer's output.
    ASSERT_FALSE(QFile::exists(path));

    writeCoreConfigFile(profile);

    const QByteArray written = readAll(path);
    ASSERT_FALSE(written.isEmpty());
    EXPECT_EQ(profile->json(), QString::fromUtf8(written));
    // Stored under the profile's name too, and in the list's own object.
    const std::shared_ptr<V2rayItem> reloaded = V2rayItem::loadByName(profile->name);
    // Fatal, because the pointer is dereferenced next.
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->json(), profile->json());
    EXPECT_EQ(V2rayServer::profiles().back()->json(), profile->json());

    // Regenerated: the local listeners come from the settings, unknown members are gone.
    EXPECT_NE(profile->json(), kProfileText);
    // The quotes belong to the search: the port is written as text, while the profile named 1080
    // and 1081 as numbers.
    EXPECT_TRUE(profile->json().contains(QStringLiteral("\"10809\"")));
    EXPECT_FALSE(profile->json().contains(QStringLiteral("somethingElse")));
    EXPECT_FALSE(profile->json().contains(QStringLiteral("\"response\": {}")));

    EXPECT_EQ(testsupport::fileMode(path), 0600);
    EXPECT_EQ(testsupport::fileMode(Paths::bundleResourcesPath()), 0700);
    EXPECT_TRUE(log_.nslogLines().filter(QStringLiteral("save json file fail")).isEmpty());

    const testsupport::CoreVerdict verdict = testsupport::checkConfigFileWithCore(path);
    EXPECT_TRUE(verdict.accepted) << verdict.output.toStdString() << "\n" << written.toStdString();

    // Writing again gives the same text: the profile's regenerated text is stable.
    writeCoreConfigFile(profile);
    // The second call starts from the regenerated text, so equal bytes show that regeneration
    // settles after one pass.
    EXPECT_EQ(readAll(path), written);
}

TEST_F(CoreConfigWriter, AnExistingFileIsReplacedNotAppendedTo) {
    ASSERT_TRUE(Paths::ensureDirectory(Paths::bundleResourcesPath(), 0700));
    const QString path = Paths::coreConfigPath();
    {
        // Lives in an inner scope so that the filler is flushed and the file closed before the
        // writer runs.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // 65536 bytes, far longer than the configuration: appending, or overwriting without
        // truncating, would leave x characters behind and fail the comparison.
        old.write(QByteArray(64 * 1024, 'x'));
        // Gives mode 0604, so the 0600 expected below cannot simply be carried over from the old
        // file.
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    const std::shared_ptr<V2rayItem> profile = storedProfile(kProfileText);
    writeCoreConfigFile(profile);
    EXPECT_EQ(QString::fromUtf8(readAll(path)), profile->json());
    EXPECT_EQ(testsupport::fileMode(path), 0600);
}

TEST_F(CoreConfigWriter, AFailedWriteIsLoggedLeavesNoPartialFileAndTheProfileKeepsTheNewText) {
    // A folder where the file belongs: neither the removal nor the rename can replace it.
    ASSERT_TRUE(QDir().mkpath(Paths::coreConfigPath() + QStringLiteral("/occupied")));
    const std::shared_ptr<V2rayItem> profile = storedProfile(kProfileText);

    writeCoreConfigFile(profile);

    const QStringList failures = log_.nslogLines().filter(QStringLiteral("save json file fail: "));
    // Fatal, because front() needs at least one line; a second line would mean the one failure was
    // reported twice.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.front().startsWith(QStringLiteral("save json file fail: ")));
    // Some text must follow the prefix, so a bare "fail" without a reason does not pass.
    EXPECT_GT(failures.front().size(), QStringLiteral("save json file fail: ").size());
    // Only the folder that was there: no temporary file left behind.
    EXPECT_EQ(QDir(Paths::bundleResourcesPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("config.json")});
    // The profile was stored before the file was touched.
    EXPECT_NE(profile->json(), kProfileText);
    EXPECT_EQ(V2rayItem::loadByName(profile->name)->json(), profile->json());
}

TEST_F(CoreConfigWriter, AProfileTheImportDoesNotUnderstandKeepsItsStoredText) {
    const struct {
        const char* label;
        QString json;
        QString message;
    } cases[] = {
        {"blank profile", QString(), QStringLiteral("invalid json")},
        {"not JSON", QStringLiteral("{\"outbounds\": [ oops"), QStringLiteral("invalid json")},
        {"unknown outbound protocol",
         QStringLiteral(R"({"inbounds": [{"protocol": "socks", "port": 1080}], "outbounds": [{"protocol": "vless"}]})"),
         QStringLiteral("invalid outbound.protocol")},
        {"no outbounds", QStringLiteral(R"({"inbounds": [{"protocol": "socks", "port": 1080}]})"),
         QStringLiteral("missing outbound")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::shared_ptr<V2rayItem> profile = storedProfile(c.json, false);
        // Created after the profile is stored, so lines printed while storing stay outside the
        // count of one below.
        LogCapture capture;

        writeCoreConfigFile(profile);

        EXPECT_EQ(profile->json(), c.json);
        EXPECT_EQ(V2rayItem::loadByName(profile->name)->json(), c.json);
        EXPECT_EQ(capture.nslogLines().filter(c.message).size(), 1) << capture.nslogLines().join('\n').toStdString();
        // The file is still written, so the start sequence goes on as before.
        const QByteArray written = readAll(Paths::coreConfigPath());
        EXPECT_FALSE(written.isEmpty());
        // Here file and profile part ways: the file gets another text while the profile keeps
        // c.json, unlike in the first test.
        EXPECT_NE(QString::fromUtf8(written), c.json);
        EXPECT_EQ(testsupport::fileMode(Paths::coreConfigPath()), 0600);
    }
}

}  // namespace
