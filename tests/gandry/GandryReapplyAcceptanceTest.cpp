// Settings the user changes while connected (an exception added as GNOME's Settings adds it, a
// host, a PAC address), then another server or mode picked before the quit: the switch over
// our own proxies keeps what the user changed as the way back, so the restore gives the
// user's change back, on GNOME (GSettings' keyfile backend) and on Plasma (kioslaverc beside
// it) alike.
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

using testsupport::IsolatedTest;
using testsupport::ProgramRun;

namespace gandryreapply {

QStringList global() {
    return testsupport::gandryArguments(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809"));
}
QStringList pac() { return testsupport::gandryArguments(QStringLiteral("pac")); }
QStringList restore() { return testsupport::gandryArguments(QStringLiteral("restore")); }

const QString kRoot = QStringLiteral("org.gnome.system.proxy");

// A user of Plasma with no proxy set yet.
const QByteArray kPlasmaUser =
    "[Cache Settings]\n"
    "MaxCacheSize=5120\n"
    "\n"
    "[Proxy Settings]\n"
    "NoProxyFor=\n"
    "Proxy Config Script=\n"
    "ProxyType=0\n"
    "ReversedException=false\n"
    "httpProxy=\n"
    "httpsProxy=\n"
    "socksProxy=\n";

// One setting the user changes: where it is on each desktop, and its new value from the one it
// has (texts in GVariant form for GSettings, as kioslaverc has them for Plasma).
struct Edit {
    const char* name;
    QString schema, key;
    std::function<QString(const QString&)> gnomeValue;
    QByteArray entry;
    std::function<QString(const QString&)> plasmaValue;
    // What the way back gives for the changed value: of an exception list, the user's edit
    // without the entries that only our settings brought.
    std::function<QString(const QString&)> gnomeBack = [](const QString& v) { return v; };
    std::function<QString(const QString&)> plasmaBack = [](const QString& v) { return v; };
};

const Edit kEdits[] = {
    {"an exception list", kRoot, QStringLiteral("ignore-hosts"),
     [](const QString& now) {
         return now.startsWith(u'[') && now != QLatin1String("[]") ? now.chopped(1) + QStringLiteral(", '*.mine.test']")
                                                                   : QStringLiteral("['*.mine.test']");
     },
     "NoProxyFor",
     [](const QString& now) {
         return now.isEmpty() ? QStringLiteral("*.mine.test") : now + QStringLiteral(",*.mine.test");
     },
     [](const QString& v) { return QString(v).remove(QStringLiteral(", '[::1]'")); },
     [](const QString& v) {
         QStringList hosts = v.split(u',');
         for (const char* ours : {"localhost", "127.0.0.1", "::1"}) hosts.removeAll(QLatin1String(ours));
         return hosts.join(u',');
     }},
    {"a host", kRoot + QStringLiteral(".http"), QStringLiteral("host"),
     [](const QString&) { return QStringLiteral("'proxy.mine.test'"); }, "httpProxy",
     [](const QString&) { return QStringLiteral("http://proxy.mine.test 3128"); }},
    {"a PAC address", kRoot, QStringLiteral("autoconfig-url"),
     [](const QString&) { return QStringLiteral("'http://wpad.mine.test/wpad.dat'"); }, "Proxy Config Script",
     [](const QString&) { return QStringLiteral("http://wpad.mine.test/wpad.dat"); }},
};

// The mode connected in when the user makes the change, and the one picked after it.
struct Reapply {
    const char* name;
    QStringList first, second;
};

const Reapply kReapplies[] = {
    // Another server keeps the application's local ports.
    {"Global then another server", global(), global()},
    {"Global then PAC", global(), pac()},
    {"PAC then Global", pac(), global()},
};

enum class Desktop { gnome, plasma };

// `file` with the entry `key` of the proxy group set to `value` where it stands, as
// kwriteconfig5 changes one entry.
QByteArray withEntry(const QByteArray& file, const QByteArray& key, const QString& value) {
    QList<QByteArray> lines = file.split('\n');
    bool inGroup = false;
    for (QByteArray& line : lines) {
        if (line.startsWith('[')) inGroup = line == "[Proxy Settings]";
        if (inGroup && line.startsWith(key + '=')) line = key + '=' + value.toUtf8();
    }
    return lines.join('\n');
}

// GNOME's settings in GSettings' keyfile backend, and in a Plasma session kioslaverc too.
class GandryReapplyFixture : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        env_ = testsupport::isolatedProgramEnvironment();
        env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    }
    void startPlasmaSession() {
        env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        writeKioslaverc(kPlasmaUser);
    }

    QString kioslaverc() const { return home().configHome() + QStringLiteral("/kioslaverc"); }
    QByteArray readKioslaverc() const { return testsupport::readFile(kioslaverc()); }
    void writeKioslaverc(const QByteArray& bytes) {
        testsupport::writeFile(kioslaverc(), bytes);
        ASSERT_EQ(readKioslaverc(), bytes);
    }

    QString gsettings(const QStringList& arguments) { return testsupport::gsettings(arguments, env_); }

