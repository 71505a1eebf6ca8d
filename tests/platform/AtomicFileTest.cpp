// The atomic writer: what a killed writer left is removed by the next write of the same
// file, what a live writer is writing is not, and writers racing on one file all succeed.
#include "platform/AtomicFile.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/file.h>

#include <thread>
#include <vector>

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool makeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AtomicFile, AWriteRemovesWhatDeadWritersOfTheSameFileLeft) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("settings.plist"));
    struct Leftover {
        const char* name;
        bool removed;
    };
    const std::vector<Leftover> leftovers = {
        {".settings.plist.a1B2c3", true},  // a writer killed before it locked or after
        {".settings.plist.ZZZZZZ", true},   {".settings.plist.live00", false},  // locked below: its writer is alive
        {".settings.plist.a1B2c", false},                                       // not a name the writer makes
        {".settings.plist.a1B2c3d", false}, {".settings.plist.a1-2c3", false},
        {"settings.plist.a1B2c3", false},   {".other.plist.a1B2c3", false},  // another file's
        {".settings.plist.lock", false},
    };
    for (const Leftover& l : leftovers) ASSERT_TRUE(makeFile(folder.filePath(QString::fromLatin1(l.name)), "old"));
    // A link with a temporary's name is not followed, nor is what it points at removed.
    ASSERT_TRUE(makeFile(folder.filePath(QStringLiteral("pointed-at")), "keep"));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("pointed-at")),
                            folder.filePath(QStringLiteral(".settings.plist.link00"))));
    const UniqueFd live(::open(QFile::encodeName(folder.filePath(QStringLiteral(".settings.plist.live00"))).constData(),
                               O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(live.valid());
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    ASSERT_TRUE(writeFileAtomically(target, "new", 0600));
    EXPECT_EQ(contentOf(target), "new");
    const QStringList left = entriesOf(folder.path());
    for (const Leftover& l : leftovers) EXPECT_EQ(left.contains(QString::fromLatin1(l.name)), !l.removed) << l.name;
    EXPECT_TRUE(left.contains(QStringLiteral(".settings.plist.link00")));
    EXPECT_EQ(contentOf(folder.filePath(QStringLiteral("pointed-at"))), "keep");
    // Nothing of the write itself stays.
    EXPECT_EQ(left.size(), static_cast<qsizetype>(leftovers.size()) - 2 + 3);
}

// Content handed over in pieces: the file is the pieces in order, with the mode asked for,
// once they are all there; a write abandoned part-way leaves the old file and nothing else.
TEST(AtomicFile, ContentInPiecesReplacesTheFileOnlyWhenWhole) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("store.plist"));
    ASSERT_TRUE(makeFile(target, "old"));
    const QList<QByteArray> pieces = {"<first>", QByteArray(300 * 1024, 'm'), "", "<last>"};
    struct Case {
        const char* name;
        qsizetype abandonAfter;  // pieces handed over before the writer gives up; -1: none
    };
    const std::vector<Case> cases = {{"abandoned at once", 0}, {"abandoned half-way", 2}, {"whole", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList duringWrite;
        const bool written = writeFileAtomically(
            target,
            [&](const AtomicFilePut& put) {
                for (qsizetype i = 0; i < pieces.size(); ++i) {
                    if (i == c.abandonAfter) return false;
                    if (!put(pieces[i].constData(), pieces[i].size())) return false;
                }
                duringWrite = entriesOf(folder.path());
                return true;
            },
            0640);
        EXPECT_EQ(written, c.abandonAfter < 0);
        EXPECT_EQ(contentOf(target), c.abandonAfter < 0 ? pieces.join() : QByteArray("old"));
        EXPECT_EQ(entriesOf(folder.path()), QStringList{QStringLiteral("store.plist")});
        if (c.abandonAfter >= 0) continue;
        // The pieces went to a temporary file beside the target, not to the target.
        EXPECT_EQ(duringWrite.size(), 2) << duringWrite.join(u' ').toStdString();
        EXPECT_EQ(QFileInfo(target).permissions(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    }
}

TEST(AtomicFile, WritersRacingOnOneFileAllSucceedAndLeaveOneWholeContent) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("racing.plist"));
    constexpr int kWriters = 4;
    constexpr int kWrites = 150;
    // Each writer's content is its own letter, long enough that a mixture would show.
    std::vector<QByteArray> contents;
    for (int w = 0; w < kWriters; ++w) contents.push_back(QByteArray(64 * 1024, static_cast<char>('a' + w)));
    std::vector<int> failures(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i)
                if (!writeFileAtomically(target, contents[static_cast<std::size_t>(w)], 0600))
                    ++failures[static_cast<std::size_t>(w)];
        });
    for (std::thread& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[static_cast<std::size_t>(w)], 0) << "writer " << w;
    const QByteArray last = contentOf(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end()) << last.left(16).toStdString();
    EXPECT_EQ(entriesOf(folder.path()), QStringList{QStringLiteral("racing.plist")});
}

}  // namespace
