// Gandry and files it cannot read: a proxy backup that is out of reach or damaged is moved
// aside whole before a new one is written, never overwritten; and the application's user
// defaults, read to learn its ports when the record of what was applied is lost, are read
// up to the very bound the application writes them with. A store that cannot be read
// leaves a restore failed, not done.
#include "Gandry/ProxyBackup.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/GandryProcess.h"
#include "support/TestEnvironment.h"
#include "support/UnprivilegedRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using testsupport::IsolatedTest;
using testsupport::readPlistFile;
using testsupport::writePlistFile;

namespace gandryreach {

QStringList modeArgs(const QString& mode, const QString& http = QString(), const QString& socks = QString()) {
    return testsupport::gandryArguments(mode, http, socks);
}

QVariantMap takenService(const QString& hardware, const QVariantMap& proxies) {
    return {{QStringLiteral("Interface"), QVariantMap{{QStringLiteral("Hardware"), hardware}}},
            {QStringLiteral("Proxies"), proxies}};
}

// A corporate proxy on Wi-Fi and a PAC file on the LAN on Ethernet.
QVariantMap usersServices() {
    return {{QStringLiteral("wifi"),
             takenService(QStringLiteral("Wi-Fi"), {{QStringLiteral("HTTPEnable"), qint64(1)},
                                                    {QStringLiteral("HTTPProxy"), QStringLiteral("proxy.corp")},
                                                    {QStringLiteral("HTTPPort"), qint64(3128)}})},
            {QStringLiteral("ethernet"),
             takenService(QStringLiteral("Ethernet"), {{QStringLiteral("ProxyAutoConfigEnable"), qint64(1)},
                                                       {QStringLiteral("ProxyAutoConfigURLString"),
                                                        QStringLiteral("http://wpad.corp/wpad.dat")}})}};
}

mode_t kindOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void putBytes(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
}

// A file of `size` bytes, all but its first and last few a hole.
void putSparse(const QString& path, qint64 size, const QByteArray& head, const QByteArray& tail) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(head), head.size());
    ASSERT_TRUE(f.resize(size));
    ASSERT_TRUE(f.seek(size - tail.size()));
    ASSERT_EQ(f.write(tail), tail.size());
}

void appendBigEndian(QByteArray& out, quint64 value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A binary property list of exactly `size` bytes holding a dictionary of short ASCII texts:
// the header, then a hole no object points into, then the objects, their offsets and the
// trailer. Every reader of the format reads the header and the end only, so a store at the
// application's bound costs neither disk nor memory.
void putSparseBinaryStore(const QString& path, qint64 size, const QList<QPair<QString, QString>>& entries) {
    const int n = static_cast<int>(entries.size());
    ASSERT_LT(n, 15);
    QByteArray objects;
    QList<qint64> offsets;
    const qint64 objectsSize = [&] {
        qint64 total = 1 + 2 * n;
        for (const auto& [key, value] : entries) total += 2 + key.size() + value.size();
        return total;
    }();
    const qint64 tableSize = 8 * (1 + 2 * n);
    const qint64 first = size - 32 - tableSize - objectsSize;
    ASSERT_GT(first, 8);
    // The dictionary (object 0), its keys (1..n) and its values (n+1..2n).
    offsets << first;
    objects.append(static_cast<char>(0xD0 | n));
    for (int i = 1; i <= 2 * n; ++i) objects.append(static_cast<char>(i));
    auto ascii = [&](const QString& text) {
        ASSERT_LT(text.size(), 15);
        offsets << first + objects.size();
        objects.append(static_cast<char>(0x50 | text.size()));
        objects.append(text.toLatin1());
    };
    for (const auto& entry : entries) ascii(entry.first);
    for (const auto& entry : entries) ascii(entry.second);
    ASSERT_EQ(objects.size(), objectsSize);
    QByteArray tail = objects;
    const qint64 tableOffset = first + objects.size();
    for (qint64 offset : offsets) appendBigEndian(tail, static_cast<quint64>(offset), 8);
    tail.append(QByteArray(6, '\0'));
    tail.append(char(8));  // offset size
    tail.append(char(1));  // reference size
    appendBigEndian(tail, static_cast<quint64>(offsets.size()), 8);
    appendBigEndian(tail, 0, 8);  // the root object
    appendBigEndian(tail, static_cast<quint64>(tableOffset), 8);
    putSparse(path, size, QByteArrayLiteral("bplist00"), tail);
}

class GandryOutOfReachAcceptanceTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        const std::optional<testsupport::UnprivilegedUser> user = testsupport::unprivilegedUser();
        if (!user) GTEST_SKIP() << "running as root, and no unprivileged user to run the tool as";
        user_ = *user;
        env_ = testsupport::isolatedProgramEnvironment();
        env_.insert(QStringLiteral("QUORRIN_PROXY_STORE"), QStringLiteral("file:") + storePath());
    }

    QString folder() const { return home().configHome() + QStringLiteral("/quorrin"); }
    QString backupPath() const { return folder() + QStringLiteral("/com.zantor.mac.system_proxy_backup.plist"); }
    QString recordPath() const { return folder() + QStringLiteral("/com.zantor.mac.system_proxy_applied.plist"); }
    QString storePath() const { return home().path() + QStringLiteral("/services.plist"); }
    QVariantMap services() const { return readPlistFile(storePath()).value_or(QVariantMap()); }

    // Starts over: the user's settings on the desktop, and nothing of the tool's.
    void freshDesktop() {
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(writePlistFile(storePath(), usersServices()));
    }

    // Runs the tool as the unprivileged user, who owns the whole HOME as a user does; with
    // `fullDisk`, on a disk where no file can grow.
    testsupport::ProgramRun gandry(const QStringList& arguments, bool fullDisk = false) {
        EXPECT_TRUE(testsupport::handOverTree(home().path(), user_));
        testsupport::RunLimits limits;
        limits.capMemory = true;
        limits.fullDisk = fullDisk;
        return testsupport::runAs(user_, testsupport::binDir() + QStringLiteral("/Gandry"), arguments, env_, limits);
    }

    testsupport::UnprivilegedUser user_;
    QProcessEnvironment env_;
};

