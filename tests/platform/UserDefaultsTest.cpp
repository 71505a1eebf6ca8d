/*
 * Exercises the settings store from outside: how values convert on reading, what the file looks
 * like, what a damaged, refused or oversized file leads to, and when changes reach the disk. A
 * change lives in memory until synchronize() or the background flush writes it, so the tests look
 * at the disk through a second UserDefaults on the same path or through the raw bytes. The cases
 * about how a program ends run defaults_probe as a separate process and drive it line by line.
 * Write failures are mostly provoked by BlockedStore, which puts a folder where the file belongs.
 */
#include "support/CraftedPlists.h"
#include "support/LibraryPlist.h"
#include "support/TestEnvironment.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <plist/plist.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include <signal.h>

using testsupport::IsolatedTest;

namespace {

class UserDefaultsTest : public IsolatedTest {
protected:
    // Worked out on each call and not stored, because some tests put a ScopedHome in place midway
    // and need the path that holds from then on.
    QString file() const { return Paths::userDefaultsPath(); }
};

// One stored value and what the typed readers must make of it. An empty `asText` means that
// string() has no answer, which differs from an empty text; integer() and boolean() have no such
// answer and fall back to 0 and false.
struct ReadCase {
    const char* name;
    QVariant stored;
    std::optional<QString> asText;
    qint64 asInteger;
    bool asBool;
    bool isArray;
};

// Pins the conversions. Text "10809" reads as the number 10809 and as true, "YES" is true although
// its number is 0, and "abc" is 0 and false. The real 2.5 loses its fraction as an integer and
// gives 2. Arrays, data and dictionaries have no text, number or truth value, and array() answers
// for the array alone.
TEST_F(UserDefaultsTest, ReadsEachStoredTypeAsAskedType) {
    const std::vector<ReadCase> cases = {
        {"text", QStringLiteral("10809"), QStringLiteral("10809"), 10809, true, false},
        {"text word", QStringLiteral("abc"), QStringLiteral("abc"), 0, false, false},
        {"text yes", QStringLiteral("YES"), QStringLiteral("YES"), 0, true, false},
        {"text zero", QStringLiteral("0"), QStringLiteral("0"), 0, false, false},
        {"integer", QVariant(qint64(1080)), QStringLiteral("1080"), 1080, true, false},
        {"negative integer", QVariant(qint64(-5)), QStringLiteral("-5"), -5, true, false},
        {"bool true", QVariant(true), QStringLiteral("1"), 1, true, false},
        {"bool false", QVariant(false), QStringLiteral("0"), 0, false, false},
        {"real", QVariant(2.5), QStringLiteral("2.5"), 2, true, false},
        {"array", QVariant(QStringList{QStringLiteral("a")}), std::nullopt, 0, false, true},
        {"data", QVariant(QByteArray("xyz")), std::nullopt, 0, false, false},
        {"dictionary", QVariant(QVariantMap{{QStringLiteral("a"), 1}}), std::nullopt, 0, false, false},
    };
    UserDefaults& d = UserDefaults::standard();
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same key takes all the values in turn, so a case also shows that nothing of the
        // previous type is left behind.
        d.set(QStringLiteral("k"), c.stored);
        EXPECT_EQ(d.string(QStringLiteral("k")), c.asText);
        EXPECT_EQ(d.integer(QStringLiteral("k")), c.asInteger);
        EXPECT_EQ(d.boolean(QStringLiteral("k")), c.asBool);
        EXPECT_EQ(d.array(QStringLiteral("k")).has_value(), c.isArray);
    }
    d.remove(QStringLiteral("k"));
    EXPECT_FALSE(d.string(QStringLiteral("k")).has_value());
    // 0 is also what a stored 0 or a word gives, so contains() is what tells a missing key from
    // such a value.
    EXPECT_EQ(d.integer(QStringLiteral("k")), 0);
    EXPECT_FALSE(d.contains(QStringLiteral("k")));
}

