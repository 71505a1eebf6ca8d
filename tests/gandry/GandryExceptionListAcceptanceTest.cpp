// The exceptions are a list the user edits entry by entry, also while connected: the way back
// is the list from before the connect with what the user put in and took out since, and
// nothing that only our settings brought. On GNOME (GSettings' keyfile backend) and on Plasma
// (kioslaverc beside it), given back by a restore, or by a restore after another switch that
// first saves what the user changed.
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include <QStringList>

#include <cctype>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>

using testsupport::IsolatedTest;
using testsupport::ProgramRun;

namespace gandryexceptions {

const QString kRoot = QStringLiteral("org.gnome.system.proxy");

QStringList global() {
    return testsupport::gandryArguments(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809"));
}
QStringList pac() { return testsupport::gandryArguments(QStringLiteral("pac")); }
QStringList restore() { return testsupport::gandryArguments(QStringLiteral("restore")); }

// The user's list before the connect, on each desktop.
const QStringList kGnomeBefore = {QStringLiteral("localhost"), QStringLiteral("127.0.0.0/8"), QStringLiteral("::1"),
                                  QStringLiteral("*.corp.example")};
const QStringList kPlasmaBefore = {QStringLiteral("*.corp.example"), QStringLiteral("localhost")};

QByteArray plasmaUser(const QStringList& exceptions) {
    return "[Cache Settings]\n"
           "MaxCacheSize=5120\n"
           "\n"
           "[Proxy Settings]\n"
           "NoProxyFor=" +
           exceptions.join(u',').toUtf8() +
           "\n"
           "Proxy Config Script=\n"
           "ProxyType=0\n"
           "ReversedException=false\n"
           "httpProxy=\n"
           "httpsProxy=\n"
           "socksProxy=\n";
}

enum class Desktop { gnome, plasma };

// One edit of the list made while connected in Global, and the list the way back gives.
struct ListEdit {
    const char* name;
    std::function<QStringList(QStringList, Desktop)> edit;
    QStringList gnomeAfter, plasmaAfter;
};

QStringList without(QStringList list, const QString& entry) {
    list.removeAll(entry);
    return list;
}

const ListEdit kListEdits[] = {
    {"an entry added", [](QStringList l, Desktop) { return l << QStringLiteral("*.mine.test"); },
     kGnomeBefore + QStringList{QStringLiteral("*.mine.test")},
     kPlasmaBefore + QStringList{QStringLiteral("*.mine.test")}},
    // GNOME's Global adds the bracketed loopback, Plasma's the IPv6 one.
    {"one of ours removed",
     [](QStringList l, Desktop d) {
         return without(l, d == Desktop::gnome ? QStringLiteral("[::1]") : QStringLiteral("::1"));
     },
     kGnomeBefore, kPlasmaBefore},
    {"one of the user's removed",
     [](QStringList l, Desktop d) {
         return without(l, d == Desktop::gnome ? QStringLiteral("127.0.0.0/8") : QStringLiteral("*.corp.example"));
     },
     without(kGnomeBefore, QStringLiteral("127.0.0.0/8")), without(kPlasmaBefore, QStringLiteral("*.corp.example"))},
    // GNOME's Global shows its default list, not the user's own: what the user never saw
    // there was not taken out.
    {"the list emptied", [](QStringList, Desktop) { return QStringList(); }, {QStringLiteral("*.corp.example")}, {}},
    {"unchanged", [](QStringList l, Desktop) { return l; }, kGnomeBefore, kPlasmaBefore},
};

// GSettings' text of a list of texts, and back, for the simple hosts above.
QString gvariantList(const QStringList& hosts) {
    if (hosts.isEmpty()) return QStringLiteral("@as []");
    return QStringLiteral("['") + hosts.join(QStringLiteral("', '")) + QStringLiteral("']");
}
QStringList fromGvariantList(QString text) {
    if (text.startsWith(QLatin1String("@as "))) text = text.mid(4);
    text = text.mid(1, text.size() - 2);
    QStringList hosts;
    for (const QString& item : text.split(QStringLiteral(", "), Qt::SkipEmptyParts)) hosts << item.mid(1, item.size() - 2);
    return hosts;
}

// `file` with NoProxyFor set to `hosts` where it stands, as kwriteconfig5 changes one entry.
QByteArray withExceptions(const QByteArray& file, const QStringList& hosts) {
    QList<QByteArray> lines = file.split('\n');
    bool inGroup = false;
    for (QByteArray& line : lines) {
        if (line.startsWith('[')) inGroup = line == "[Proxy Settings]";
        if (inGroup && line.startsWith("NoProxyFor=")) line = "NoProxyFor=" + hosts.join(u',').toUtf8();
    }
    return lines.join('\n');
}

class GandryExceptionListAcceptanceTest
    : public IsolatedTest,
      public ::testing::WithParamInterface<std::tuple<int, Desktop, bool>> {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        env_ = testsupport::isolatedProgramEnvironment();
        env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        gsettings({QStringLiteral("set"), kRoot, QStringLiteral("ignore-hosts"), gvariantList(kGnomeBefore)});
        if (std::get<1>(GetParam()) == Desktop::plasma) {
            env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
            testsupport::writeFile(kioslaverc(), plasmaUser(kPlasmaBefore));
        }
    }

    QString kioslaverc() const { return home().configHome() + QStringLiteral("/kioslaverc"); }

    QString gsettings(const QStringList& arguments) { return testsupport::gsettings(arguments, env_); }

    void gandry(const QStringList& arguments) {
        const ProgramRun r = testsupport::runGandry(arguments, env_);
        ASSERT_TRUE(r.finished) << r.err.toStdString();
        ASSERT_EQ(r.exitStatus, 0) << arguments.at(1).toStdString() << ": " << r.err.toStdString();
    }

    QStringList plasmaExceptions() {
        const QString line = testsupport::kioslavercProxyGroup(testsupport::readFile(kioslaverc()))[QStringLiteral(
            "NoProxyFor")];
        return line.split(u',', Qt::SkipEmptyParts);
    }

    QProcessEnvironment env_;
};

TEST_P(GandryExceptionListAcceptanceTest, TheWayBackIsTheUsersListWithTheUsersEditsAndNothingOfOurs) {
    const ListEdit& row = kListEdits[std::get<0>(GetParam())];
    const bool plasma = std::get<1>(GetParam()) == Desktop::plasma;
    const bool reapply = std::get<2>(GetParam());
    const QString gnomeBefore = gsettings({QStringLiteral("list-recursively"), kRoot});
    const QByteArray plasmaBefore = plasma ? testsupport::readFile(kioslaverc()) : QByteArray();

    ASSERT_NO_FATAL_FAILURE(gandry(global()));
    if (plasma) {
        const QStringList now = plasmaExceptions();
        ASSERT_TRUE(now.contains(QStringLiteral("::1"))) << now.join(u',').toStdString();
        testsupport::writeFile(kioslaverc(),
                               withExceptions(testsupport::readFile(kioslaverc()), row.edit(now, Desktop::plasma)));
        ASSERT_EQ(plasmaExceptions(), row.edit(now, Desktop::plasma));
    } else {
        const QStringList now = fromGvariantList(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("ignore-hosts")}));
        ASSERT_TRUE(now.contains(QStringLiteral("[::1]"))) << now.join(u',').toStdString();
        const QString edited = gvariantList(row.edit(now, Desktop::gnome));
        gsettings({QStringLiteral("set"), kRoot, QStringLiteral("ignore-hosts"), edited});
        ASSERT_EQ(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("ignore-hosts")}), edited);
    }
    // A PAC pick saves what the user changed before it takes the desktop over.
    if (reapply) {
        ASSERT_NO_FATAL_FAILURE(gandry(pac()));
    }
    ASSERT_NO_FATAL_FAILURE(gandry(restore()));

    const QString gnomeAfter = gsettings({QStringLiteral("list-recursively"), kRoot});
    if (plasma) {
        EXPECT_EQ(plasmaExceptions(), row.plasmaAfter);
        const QByteArray file = testsupport::readFile(kioslaverc());
        // A list that comes back as it was comes back byte for byte, and the rest of the
        // group is the user's in every row.
        EXPECT_EQ(file, withExceptions(plasmaBefore, row.plasmaAfter)) << file.toStdString();
        EXPECT_EQ(gnomeAfter, gnomeBefore);
    } else {
        EXPECT_EQ(fromGvariantList(gsettings({QStringLiteral("get"), kRoot, QStringLiteral("ignore-hosts")})),
                  row.gnomeAfter);
        QStringList expected = gnomeBefore.split(u'\n');
        const QString prefix = kRoot + QStringLiteral(" ignore-hosts ");
        for (QString& line : expected)
            if (line.startsWith(prefix)) line = prefix + gvariantList(row.gnomeAfter);
        EXPECT_EQ(gnomeAfter, expected.join(u'\n'));
    }
    for (const char* ours : {"10807", "10809", "10805"}) EXPECT_FALSE(gnomeAfter.contains(QLatin1String(ours)));
}

INSTANTIATE_TEST_SUITE_P(EditsDesktopsAndWaysBack, GandryExceptionListAcceptanceTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kListEdits))),
                                            ::testing::Values(Desktop::gnome, Desktop::plasma),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, Desktop, bool>>& info) {
                             std::string name = std::string(std::get<1>(info.param) == Desktop::plasma ? "Plasma_"
                                                                                                        : "Gnome_") +
                                                kListEdits[std::get<0>(info.param)].name +
                                                (std::get<2>(info.param) ? "_then_PAC_then_restore" : "_then_restore");
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace gandryexceptions