struct BackupDamage {
    const char* name;
    std::function<void(const QString& backup)> make;
    mode_t mode;  // what the backup is set to once made; 0 for mode 000, else left alone
    mode_t kind;
};

// Whatever the backup that stands is, a switch that saves the user's settings first puts it
// aside as it is and saves them anew: the switch goes on, the restore after it gives the
// user's settings back, and the old backup can still be taken back by hand.
TEST_F(GandryOutOfReachAcceptanceTest, ABackupThatCannotBeReadIsMovedAsideWholeNeverOverwritten) {
    // What the user had saved before: other settings than those on the desktop now.
    const QByteArray olderBackup = PropertyList::toXml(
        QVariantMap{{QStringLiteral("wifi"), takenService(QStringLiteral("Wi-Fi"),
                                                          {{QStringLiteral("SOCKSEnable"), qint64(1)},
                                                           {QStringLiteral("SOCKSProxy"), QStringLiteral("socks.corp")},
                                                           {QStringLiteral("SOCKSPort"), qint64(1080)}})}});
    auto content = [](QByteArray bytes) { return [bytes](const QString& path) { putBytes(path, bytes); }; };
    const mode_t leftAlone = 0777;
    const std::vector<BackupDamage> damages = {
        {"the user's backup at mode 000", content(olderBackup), 0, S_IFREG},
        {"not a property list", content("HTTPEnable=1\n"), leftAlone, S_IFREG},
        {"an array", content(PropertyList::toXml(QVariantList{QStringLiteral("wifi")})), leftAlone, S_IFREG},
        {"one byte over the backup's bound",
         [](const QString& path) { putSparse(path, kMaxProxyBackupBytes + 1, "<?xml", "</plist>\n"); }, leftAlone,
         S_IFREG},
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         leftAlone, S_IFIFO},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside"))); },
         leftAlone, S_IFDIR},
        {"/dev/zero behind a link",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }, leftAlone, S_IFLNK},
    };
    for (const BackupDamage& d : damages) {
        SCOPED_TRACE(d.name);
        for (const QStringList& step :
             {modeArgs(QStringLiteral("backup")),
              modeArgs(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809")),
              modeArgs(QStringLiteral("pac"))}) {
            SCOPED_TRACE(step.at(1).toStdString());
            freshDesktop();
            d.make(backupPath());
            const QByteArray damagedBytes = d.kind == S_IFREG ? bytesOf(backupPath()) : QByteArray();
            if (d.mode != leftAlone) {
                ASSERT_EQ(::chmod(QFile::encodeName(backupPath()).constData(), d.mode), 0);
            }
            const testsupport::ProgramRun r = gandry(step);
            EXPECT_TRUE(r.finished) << r.err.toStdString();
            EXPECT_EQ(r.exitStatus, 0) << r.err.toStdString();

            const QStringList aside =
                QDir(folder()).entryList({QStringLiteral("com.zantor.mac.system_proxy_backup.plist.damaged-*")},
                                         QDir::AllEntries | QDir::Hidden | QDir::System);
            ASSERT_EQ(aside.size(), 1) << r.err.toStdString();
            const QString asidePath = folder() + u'/' + aside.first();
            EXPECT_TRUE(r.err.contains(aside.first())) << r.err.toStdString();
            if (d.mode != leftAlone) {
                // Moved as it was: the user gives it back its mode to read it.
                EXPECT_EQ(testsupport::fileMode(asidePath), static_cast<int>(d.mode));
                ASSERT_EQ(::chmod(QFile::encodeName(asidePath).constData(), 0600), 0);
            }
            EXPECT_EQ(kindOf(asidePath), d.kind);
            if (d.kind == S_IFREG) {
                EXPECT_EQ(bytesOf(asidePath), damagedBytes);
            }
            if (d.kind == S_IFLNK) {
                EXPECT_EQ(QFileInfo(asidePath).symLinkTarget(), QStringLiteral("/dev/zero"));
            }

            // The new backup holds the settings the desktop had, and a restore puts them back.
            EXPECT_EQ(readPlistFile(backupPath()).value_or(QVariantMap()), usersServices());
            const testsupport::ProgramRun restored = gandry(modeArgs(QStringLiteral("restore")));
            EXPECT_EQ(restored.exitStatus, 0) << restored.err.toStdString();
            EXPECT_EQ(services(), usersServices());
        }
    }
}

