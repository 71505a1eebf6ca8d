#include "support/CoreAgentSupport.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "platform/UrlOpener.h"

#include <QDir>

#include <optional>

namespace {

using namespace std::chrono_literals;

// xdg-open stands in for the desktop here: a script in front of the PATH that records the URL
// it was given and then behaves as one kind of handler does.
class UrlOpenerReportTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        bin_ = home().path() + QStringLiteral("/bin");
        QDir().mkpath(bin_);
        path_ = std::make_unique<testsupport::ScopedEnv>("PATH", (bin_ + QStringLiteral(":/usr/bin:/bin")).toUtf8());
    }
    void TearDown() override {
        path_.reset();
        IsolatedTest::TearDown();
    }
    void xdgOpenDoes(const QString& behaviour) {
        testsupport::writeScript(bin_ + QStringLiteral("/xdg-open"),
                                 QStringLiteral("printf '%s' \"$1\" > '%1'\n").arg(given()) + behaviour);
    }
    QString given() const { return home().path() + QStringLiteral("/given.txt"); }

    QString bin_;
    std::unique_ptr<testsupport::ScopedEnv> path_;
};

TEST_F(UrlOpenerReportTest, TellsWhetherSomethingOpenedTheUrl) {
    struct Case {
        const char* name;
        const char* behaviour;
        bool opened;
    };
    const Case cases[] = {
        {"a handler took it", "exit 0\n", true},
        {"no handler for the type", "echo 'xdg-open: no method available' >&2\nexit 3\n", false},
        {"the file is not there", "exit 2\n", false},
        // A handler run in the foreground that keeps running is a success.
        {"the handler keeps running", "exec sleep 8\n", true},
    };
    // Blanks, "&", "#" and non-ASCII arrive as one argument, exactly as encoded.
    const QUrl url(QStringLiteral("https://example.org/a b?x=1&y=%E4%B8%AD#top"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(given());
        xdgOpenDoes(QString::fromLatin1(c.behaviour));
        std::optional<bool> answer;
        UrlOpener::openOrReport(url, [&](bool opened) { answer = opened; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }, 20s));
        EXPECT_EQ(*answer, c.opened);
        EXPECT_EQ(QString::fromUtf8(testsupport::readFile(given())), QString::fromUtf8(url.toEncoded()));
    }
}

TEST_F(UrlOpenerReportTest, WithoutXdgOpenNothingOpens) {
    path_.reset();
    path_ = std::make_unique<testsupport::ScopedEnv>("PATH", bin_.toUtf8());
    std::optional<bool> answer;
    UrlOpener::openOrReport(QUrl(QStringLiteral("https://example.org/")), [&](bool opened) { answer = opened; });
    EXPECT_EQ(answer, std::optional<bool>(false));
}

}  // namespace
