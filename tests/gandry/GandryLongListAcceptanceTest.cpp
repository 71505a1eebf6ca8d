// The way back with exception lists far longer than anyone keeps, grown while connected: it
// takes our proxies off whatever the list's length, keeps on record only what it changes, and
// says so when it could not keep the list. And settings this run cannot open (a desktop of
// another session, a kioslaverc gone for now) keep what is on record for them for a run that
// can. GNOME in GSettings' keyfile backend, Plasma in a kioslaverc, in the test's own HOME.
#include "Gandry/ProxyBackup.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

using testsupport::IsolatedTest;
using testsupport::ProgramRun;

namespace gandrylonglist {

const QString kRoot = QStringLiteral("org.gnome.system.proxy");

QStringList global() {
    return testsupport::gandryArguments(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809"));
}
QStringList restore() { return testsupport::gandryArguments(QStringLiteral("restore")); }

// GNOME's list in Global: its defaults and the bracketed loopback.
const QByteArray kGlobalList = "['localhost', '127.0.0.0/8', '::1', '[::1]'";

class GandryLongListFixture : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        env_ = testsupport::isolatedProgramEnvironment();
        env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    }

    QString keyfile() const { return home().configHome() + QStringLiteral("/glib-2.0/settings/keyfile"); }
    QString recordPath() const {
        return home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.system_proxy_applied.plist");
    }

    QString gsettings(const QStringList& arguments) { return testsupport::gsettings(arguments, env_); }

    ProgramRun gandry(const QStringList& arguments) {
        const ProgramRun r = testsupport::runGandry(arguments, env_);
        EXPECT_TRUE(r.finished) << r.err.toStdString();
        return r;
    }

    // GNOME's ignore-hosts set to `list` straight in the keyfile, as a program writing it
    // would: a list this long fits on no command line.
    void setIgnoreHosts(const QByteArray& list) {
        QList<QByteArray> lines = testsupport::readFile(keyfile()).split('\n');
        bool inGroup = false;
        bool replaced = false;
        for (QByteArray& line : lines) {
            if (line.startsWith('[')) inGroup = line == "[system/proxy]";
            if (inGroup && line.startsWith("ignore-hosts=")) {
                line = "ignore-hosts=" + list;
                replaced = true;
            }
        }
        ASSERT_TRUE(replaced);
        testsupport::writeFile(keyfile(), lines.join('\n'));
    }

    // The user is back on GNOME: no proxy, no host of ours.
    void expectGnomeOff() {
        EXPECT_EQ(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("mode")}), QStringLiteral("'none'"));
        for (const char* kind : {".http", ".https", ".socks"})
            EXPECT_EQ(gsettings({QStringLiteral("get"), kRoot + QLatin1String(kind), QStringLiteral("host")}),
                      QStringLiteral("''"))
                << kind;
    }

    QProcessEnvironment env_;
};

// `count` hosts of the user's, each `h<number>.mine.test`, as GSettings writes them.
QByteArray hosts(int count) {
    QByteArray out;
    out.reserve(count * 22);
    for (int i = 0; i < count; ++i) out.append(", 'h").append(QByteArray::number(1000000 + i)).append(".mine.test'");
    return out;
}

// The longest label a host name takes, and the length of a host of longHosts():
// "h1000000", three such labels, ".mine.test".
constexpr int kLabelBytes = 63;
constexpr int kLongHostBytes = 8 + 3 * (1 + kLabelBytes) + 10;

// `count` hosts of the user's with names as long as their labels let them be, so that a list
// crosses a bound of bytes with as few entries as it can.
QByteArray longHosts(int count) {
    const QByteArray labels =
        '.' + QByteArray(kLabelBytes, 'x') + '.' + QByteArray(kLabelBytes, 'y') + '.' + QByteArray(kLabelBytes, 'z');
    QByteArray out;
    out.reserve(qsizetype(count) * (kLongHostBytes + 4));
    for (int i = 0; i < count; ++i)
        out.append(", 'h").append(QByteArray::number(1000000 + i)).append(labels).append(".mine.test'");
    return out;
}

