// A user-defaults store that is there but out of reach (its folder or itself at mode 000,
// run as its owner) or that is not a file at all (a FIFO, a device behind a link) is never
// read past, never replaced and never moved: the program says so, keeps its changes in
// memory and ends as usual.
#include "support/GandryProcess.h"
#include "support/TestEnvironment.h"
#include "support/UnprivilegedRun.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>

using testsupport::IsolatedTest;

namespace {

struct OutOfReachStore {
    const char* name;
    std::function<void(const QString& store)> make;      // done as the test's user
    std::function<void(const QString& store)> giveBack;  // undoes `make` before the store is compared
    bool sameBytes;                                      // the store's bytes are compared afterwards
    mode_t kind;                                         // what stands at the store's path afterwards
};

void PrintTo(const OutOfReachStore& c, std::ostream* os) { *os << c.name; }

QByteArray storeBytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t kindAt(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

class UserDefaultsOutOfReachAcceptanceTest : public IsolatedTest,
                                             public testing::WithParamInterface<OutOfReachStore> {};

TEST_P(UserDefaultsOutOfReachAcceptanceTest, IsNeitherReadNorReplacedAndTheRunSaysSo) {
    const OutOfReachStore& c = GetParam();
    const std::optional<testsupport::UnprivilegedUser> user = testsupport::unprivilegedUser();
    if (!user) GTEST_SKIP() << "running as root, and no unprivileged user to run the program as";
    const QString store = Paths::userDefaultsPath();
    const QString folder = QFileInfo(store).absolutePath();
    {
        UserDefaults d(store);
        d.setString(QStringLiteral("runMode"), QStringLiteral("global"));
        for (int i = 0; i < 41; ++i)
            d.set(QStringLiteral("config.%1").arg(i), QByteArray(2048, static_cast<char>('a' + i % 26)));
        ASSERT_TRUE(d.synchronize());
    }
    const QByteArray before = storeBytesOf(store);
    ASSERT_FALSE(before.isEmpty());
    const QStringList entriesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    c.make(store);
    ASSERT_TRUE(testsupport::handOverTree(home().path(), *user));

    // The probe stores a value of each type and quits as the application does.
    testsupport::RunLimits limits;
    limits.timeout = std::chrono::seconds(30);
    limits.capMemory = true;
    const testsupport::ProgramRun run = testsupport::runAs(*user, testsupport::binDir() + QStringLiteral("/defaults_probe"),
                                                           {QStringLiteral("write"), store},
                                                           testsupport::isolatedProgramEnvironment(), limits);
    EXPECT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exitStatus, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("cannot be read"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("moved to"))) << run.err.toStdString();

    // Nothing was added beside it, nothing moved, and the modes are as they were given.
    c.giveBack(store);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), entriesBefore);
    EXPECT_EQ(kindAt(store), c.kind);
    if (c.sameBytes) {
        EXPECT_EQ(storeBytesOf(store), before);
    }
}

const auto kNothingToGiveBack = [](const QString&) {};

INSTANTIATE_TEST_SUITE_P(
    UserDefaults, UserDefaultsOutOfReachAcceptanceTest,
    testing::Values(
        OutOfReachStore{"FolderAtMode000",
                        [](const QString& store) {
                            ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(store).absolutePath()).constData(), 0), 0);
                        },
                        [](const QString& store) {
                            const QString folder = QFileInfo(store).absolutePath();
                            // Still as it was left: no write set it back.
                            EXPECT_EQ(testsupport::fileMode(folder), 0);
                            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
                        },
                        true, S_IFREG},
        OutOfReachStore{"StoreAtMode000",
                        [](const QString& store) { ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), 0), 0); },
                        [](const QString& store) {
                            EXPECT_EQ(testsupport::fileMode(store), 0);
                            ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), 0600), 0);
                        },
                        true, S_IFREG},
        OutOfReachStore{"AFifo",
                        [](const QString& store) {
                            ASSERT_TRUE(QFile::remove(store));
                            ASSERT_EQ(::mkfifo(QFile::encodeName(store).constData(), 0600), 0);
                        },
                        kNothingToGiveBack, false, S_IFIFO},
        OutOfReachStore{"DevZeroBehindALink",
                        [](const QString& store) {
                            ASSERT_TRUE(QFile::remove(store));
                            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), store));
                        },
                        kNothingToGiveBack, false, S_IFLNK}),
    [](const testing::TestParamInfo<OutOfReachStore>& info) { return std::string(info.param.name); });

}  // namespace