struct StoreCase {
    const char* name;
    // Puts the application's user defaults, holding its ports 20807 and 20809, in place.
    std::function<void(const QString& store)> make;
    int restoreStatus;
    bool usersSettingsBack;  // else our proxies stay, for the user to see the failed restore
    bool readInProcess;      // the application's own reader reads the same file
};

// The record lost while connected on ports other than the defaults: the tool learns the
// ports from the application's user defaults, read to the bound the application writes
// them to. One it cannot read fails the restore: our proxies may be left behind.
TEST_F(GandryOutOfReachAcceptanceTest, TheApplicationsStoreIsReadToItsOwnBoundOrTheRestoreFails) {
    const QList<QPair<QString, QString>> ports = {{QStringLiteral("localHttpPort"), QStringLiteral("20807")},
                                                  {QStringLiteral("localSockPort"), QStringLiteral("20809")}};
    const qint64 bound = UserDefaults::kMaxFileBytes;
    const std::vector<StoreCase> cases = {
        {"one byte under the bound", [&](const QString& p) { putSparseBinaryStore(p, bound - 1, ports); }, 0, true,
         true},
        {"at the bound", [&](const QString& p) { putSparseBinaryStore(p, bound, ports); }, 0, true, true},
        {"one byte over the bound", [&](const QString& p) { putSparseBinaryStore(p, bound + 1, ports); }, 65, false,
         false},
        {"at mode 000",
         [&](const QString& p) {
             putSparseBinaryStore(p, 4096, ports);
             ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0), 0);
         },
         65, false, false},
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, 65, false,
         false},
    };
    const QString store = Paths::userDefaultsPath();
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshDesktop();
        ASSERT_TRUE(writePlistFile(store, {{QStringLiteral("localHttpPort"), QStringLiteral("20807")},
                                           {QStringLiteral("localSockPort"), QStringLiteral("20809")}}));
        ASSERT_EQ(gandry(modeArgs(QStringLiteral("backup"))).exitStatus, 0);
        ASSERT_EQ(
            gandry(modeArgs(QStringLiteral("global"), QStringLiteral("20807"), QStringLiteral("20809"))).exitStatus, 0);
        const QVariantMap connected = services();
        ASSERT_NE(connected, usersServices());
        ASSERT_TRUE(QFile::remove(recordPath()));
        ASSERT_TRUE(QFile::remove(store));
        c.make(store);

        const testsupport::ProgramRun r = gandry(modeArgs(QStringLiteral("restore")));
        EXPECT_TRUE(r.finished) << r.err.toStdString();
        EXPECT_EQ(r.exitStatus, c.restoreStatus) << r.err.toStdString();
        EXPECT_EQ(services(), c.usersSettingsBack ? usersServices() : connected);
        if (c.restoreStatus != 0) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("the application's settings cannot be read")))
                << r.err.toStdString();
        }
        if (c.readInProcess) {
            EXPECT_EQ(UserDefaults(store).string(QStringLiteral("localHttpPort")), QStringLiteral("20807"));
        }
        QFile::remove(store);
    }
}

// The tool's own folder as a user may leave it, read-only or on a full disk. An off or a
// restore with nothing of ours on the desktop has nothing to write, so it is done, and the
// folder keeps the mode the user gave it; with our proxies set, the way back needs its
// journal, and a run that cannot write it says so and leaves the desktop as it is.
struct ToolFolderCase {
    const char* name;
    bool usedBefore;  // the tool connected and restored here before: its files are there
    bool connected;   // our proxies are set when the run starts
    mode_t folderMode;
    bool fullDisk;
    int status;
};