// The fewest long hosts whose names alone are more than the record can hold, when GNOME's
// settings carry the list twice (as the key and as it is stored).
constexpr int kPastTheRecordsBytes = static_cast<int>(kMaxProxyBackupBytes / (2 * kLongHostBytes)) + 1;

// Lists grown while connected, each just past one of the bounds of what the tool writes: the
// bytes of its record (the list in full, had the record of the way back held it), and the
// values a property list holds (GNOME's settings carry the list twice, as the key and as it
// is stored).
struct LongList {
    const char* name;
    std::function<QByteArray()> added;
};

const LongList kLongLists[] = {
    {"PastTheRecordsBytes", [] { return longHosts(kPastTheRecordsBytes); }},
    {"PastTheValuesAPropertyListHolds", [] { return hosts(static_cast<int>(PropertyList::kMaxObjects / 2) + 1); }},
};

void PrintTo(const LongList& c, std::ostream* os) { *os << c.name; }

class GandryLongListAcceptanceTest : public GandryLongListFixture, public ::testing::WithParamInterface<LongList> {};

TEST_P(GandryLongListAcceptanceTest, AListGrownWhileConnectedComesBackAndOursGoes) {
    ASSERT_EQ(gandry(global()).exitStatus, 0);
    const QByteArray added = GetParam().added();
    ASSERT_NO_FATAL_FAILURE(setIgnoreHosts(kGlobalList + added + ']'));

    const ProgramRun r = gandry(restore());
    EXPECT_EQ(r.exitStatus, 0) << r.err.right(2000).toStdString();
    expectGnomeOff();
    // The user's list: GNOME's default one, which the user had, with what the user added.
    EXPECT_TRUE(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("ignore-hosts")}).toUtf8() ==
                "['localhost', '127.0.0.0/8', '::1'" + added + ']');
    // Nothing of ours is left on record to give back, and no switch half done.
    const QVariantMap record = testsupport::readPlistFile(recordPath()).value_or(QVariantMap());
    EXPECT_FALSE(record.value(QStringLiteral("Applied")).toMap().contains(kRoot))
        << record.keys().join(u' ').toStdString();
    EXPECT_FALSE(record.contains(QStringLiteral("Switch")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GandryLongListAcceptanceTest, ::testing::ValuesIn(kLongLists),
                         [](const ::testing::TestParamInfo<LongList>& info) { return std::string(info.param.name); });

// The user has a list of their own, which Global replaces with GNOME's defaults. Without the
// record (lost), our proxies are known by the application's ports and the way back is what
// was saved: the user's long list would have to be on record to be taken out. Our proxies go
// all the same, the list stays as the user has it, and the run says so.
TEST_F(GandryLongListFixture, AListTooLongToKeepOnRecordStaysAndOurProxiesGoAllTheSame) {
    gsettings({QStringLiteral("set"), kRoot, QStringLiteral("ignore-hosts"),
               QStringLiteral("['localhost', '127.0.0.0/8', '::1', '*.corp.example']")});
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Paths::userDefaultsPath()).absolutePath()));
    ASSERT_TRUE(testsupport::writePlistFile(Paths::userDefaultsPath(),
                                            {{QStringLiteral("localHttpPort"), QStringLiteral("10807")},
                                             {QStringLiteral("localSockPort"), QStringLiteral("10809")}}));
    ASSERT_EQ(gandry(global()).exitStatus, 0);
    const QByteArray grown = kGlobalList + longHosts(kPastTheRecordsBytes) + ']';
    ASSERT_NO_FATAL_FAILURE(setIgnoreHosts(grown));
    ASSERT_TRUE(QFile::remove(recordPath()));

    const ProgramRun r = gandry(restore());
    EXPECT_EQ(r.exitStatus, 73);
    const QStringList lines = r.err.trimmed().split(u'\n');
    EXPECT_TRUE(lines.last().contains(QLatin1String("our proxies were taken off")) &&
                lines.last().contains(QLatin1String("left as they are")))
        << lines.last().left(2000).toStdString();
    expectGnomeOff();
    EXPECT_TRUE(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("ignore-hosts")}).toUtf8() == grown);
}