// stringArray() is all or nothing: with "a" and 3 stored it gives no list, not the shorter list
// holding just "a". The entries are not lost, as array() still returns both.
TEST_F(UserDefaultsTest, StringArrayIsAbsentWhenAnEntryIsNotText) {
    UserDefaults& d = UserDefaults::standard();
    d.set(QStringLiteral("mixed"), QVariantList{QStringLiteral("a"), qint64(3)});
    EXPECT_FALSE(d.stringArray(QStringLiteral("mixed")).has_value());
    ASSERT_TRUE(d.array(QStringLiteral("mixed")).has_value());
    EXPECT_EQ(d.array(QStringLiteral("mixed"))->size(), 2);
    d.setStringArray(QStringLiteral("texts"), {QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_EQ(d.stringArray(QStringLiteral("texts")), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
}

// Uses a second process for the other half of the trip, so that no value can come from this
// program's memory and both the writer and the reader have to agree on the file.
TEST_F(UserDefaultsTest, EveryTypeSurvivesARestartInBothDirections) {
    const QString probe = testsupport::binDir() + QStringLiteral("/defaults_probe");
    const QString path = home().path() + QStringLiteral("/probe/defaults.plist");

    // Written by another process, read here.
    const auto written = ProcessRunner::runAndWait(probe, {QStringLiteral("write"), path}, std::chrono::seconds(30));
    ASSERT_TRUE(written.succeeded());
    {
        UserDefaults d(path);
        EXPECT_EQ(d.string(QStringLiteral("text")), QStringLiteral("héllo 你好"));
        // Needs more than 32 bits, so a reader that narrows integers would be caught here.
        EXPECT_EQ(d.object(QStringLiteral("integer")), QVariant(qint64(-1234567890123LL)));
        EXPECT_EQ(d.object(QStringLiteral("real")), QVariant(2.5));
        EXPECT_EQ(d.object(QStringLiteral("bool")), QVariant(true));
        // The length is given because the data starts with a NUL; without it the constructor would
        // stop there and expect empty data.
        EXPECT_EQ(d.data(QStringLiteral("data")), QByteArray("\x00\x01\xff", 3));
        EXPECT_EQ(d.stringArray(QStringLiteral("array")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        const QVariantMap dict = d.dictionary(QStringLiteral("dictionary")).value_or(QVariantMap());
        EXPECT_EQ(dict.value(QStringLiteral("k")), QVariant(QStringLiteral("v")));
        EXPECT_EQ(dict.value(QStringLiteral("n")), QVariant(qint64(7)));
    }

    // Written here, read by another process.
    const QString path2 = home().path() + QStringLiteral("/probe/second.plist");
    {
        UserDefaults d(path2);
        d.set(QStringLiteral("flag"), false);
        d.set(QStringLiteral("port"), qint64(65535));
        d.set(QStringLiteral("list"), QVariantList{QStringLiteral("x"), qint64(1), true});
        // Written before the scope ends and checked, so the probe below is not started on a file
        // that failed to be written.
        ASSERT_TRUE(d.synchronize());
    }
    const auto read = ProcessRunner::runForOutput(probe, {QStringLiteral("read"), path2}, std::chrono::seconds(30));
    ASSERT_TRUE(read.succeeded());
    // The keys come back sorted, "list" before "port", although "port" was set first. Inside the
    // list the number 1 and the truth value stay apart as integer:1 and bool:true.
    EXPECT_EQ(QString::fromUtf8(read.output),
              QStringLiteral("flag bool:false\nlist array:[text:x,integer:1,bool:true]\nport integer:65535\n"));
}

// Many keys of every kind, changed and removed between writes, read back the same: in a
// new domain on the same file, and by the parsing library itself, key by key.
TEST_F(UserDefaultsTest, ManyKeysReadBackTheSameAfterChangesBetweenWrites) {
    const QString path = home().path() + QStringLiteral("/many/defaults.plist");
    QVariantMap expected;
    // Gives 1500 data values of 1 to 90 bytes, 150 texts, 60 flags and 50 lists, 1760 keys in all.
    // The steps overlap: i = 0 makes one of each kind, while i = 25 makes a data value and a false
    // flag.
    for (int i = 0; i < 1500; ++i) {
        const QString n = QString::number(i);
        expected.insert(QStringLiteral("config.") + n, QByteArray(1 + i % 90, char('a' + i % 26)));
        if (i % 10 == 0) expected.insert(QStringLiteral("text.") + n, QStringLiteral("t\u00e9xt ") + n);
        if (i % 25 == 0) expected.insert(QStringLiteral("flag.") + n, i % 2 == 0);
        if (i % 30 == 0) expected.insert(QStringLiteral("list.") + n, QVariantList{n, qint64(i)});
    }
    // Compares the file with `expected` as it stands at the time of the call, since both are
    // captured by reference; a change to the store must therefore be made to `expected` too before
    // the next call. A failed ASSERT in here leaves just the lambda, and the test goes on.
    const auto expectOnDisk = [&](const char* after) {
        SCOPED_TRACE(after);
        UserDefaults reread(path);
        EXPECT_EQ(reread.snapshot(), expected);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) EXPECT_EQ(reread.object(it.key()), *it);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        plist_t root = nullptr;
        plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
        ASSERT_TRUE(root);
        EXPECT_EQ(plist_dict_get_size(root), static_cast<uint32_t>(expected.size()));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Data values are compared byte by byte through the library. The other kinds are
            // covered here by the key count above and by the reread before it.
            if (it->typeId() != QMetaType::QByteArray) continue;
            const plist_t item = plist_dict_get_item(root, it.key().toUtf8().constData());
            char* bytes = nullptr;
            uint64_t length = 0;
            if (item) plist_get_data_val(item, &bytes, &length);
            // If the key is missing, `bytes` stays null and `length` 0, which makes an empty
            // array. That cannot pass for a match, because the data values expected here hold at
            // least one byte.
            EXPECT_EQ(QByteArray(bytes, static_cast<qsizetype>(length)), it->toByteArray()) << it.key().toStdString();
            // plist_get_data_val() hands out a copy that the caller frees; plist_free() below
            // releases the tree but not this copy.
            std::free(bytes);
        }
        plist_free(root);
    };
    {
        UserDefaults d(path);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) d.set(it.key(), *it);
        ASSERT_TRUE(d.synchronize());
    }
    expectOnDisk("the first write");
    {
        UserDefaults d(path);
        // Takes out 500 keys (0, 3, 6 and so on) and writes, before the second round changes
        // others.
        for (int i = 0; i < 1500; i += 3) {
            const QString key = QStringLiteral("config.") + QString::number(i);
            d.remove(key);
            expected.remove(key);
        }
        ASSERT_TRUE(d.synchronize());
        // Sets 300 keys (1, 6, 11 and so on). A third of them, such as config.6, were removed and
        // written as gone just above, so this also covers a key that comes back; the rest
        // overwrite a value already in the file.
        for (int i = 1; i < 1500; i += 5) {
            const QString key = QStringLiteral("config.") + QString::number(i);
            d.set(key, QByteArray("changed"));
            expected.insert(key, QByteArray("changed"));
        }
        d.appendToArray(QStringLiteral("list.0"), QStringLiteral("more"));
        expected.insert(QStringLiteral("list.0"), QVariantList{QStringLiteral("0"), qint64(0), QStringLiteral("more")});
        ASSERT_TRUE(d.synchronize());
    }
    expectOnDisk("removals and changes in two writes");
}

// The store is kept in parts and written part by part: the file is nonetheless the text the
// parsing library writes for one dictionary of every value, keys in their order as texts
// (UTF-16 units: the emoji's surrogates sort before U+FF61, unlike in UTF-8).
TEST_F(UserDefaultsTest, TheFileIsTheLibrarysTextOfTheWholeStore) {
    const QString path = home().path() + QStringLiteral("/whole/defaults.plist");
    QVariantMap expected;
    // Chosen to strain the text form: data of 40 to 839 bytes running through all byte values,
    // texts with characters that XML has to escape, and integers from -400 to 399. The two odd key
    // prefixes are there for the sort order.
    for (int i = 0; i < 800; ++i) {
        const QString n = QString::number(i);
        expected.insert(QStringLiteral("config.") + n, QByteArray(40 + i, char(i)));
        expected.insert(QStringLiteral("\U0001F600") + n, QStringLiteral("<&> ") + n);
        expected.insert(QStringLiteral("\uFF61") + n, qint64(i) - 400);
    }
    expected.insert(QStringLiteral("list"),
                    QVariantList{QStringLiteral("a"), 2.5, QVariantMap{{QStringLiteral("k"), true}}});
    expected.insert(QStringLiteral("empty"), QVariantMap());
    {
        UserDefaults d(path);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) d.set(it.key(), *it);
        ASSERT_TRUE(d.synchronize());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Both sides are bytes, so indentation, line breaks in the data and the header count as well,
    // not just the values. An empty answer means that no difference was found.
    ASSERT_EQ(testsupport::firstDifference(written, testsupport::libraryXml(expected)), "");

    UserDefaults empty(home().path() + QStringLiteral("/whole/empty.plist"));
    // Leaves a store that has been changed and yet holds nothing; its file must be the library's
    // text of an empty dictionary.
    empty.set(QStringLiteral("gone"), true);
    empty.remove(QStringLiteral("gone"));
    ASSERT_TRUE(empty.synchronize());
    QFile emptyFile(empty.path());
    ASSERT_TRUE(emptyFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(testsupport::firstDifference(emptyFile.readAll(), testsupport::libraryXml(QVariantMap())), "");
}

// Setting a value does not write it: the file is still missing right after the call and turns up
// while waitUntil() waits. The modes are checked on the folder too, because the store has to
// create it here.
TEST_F(UserDefaultsTest, FlushesOnTheMainLoopWithPrivateModes) {
    UserDefaults& d = UserDefaults::standard();
    d.setString(QStringLiteral("localSockPort"), QStringLiteral("1080"));
    EXPECT_FALSE(QFile::exists(file()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(file()); }));
    EXPECT_EQ(testsupport::fileMode(file()), 0600);
    EXPECT_EQ(testsupport::fileMode(QFileInfo(file()).absolutePath()), 0700);
    UserDefaults reread(file());
    EXPECT_EQ(reread.string(QStringLiteral("localSockPort")), QStringLiteral("1080"));
}

// Whatever makes the file unreadable, the answer is the same: the store starts empty, the old
// bytes are kept under a ".damaged-" name, one line is logged, and the store can be written again.
TEST_F(UserDefaultsTest, DamagedFileIsMovedAsideAndLogged) {
    const std::vector<std::pair<const char*, QByteArray>> damaged = {
        {"not a plist", QByteArray("this is not a property list")},
        {"truncated xml", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")},
        {"array at the top", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")},
        // Parsing this one overflowed the stack.
        {"700 KB of nested arrays", testsupport::nestedArraysPlist(100000)},
        // The parsing library reads this one and then aborts when asked for the text.
        {"CR LF line ends and a text holding a NUL",
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n<dict>\r\n"
                    "\t<key>a</key>\r\n\t<string>a") +
             '\0' + QByteArray("b</string>\r\n</dict>\r\n</plist>\r\n")},
        // The parsing library cuts these at the NUL and would read the shorter value.
        {"a key holding a NUL after the key it is cut to",
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>runMode</key>\n\t<string>pac</string>\n\t<key>run") +
             '\0' + QByteArray("Mode</key>\n\t<string>global</string>\n</dict>\n</plist>\n")},
        {"data starting with a NUL",
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>config.A</key>\n\t<data>\n\t") +
             '\0' + QByteArray("YnBsaXN0MDA=\n\t</data>\n</dict>\n</plist>\n")},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        // A home for each case, so that the search for files moved aside finds the one from this
        // case and no earlier one.
        testsupport::ScopedHome scoped;
        QDir().mkpath(QFileInfo(file()).absolutePath());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();

        // Has to exist before the store is first read, since it is the reading that logs the move.
        testsupport::LogCapture log;
        UserDefaults& d = UserDefaults::standard();
        // Nothing is salvaged, not even from a file that is sound up to the damage: the case with
        // "pac" under runMode must not yield that value.
        EXPECT_TRUE(d.snapshot().isEmpty());
        const QStringList aside = QDir(QFileInfo(file()).absolutePath()).entryList({QStringLiteral("*.damaged-*")});
        // An ASSERT, because first() below may not be called on an empty list.
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QFileInfo(file()).absolutePath() + u'/' + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        ASSERT_EQ(log.nslogLines().size(), 1);
        EXPECT_TRUE(log.nslogLines().first().contains(QStringLiteral("moved to")));

        // The move leaves the path free, so an ordinary change and write must succeed and be
        // readable by a fresh instance.
        d.setString(QStringLiteral("a"), QStringLiteral("b"));
        ASSERT_TRUE(d.synchronize());
        EXPECT_EQ(UserDefaults(file()).string(QStringLiteral("a")), QStringLiteral("b"));
    }
}

// The file's writer and reader share one bound on its size (made small here): the largest
// store written is read back whole by the next start; a change that would make the file
// larger is not written, the write fails and says so, and the last file written stays.
TEST_F(UserDefaultsTest, WritesNoStoreLargerThanItReadsBack) {
    // The bound is shared by all stores in the program, so its reset sits in a destructor: it runs
    // also when a failed ASSERT returns early, and the small bound does not reach later tests.
    struct UsualBound {
        ~UsualBound() { UserDefaults::setMaxFileSizeForTesting(0); }
    } restore;
    constexpr qint64 kBound = 64 * 1024;
    UserDefaults::setMaxFileSizeForTesting(kBound);
    const QString path = home().path() + QStringLiteral("/bound/defaults.plist");
    QVariantMap lastWritten;
    QByteArray lastBytes;
    {
        UserDefaults d(path);
        bool refused = false;
        // An entry's 1000 bytes take 1336 characters as base64, before its key and tags, so fewer
        // than 50 entries fill 64 KB; the limit of 200 just ends the loop if no write is refused.
        // Keys are padded to three digits, which makes the entries equally large.
        for (int i = 0; i < 200 && !refused; ++i) {
            d.set(QStringLiteral("config.%1").arg(i, 3, 10, QLatin1Char('0')), QByteArray(1000, char('a' + i % 26)));
            testsupport::LogCapture log;
            if (d.synchronize()) {
                // Recorded after a successful write only, so both copies describe the last store
                // that was accepted and not the one with the refused entry.
                lastWritten = d.snapshot();
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                lastBytes = f.readAll();
                continue;
            }
            refused = true;
            ASSERT_EQ(log.nslogLines().size(), 1);
            EXPECT_TRUE(log.nslogLines().first().contains(QStringLiteral("not written")))
                << log.nslogLines().first().toStdString();
        }
        ASSERT_TRUE(refused);
        // The last store written is as large as the bound lets it be, within one entry.
        EXPECT_LE(lastBytes.size(), kBound);
        // One entry takes well under 2000 bytes. A larger gap would mean that a store which still
        // fitted had been refused.
        EXPECT_GT(lastBytes.size(), kBound - 2000);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), lastBytes);
        testsupport::LogCapture quiet;  // the destructor's last try fails the same way
    }
    UserDefaults next(path);
    // The refused entry was in memory alone, so the next start sees the store as it was one entry
    // earlier, and must not take a file near the bound for a damaged one.
    EXPECT_TRUE(next.snapshot() == lastWritten);
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
}

// Four threads read one key while this thread replaces it 2000 times. A reader may get an old or a
// new value, but a missing or empty one would mean it saw the store in the middle of a change.
TEST_F(UserDefaultsTest, ReadsFromOtherThreadsWhileTheMainThreadWrites) {
    UserDefaults& d = UserDefaults::standard();
    d.setString(QStringLiteral("shared"), QStringLiteral("0"));
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    // The threads hold references to locals of this test, so they must be joined before it
    // returns. That is why no ASSERT stands between here and the join: leaving early would destroy
    // running threads and end the program.
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::optional<QString> v = d.string(QStringLiteral("shared"));
                if (!v || v->isEmpty()) ++badReads;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) d.setString(QStringLiteral("shared"), QString::number(i));
    stop = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(d.string(QStringLiteral("shared")), QStringLiteral("1999"));
}