TEST_F(GandryOutOfReachAcceptanceTest, NothingOfOursToGiveBackNeedsNothingWrittenAndTheFolderKeepsItsMode) {
    const std::vector<ToolFolderCase> cases = {
        {"read-only folder the tool used before", true, false, 0500, false, 0},
        {"read-only folder the tool never used", false, false, 0555, false, 0},
        {"full disk", true, false, 0750, true, 0},
        {"full disk, the tool never ran", false, false, 0755, true, 0},
        {"read-only folder while connected", true, true, 0500, false, 73},
        {"full disk while connected", true, true, 0755, true, 73},
    };
    const QStringList connect = modeArgs(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809"));
    for (const ToolFolderCase& c : cases) {
        for (const char* mode : {"off", "restore"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            freshDesktop();
            if (c.usedBefore) {
                ASSERT_EQ(gandry(connect).exitStatus, 0);
                if (!c.connected) {
                    ASSERT_EQ(gandry(modeArgs(QStringLiteral("restore"))).exitStatus, 0);
                }
            }
            const QVariantMap before = services();
            ASSERT_EQ(before == usersServices(), !c.connected);
            ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), c.folderMode), 0);

            const testsupport::ProgramRun r = gandry(modeArgs(QString::fromLatin1(mode)), c.fullDisk);
            EXPECT_TRUE(r.finished) << r.err.toStdString();
            EXPECT_EQ(r.exitStatus, c.status) << r.err.toStdString();
            // Given back, or left as it was when its journal could not be written.
            EXPECT_EQ(services(), before);
            EXPECT_EQ(testsupport::fileMode(folder()), static_cast<int>(c.folderMode));
            if (c.status != 0) {
                EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write the record"))) << r.err.toStdString();
            }
            ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0700), 0);
        }
    }
}

// A switch refused before it touched anything leaves the user's settings where they were:
// the restore and the off that follow it have nothing to give back.
TEST_F(GandryOutOfReachAcceptanceTest, AfterASwitchRefusedBeforeTouchingAnythingNothingNeedsGivingBack) {
    struct Refusal {
        const char* name;
        std::function<void()> make;
        bool fullDisk;
        int status;
    };
    const std::vector<Refusal> refusals = {
        // Not moved aside in a folder that may not be written, so nothing is switched.
        {"a backup that cannot be read, in a read-only folder",
         [this] {
             putBytes(backupPath(), "HTTPEnable=1\n");
             ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0500), 0);
         },
         false, 66},
        {"a full disk", [] {}, true, 73},
    };
    for (const Refusal& refusal : refusals) {
        for (const char* mode : {"restore", "off"}) {
            SCOPED_TRACE(std::string(refusal.name) + ", then " + mode);
            freshDesktop();
            ASSERT_NO_FATAL_FAILURE(refusal.make());
            const testsupport::ProgramRun refused = gandry(
                modeArgs(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809")), refusal.fullDisk);
            EXPECT_EQ(refused.exitStatus, refusal.status) << refused.err.toStdString();
            ASSERT_EQ(services(), usersServices());
            const testsupport::ProgramRun after = gandry(modeArgs(QString::fromLatin1(mode)), refusal.fullDisk);
            EXPECT_EQ(after.exitStatus, 0) << after.err.toStdString();
            EXPECT_EQ(services(), usersServices());
            ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0700), 0);
        }
    }
}

// When the tool's folder cannot be had, its line says what failed with it.
TEST_F(GandryOutOfReachAcceptanceTest, AFolderThatCannotBeHadIsNamedWithWhatFailed) {
    struct FolderCase {
        const char* name;
        std::function<void()> make;
        QString said;
    };
    const QString config = home().configHome();
    const std::vector<FolderCase> cases = {
        {"a file in its place",
         [this] {
             QDir(folder()).removeRecursively();
             putBytes(folder(), "not a folder\n");
         },
         folder() + QStringLiteral(" is not a folder")},
        {"a folder above it that may not be searched",
         [config] { ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0600), 0); },
         QStringLiteral("cannot reach the folder ") + folder() + QStringLiteral(": Permission denied")},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshDesktop();
        ASSERT_NO_FATAL_FAILURE(c.make());
        const testsupport::ProgramRun r =
            gandry(modeArgs(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809")));
        ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0700), 0);
        EXPECT_EQ(r.exitStatus, 75) << r.err.toStdString();
        const QStringList lines = r.err.trimmed().split(u'\n');
        EXPECT_TRUE(lines.last().contains(c.said)) << r.err.toStdString();
        EXPECT_EQ(services(), usersServices());
        QFile::remove(folder());
    }
}

}  // namespace gandryreach