// Settings on record that one run cannot open, then a run that can: the user's own come back.
struct NotOpened {
    const char* name;
    // Runs between the switch and the last restore, each with the environment it is given.
    std::function<void(class GandryNotOpenedAcceptanceTest&)> between;
};

const QByteArray kPlasmaUser =
    "[Proxy Settings]\n"
    "NoProxyFor=*.corp.example\n"
    "Proxy Config Script=\n"
    "ProxyType=1\n"
    "ReversedException=false\n"
    "httpProxy=http://10.0.0.1 3128\n"
    "httpsProxy=http://10.0.0.1 3128\n"
    "socksProxy=\n";

void PrintTo(const NotOpened& c, std::ostream* os) { *os << c.name; }

class GandryNotOpenedAcceptanceTest : public GandryLongListFixture, public ::testing::WithParamInterface<NotOpened> {
public:
    using GandryLongListFixture::env_;
    QString kioslaverc() const { return home().configHome() + QStringLiteral("/kioslaverc"); }
    QProcessEnvironment plasma() const {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        return env;
    }
    // A run that gives GNOME back and leaves kioslaverc as it is.
    void run(const QStringList& arguments, const QProcessEnvironment& env) {
        const ProgramRun r = testsupport::runGandry(arguments, env);
        ASSERT_TRUE(r.finished) << r.err.toStdString();
        EXPECT_EQ(r.exitStatus, 0) << arguments.at(1).toStdString() << ": " << r.err.toStdString();
    }
};

const NotOpened kNotOpened[] = {
    {"AStartInAGnomeSession", [](GandryNotOpenedAcceptanceTest& t) { t.run(restore(), t.env_); }},
    {"AConnectAndAQuitInAGnomeSession",
     [](GandryNotOpenedAcceptanceTest& t) {
         t.run(global(), t.env_);
         t.run(restore(), t.env_);
     }},
    {"KioslavercMissingForOneRun",
     [](GandryNotOpenedAcceptanceTest& t) {
         const QString aside = t.kioslaverc() + QStringLiteral(".aside");
         ASSERT_TRUE(QFile::rename(t.kioslaverc(), aside));
         t.run(restore(), t.plasma());
         ASSERT_TRUE(QFile::rename(aside, t.kioslaverc()));
     }},
    {"KioslavercADanglingLinkForOneRun",
     [](GandryNotOpenedAcceptanceTest& t) {
         const QString real = t.kioslaverc() + QStringLiteral(".real");
         ASSERT_TRUE(QFile::rename(t.kioslaverc(), real));
         ASSERT_EQ(::symlink(QFile::encodeName(t.kioslaverc() + QStringLiteral(".gone")).constData(),
                             QFile::encodeName(t.kioslaverc()).constData()),
                   0);
         t.run(restore(), t.plasma());
         ASSERT_TRUE(QFile::remove(t.kioslaverc()));
         ASSERT_TRUE(QFile::rename(real, t.kioslaverc()));
     }},
};

TEST_P(GandryNotOpenedAcceptanceTest, WhatIsOnRecordForSettingsNotOpenedWaitsForARunThatOpensThem) {
    testsupport::writeFile(kioslaverc(), kPlasmaUser);
    const QString gnomeBefore = gsettings({QStringLiteral("list-recursively"), kRoot});
    ASSERT_NO_FATAL_FAILURE(run(global(), plasma()));
    ASSERT_NE(testsupport::readFile(kioslaverc()), kPlasmaUser);

    ASSERT_NO_FATAL_FAILURE(GetParam().between(*this));
    EXPECT_EQ(gsettings({QStringLiteral("list-recursively"), kRoot}), gnomeBefore);

    ASSERT_NO_FATAL_FAILURE(run(restore(), plasma()));
    EXPECT_EQ(testsupport::readFile(kioslaverc()), kPlasmaUser);
    EXPECT_EQ(gsettings({QStringLiteral("list-recursively"), kRoot}), gnomeBefore);
}

INSTANTIATE_TEST_SUITE_P(Runs, GandryNotOpenedAcceptanceTest, ::testing::ValuesIn(kNotOpened),
                         [](const ::testing::TestParamInfo<NotOpened>& info) { return std::string(info.param.name); });

}  // namespace gandrylonglist