// A value equal to the stored one must cause neither a `changed` signal nor a write, even when
// synchronize() is asked for. In the text list case `other` has the same entries in another order,
// which does count as a change.
TEST_F(UserDefaultsTest, StoringTheStoredValueAgainChangesAndWritesNothing) {
    struct Case {
        const char* what;
        QVariant value;
        QVariant other;
    };
    const std::vector<Case> cases = {
        {"text", QStringLiteral("pac"), QStringLiteral("global")},
        {"boolean", false, true},
        {"integer", 10808, 10809},
        {"data", QByteArray(4096, 'x'), QByteArray(4096, 'y')},
        {"text list", QStringList{QStringLiteral("config.A"), QStringLiteral("config.B")},
         QStringList{QStringLiteral("config.B"), QStringLiteral("config.A")}},
    };
    UserDefaults& d = UserDefaults::standard();
    int changes = 0;
    QObject::connect(&d, &UserDefaults::changed, &d, [&changes] { ++changes; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.set(QStringLiteral("key"), c.value);
        ASSERT_TRUE(d.synchronize());
        // Read after the first set and write, because those may count themselves; what follows is
        // measured from here.
        const int writes = d.writeCountForTesting();
        const int changesBefore = changes;

        d.set(QStringLiteral("key"), c.value);
        ASSERT_TRUE(d.synchronize());
        EXPECT_EQ(d.writeCountForTesting(), writes);
        EXPECT_EQ(changes, changesBefore);

        // The counterpart: a different value gives exactly one write and one signal, which shows
        // that the counters do move and that the check above was not passed by chance.
        d.set(QStringLiteral("key"), c.other);
        ASSERT_TRUE(d.synchronize());
        EXPECT_EQ(d.writeCountForTesting(), writes + 1);
        EXPECT_EQ(changes, changesBefore + 1);
    }
}

// A program holding the standard domain, driven line by line (tests/tools/defaults_probe).
class DefaultsProbe {
public:
    // The errors of the probe go to the test's own output unless the caller asks for separate
    // channels, which is needed to read them back. The start is not waited for; a probe that did
    // not start shows up as "no answer" to the first question.
    explicit DefaultsProbe(int flushDelayMs, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                           QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        process_.setProcessChannelMode(channels);
        process_.setProcessEnvironment(env);
        process_.start(testsupport::binDir() + QStringLiteral("/defaults_probe"),
                       {QStringLiteral("serve"), QString::number(flushDelayMs)});
    }
    // Reached also when a failed ASSERT leaves a test early, so that no probe outlives its test.
    ~DefaultsProbe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // Sends one command and waits (bounded) for the answer line.
    QString ask(const QString& command) {
        // A read may bring just part of a line, hence the loop until a whole one is there. A wait
        // that times out or finds the process gone gives "no answer", which matches no expected
        // reply, so the test fails instead of hanging.
        process_.write((command + u'\n').toUtf8());
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(30000)) return QStringLiteral("no answer");
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }
    // For commands whose answer is not awaited, such as quit. QProcess keeps written bytes in a
    // buffer, and with no event loop turning here they would stay there without the wait.
    void send(const QString& command) {
        process_.write((command + u'\n').toUtf8());
        process_.waitForBytesWritten(10000);
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// The background flush is held off for an hour: only the way the program ends can write.
TEST_F(UserDefaultsTest, AnEditIsOnDiskAfterQuitTheQuitSignalsOrAFlush) {
    struct Case {
        const char* what;
        std::function<void(DefaultsProbe&)> end;
    };
    const std::vector<Case> cases = {
        {"quit", [](DefaultsProbe& p) { p.send(QStringLiteral("quit")); }},
        {"SIGTERM", [](DefaultsProbe& p) { ::kill(static_cast<pid_t>(p.process().processId()), SIGTERM); }},
        {"SIGHUP", [](DefaultsProbe& p) { ::kill(static_cast<pid_t>(p.process().processId()), SIGHUP); }},
        {"flush, then kill -9",
         [](DefaultsProbe& p) {
             // kill -9 leaves the program no moment to write, so what is found afterwards must
             // come from this flush. The answer is awaited first, or the kill could overtake it.
             ASSERT_EQ(p.ask(QStringLiteral("flush")), QStringLiteral("flushed"));
             p.process().kill();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one home; a file left by the previous case holds the same values and
        // would let this one pass without a write.
        QFile::remove(file());
        DefaultsProbe probe(3600 * 1000);
        // The "ok" shows that the probe has taken the change before it is told to end, so a lost
        // edit cannot be blamed on a signal that came too early.
        ASSERT_EQ(probe.ask(QStringLiteral("set runMode global")), QStringLiteral("ok"));
        ASSERT_EQ(probe.ask(QStringLiteral("set v2rayCurrentServerName config.A")), QStringLiteral("ok"));
        c.end(probe);
        ASSERT_TRUE(probe.process().waitForFinished(30000));
        UserDefaults reread(file());
        EXPECT_EQ(reread.string(QStringLiteral("runMode")), QStringLiteral("global"));
        EXPECT_EQ(reread.string(QStringLiteral("v2rayCurrentServerName")), QStringLiteral("config.A"));
    }
}

// Killed while the store is being written again and again in the background: the file
// holds a whole store, at least as new as the last flush, and is not taken for damaged.
TEST_F(UserDefaultsTest, AKillDuringBackgroundWritesLeavesTheLastWrittenStoreWhole) {
    // A flush delay of 1 ms keeps the background writes coming while the values churn.
    DefaultsProbe probe(1);
    ASSERT_EQ(probe.ask(QStringLiteral("fill 2000")), QStringLiteral("ok"));
    ASSERT_EQ(probe.ask(QStringLiteral("set marker flushed")), QStringLiteral("ok"));
    ASSERT_EQ(probe.ask(QStringLiteral("flush")), QStringLiteral("flushed"));
    // The yardstick for the watch below: as this store has been flushed whole, a shorter file at
    // its path can only be an unfinished one.
    const qint64 flushedSize = QFileInfo(file()).size();
    ASSERT_EQ(probe.ask(QStringLiteral("churn")), QStringLiteral("churning"));
    // Killed at once when the file is ever seen shorter than the flushed store (a write in
    // place would show that), else after a while of writes.
    QElapsedTimer watching;
    watching.start();
    // Spins without a pause to look at the file as often as it can. A missing file has size 0 and
    // ends the loop as well.
    while (watching.elapsed() < 2000 && QFileInfo(file()).size() >= flushedSize) {
    }
    probe.process().kill();
    ASSERT_TRUE(probe.process().waitForFinished(30000));

    testsupport::LogCapture log;
    UserDefaults reread(file());
    EXPECT_TRUE(log.nslogLines().isEmpty()) << log.nslogLines().join(u'\n').toStdString();
    EXPECT_EQ(reread.string(QStringLiteral("marker")), QStringLiteral("flushed"));
    // The last of the 2000 filled entries, so a store cut short would lack it. Its letter is 'X',
    // as 1999 % 26 is 23.
    EXPECT_EQ(reread.data(QStringLiteral("config.1999")), QByteArray(4096, static_cast<char>('A' + 1999 % 26)));
    // The key is set by the churning alone, after the flush; finding it shows that background
    // writes did reach the file before the kill.
    EXPECT_EQ(reread.data(QStringLiteral("churn")).value_or(QByteArray()).size(), 4096);
}

}  // namespace

namespace {

// The store's path turned into a folder (what a user or a tool may do while the program
// runs) makes every write fail whoever runs the test; removing it lets them succeed again.
struct BlockedStore {
    // Removes the stored file for good, so a write that later succeeds has to bring back the whole
    // store from memory. A constructor cannot use ASSERT, hence ok(), which the test checks
    // itself.
    explicit BlockedStore(const QString& path) : path_(path) {
        QFile::remove(path_);
        ok_ = QDir().mkpath(path_);
    }
    ~BlockedStore() { unblock(); }
    // Called by a test and then again by the destructor, when the store may stand at the path as a
    // file once more. removeRecursively() acts on an existing folder only, so that file stays.
    void unblock() { QDir(path_).removeRecursively(); }
    bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false;
};

// Two things are counted apart: the log gets a line for each failed try, whereas saveFailed is
// emitted once for the whole run of failures. A write that succeeds ends the run, and the next
// failure is announced anew.
TEST_F(UserDefaultsTest, AFailedBackgroundWriteIsSaidOnceAndTriedAgainWithoutAFurtherChange) {
    UserDefaults& d = UserDefaults::standard();
    d.setFlushDelayForTesting(std::chrono::milliseconds(1));
    d.setRetryDelayForTesting(std::chrono::milliseconds(20));
    QStringList said;
    QObject::connect(&d, &UserDefaults::saveFailed, &d, [&said](const QString& message) { said << message; });
    d.setString(QStringLiteral("runMode"), QStringLiteral("pac"));
    ASSERT_TRUE(d.synchronize());

    BlockedStore blocked(file());
    ASSERT_TRUE(blocked.ok());
    testsupport::LogCapture log;
    d.setString(QStringLiteral("runMode"), QStringLiteral("global"));
    // Several failed tries (the retry doubles its wait), said once.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return log.nslogLines().filter(QStringLiteral("could not write")).size() >= 3; }));
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.first().contains(file())) << said.first().toStdString();

    // Nothing changes after the folder goes: a retry writes what the failed writes held.
    blocked.unblock();
    // A new UserDefaults on each poll, since an instance that has already loaded the file would
    // not show what was written later.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return UserDefaults(file()).string(QStringLiteral("runMode")) == QStringLiteral("global"); },
        std::chrono::seconds(30)));

    // A later failure is said again.
    BlockedStore again(file());
    ASSERT_TRUE(again.ok());
    d.setString(QStringLiteral("runMode"), QStringLiteral("manual"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return said.size() == 2; }));
}