    int gandry(const QStringList& arguments) {
        const ProgramRun r = testsupport::runGandry(arguments, env_);
        EXPECT_TRUE(r.finished) << r.err.toStdString();
        EXPECT_EQ(r.exitStatus, 0) << arguments.at(1).toStdString() << ": " << r.err.toStdString();
        return r.exitStatus;
    }

    QProcessEnvironment env_;
};

class GandryReapplyAcceptanceTest : public GandryReapplyFixture,
                                    public ::testing::WithParamInterface<std::tuple<int, int, Desktop>> {
protected:
    void SetUp() override {
        GandryReapplyFixture::SetUp();
        if (std::get<2>(GetParam()) == Desktop::plasma) startPlasmaSession();
    }
};

class GandryReapplyLongListAcceptanceTest : public GandryReapplyFixture {};

TEST_P(GandryReapplyAcceptanceTest, AChangeMadeWhileConnectedSurvivesAReapplyAndComesBack) {
    const Edit& edit = kEdits[std::get<0>(GetParam())];
    const Reapply& reapply = kReapplies[std::get<1>(GetParam())];
    const bool plasma = std::get<2>(GetParam()) == Desktop::plasma;

    ASSERT_EQ(gandry(reapply.first), 0);
    // The user's change, made the desktop's own way.
    QString changed;
    if (plasma) {
        const QByteArray file = readKioslaverc();
        changed = edit.plasmaValue(testsupport::kioslavercProxyGroup(file)[QString::fromUtf8(edit.entry)]);
        writeKioslaverc(withEntry(file, edit.entry, changed));
        ASSERT_EQ(testsupport::kioslavercProxyGroup(readKioslaverc())[QString::fromUtf8(edit.entry)], changed);
    } else {
        changed = edit.gnomeValue(gsettings({QStringLiteral("get"), edit.schema, edit.key}));
        gsettings({QStringLiteral("set"), edit.schema, edit.key, changed});
        ASSERT_EQ(gsettings({QStringLiteral("get"), edit.schema, edit.key}), changed);
    }
    ASSERT_EQ(gandry(reapply.second), 0);
    ASSERT_EQ(gandry(restore()), 0);

    if (plasma) {
        const QByteArray file = readKioslaverc();
        EXPECT_EQ(testsupport::kioslavercProxyGroup(file)[QString::fromUtf8(edit.entry)], edit.plasmaBack(changed))
            << file.toStdString();
        for (const char* ours : {"10807", "10809", "10805"}) EXPECT_FALSE(file.contains(ours)) << file.toStdString();
    } else {
        EXPECT_EQ(gsettings({QStringLiteral("get"), edit.schema, edit.key}), edit.gnomeBack(changed));
    }
    // Nothing of ours stays on GNOME, in either session.
    const QString gnome = gsettings({QStringLiteral("list-recursively"), kRoot});
    for (const char* ours : {"10807", "10809", "10805"})
        EXPECT_FALSE(gnome.contains(QLatin1String(ours))) << gnome.toStdString();
    // The mode was not changed by hand: it is the user's from before the connect.
    EXPECT_EQ(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("mode")}), QStringLiteral("'none'"));
}

INSTANTIATE_TEST_SUITE_P(EditsAndReapplies, GandryReapplyAcceptanceTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kEdits))),
                                            ::testing::Range(0, static_cast<int>(std::size(kReapplies))),
                                            ::testing::Values(Desktop::gnome, Desktop::plasma)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int, Desktop>>& info) {
                             std::string name =
                                 std::string(std::get<2>(info.param) == Desktop::plasma ? "Plasma_" : "Gnome_") +
                                 kEdits[std::get<0>(info.param)].name + "_" + kReapplies[std::get<1>(info.param)].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// 160,000 exceptions added while connected, by a program writing GSettings' keyfile: kept
// through a switch to another server and given back whole, without the entry of ours.
TEST_F(GandryReapplyLongListAcceptanceTest, AVeryLongExceptionListAddedWhileConnectedComesBack) {
    ASSERT_EQ(gandry(global()), 0);
    const QString keyfile = home().configHome() + QStringLiteral("/glib-2.0/settings/keyfile");
    QFile file(keyfile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QByteArray changed = "['localhost', '127.0.0.0/8', '::1', '[::1]'";
    for (int i = 0; i < 160000; ++i) changed += ", 'h" + QByteArray::number(i) + ".mine.test'";
    changed += ']';
    bool inGroup = false;
    bool replaced = false;
    for (QByteArray& line : lines) {
        if (line.startsWith('[')) inGroup = line == "[system/proxy]";
        if (inGroup && line.startsWith("ignore-hosts=")) {
            line = "ignore-hosts=" + changed;
            replaced = true;
        }
    }
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
    file.close();

    ASSERT_EQ(gandry(global()), 0);
    ASSERT_EQ(gandry(restore()), 0);
    EXPECT_TRUE(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("ignore-hosts")}).toUtf8() ==
                QByteArray(changed).replace(", '[::1]'", ""));
    EXPECT_EQ(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("mode")}), QStringLiteral("'none'"));
}

}  // namespace gandryreapply
