/*
 * Checks who closes a descriptor and when: a move passes it on and leaves the source empty,
 * release() gives it up still open, and close() or the end of the last owner's scope closes it.
 * The second test counts this process's descriptors around calls that open some.
 */
#include "platform/AtomicFile.h"
#include "platform/ProcessRunner.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A bare count, so it is useful only against another count from the same process. QDir::System
// brings in descriptors that lead to pipes, which QDir::Files alone leaves out.
int openDescriptors() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

TEST(UniqueFd, ExactlyOneOwnerClosesTheDescriptor) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        UniqueFd first(fd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), fd);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // From here the number has no owner and stays open until `closing` takes it over.
    const int released = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(isOpen(released));
    UniqueFd closing(released);
    EXPECT_TRUE(closing.close());
    EXPECT_FALSE(isOpen(released));
    EXPECT_TRUE(closing.close());  // nothing held any more
}

// The runner and the atomic writer open pipes and files on every call; none may stay open,
// whether the call succeeds or fails.
TEST(UniqueFd, RunnerAndWriterLeaveNoDescriptorOpen) {
    QTemporaryDir folder;
    // Taken before the first call: one descriptor lost per round would leave the final count 3
    // higher.
    const int before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(ProcessRunner::runForOutput(QStringLiteral("/bin/echo"), {QStringLiteral("hi")}).started);
        EXPECT_FALSE(ProcessRunner::runForOutput(QStringLiteral("/nonexistent/program"), {}).started);
        EXPECT_TRUE(ProcessRunner::runAndWait(QStringLiteral("/bin/true"), {}).started);
        EXPECT_TRUE(writeFileAtomically(folder.filePath(QStringLiteral("f")), "data", 0600));
        EXPECT_FALSE(writeFileAtomically(folder.filePath(QStringLiteral("missing/f")), "data", 0600));
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