// Held writes wait for the last of two holds to be given back, then every change goes in one
// write; a synchronize() meanwhile writes at once.
TEST_F(UserDefaultsTest, HeldWritesWaitForTheLastReleaseAndThenGoInOne) {
    UserDefaults& d = UserDefaults::standard();
    d.setFlushDelayForTesting(std::chrono::milliseconds(1));
    d.setString(QStringLiteral("a"), QStringLiteral("1"));
    ASSERT_TRUE(d.synchronize());
    const int before = d.writeCountForTesting();
    // Turns of the event loop, each longer than the flush delay.
    const auto turnTheLoop = [] {
        // 50 ms against a flush delay of 1 ms: a write that was not held back would have ample
        // time to happen.
        QElapsedTimer turned;
        turned.start();
        while (turned.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };

    // Holds are counted, not switched on and off: after two of them the first release must change
    // nothing, and a caller has to give back as many as it took.
    d.holdBackgroundWrites();
    d.holdBackgroundWrites();
    d.setString(QStringLiteral("a"), QStringLiteral("2"));
    turnTheLoop();
    d.setString(QStringLiteral("b"), QStringLiteral("3"));
    d.releaseBackgroundWrites();
    turnTheLoop();
    EXPECT_EQ(d.writeCountForTesting(), before);
    EXPECT_EQ(UserDefaults(file()).string(QStringLiteral("a")), QStringLiteral("1"));

    d.releaseBackgroundWrites();
    ASSERT_TRUE(testsupport::waitUntil([&] { return d.writeCountForTesting() > before; }));
    // The first write has been seen by now; the loop turns on so that a second one would show, as
    // both changes belong in the same write.
    turnTheLoop();
    EXPECT_EQ(d.writeCountForTesting(), before + 1);
    const UserDefaults onDisk(file());
    EXPECT_EQ(onDisk.string(QStringLiteral("a")), QStringLiteral("2"));
    EXPECT_EQ(onDisk.string(QStringLiteral("b")), QStringLiteral("3"));

    // A hold concerns the background flush alone. An explicit synchronize() writes in spite of it,
    // and the hold is then given back to keep the two calls paired.
    d.holdBackgroundWrites();
    d.setString(QStringLiteral("a"), QStringLiteral("4"));
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(file()).string(QStringLiteral("a")), QStringLiteral("4"));
    d.releaseBackgroundWrites();
}

// The quit's synchronize() writes what a failed background write held, though nothing
// changed since (the retry is held off for an hour here, so only the quit can write).
TEST_F(UserDefaultsTest, TheQuitWritesWhatAFailedWriteHeld) {
    struct Case {
        const char* what;
        bool background;  // the failed write was the background flush, not a synchronize()
    };
    for (const Case& c : {Case{"background flush", true}, Case{"synchronize", false}}) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedHome scoped;
        UserDefaults& d = UserDefaults::standard();
        // Leaves one possible source for the failed write in each case: 1 ms lets the background
        // flush try it, an hour keeps the flush away so that the synchronize() below does.
        d.setFlushDelayForTesting(c.background ? std::chrono::milliseconds(1) : std::chrono::hours(1));
        d.setRetryDelayForTesting(std::chrono::hours(1));
        d.setString(QStringLiteral("a"), QStringLiteral("1"));
        ASSERT_TRUE(d.synchronize());

        BlockedStore blocked(file());
        ASSERT_TRUE(blocked.ok());
        testsupport::LogCapture log;
        d.setString(QStringLiteral("a"), QStringLiteral("2"));
        if (c.background) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !log.nslogLines().isEmpty(); }));
        } else {
            EXPECT_FALSE(d.synchronize());
        }
        EXPECT_TRUE(log.nslogLines().filter(QStringLiteral("could not write")).size() >= 1);

        blocked.unblock();
        // The value has not changed since the failed try, so synchronize() must go by what is
        // still unwritten and not by new changes; otherwise "2" would be lost.
        EXPECT_TRUE(d.synchronize());
        EXPECT_EQ(UserDefaults(file()).string(QStringLiteral("a")), QStringLiteral("2"));
        // Drops the standard domain with its altered delays while this case's home still stands,
        // as `scoped` ends only after this line.
        UserDefaults::resetStandardForTesting();
    }
}

// A store the user may not open (its permissions) is not damaged: it stays where it is,
// unchanged, and nothing is written over it, whatever the run changes; the user is told.
TEST_F(UserDefaultsTest, AStoreThatMayNotBeOpenedIsLeftInPlaceAndNotOverwritten) {
    {
        UserDefaults d(file());
        d.setString(QStringLiteral("runMode"), QStringLiteral("global"));
        d.setStringArray(QStringLiteral("v2rayServerList"), {QStringLiteral("config.A")});
        ASSERT_TRUE(d.synchronize());
    }
    QFile stored(file());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The library is loaded into the probe alone, so this process can still open the file to
    // compare it. Taking away the file's permissions would not do when the test runs as root, whom
    // they do not stop.
    env.insert(QStringLiteral("LD_PRELOAD"), testsupport::binDir() + QStringLiteral("/deny_open.so"));
    env.insert(QStringLiteral("QUORRIN_TEST_DENY_OPEN"), file());
    // A sanitized program accepts a library loaded before its runtime.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Options already set are kept and the new one is added after a colon: "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    // The short delay has background flushes try to write too, besides the explicit one. The
    // channels are separate because the error text is read below.
    DefaultsProbe probe(1, env, QProcess::SeparateChannels);
    // The change is accepted in memory although the file cannot be read; it is the flush that
    // reports "failed".
    ASSERT_EQ(probe.ask(QStringLiteral("set runMode pac")), QStringLiteral("ok"));
    EXPECT_EQ(probe.ask(QStringLiteral("flush")), QStringLiteral("failed"));
    probe.send(QStringLiteral("quit"));
    ASSERT_TRUE(probe.process().waitForFinished(30000));
    const QString errors = QString::fromUtf8(probe.process().readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("cannot be read (Permission denied)"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("moved to"))) << errors.toStdString();

    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), before);
    EXPECT_TRUE(QDir(QFileInfo(file()).absolutePath()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
    // Still the value from before the probe ran, not its "pac".
    EXPECT_EQ(UserDefaults(file()).string(QStringLiteral("runMode")), QStringLiteral("global"));
}

}  // namespace
