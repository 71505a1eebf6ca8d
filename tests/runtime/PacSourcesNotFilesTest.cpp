// The files the PAC file is made of, and the PAC file itself, are read only when they are
// regular files: a FIFO in place of one is not waited on, so start-up, a PAC rebuild and a
// switch never hang on it.
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/AppDelegate.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/SystemProxy.h"
#include "platform/UserDefaults.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kFedMarker = "fed-through-the-fifo";

// A FIFO at `path` and a thread that writes kFedMarker into it whenever a reader has it
// open, then closes it: a reader that opens the FIFO and reads is let through, with the
// marker, instead of waiting for ever; one that does not read it never sees the marker.
class FedFifo {
public:
    explicit FedFifo(const QString& path) {
        ::signal(SIGPIPE, SIG_IGN);
        QFile::remove(path);
        made_ = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        feeder_ = std::thread([this, name = QFile::encodeName(path)] {
            while (!stop_) {
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    if (::write(fd, kFedMarker.constData(), static_cast<size_t>(kFedMarker.size())) > 0) ++fed_;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FedFifo() {
        stop_ = true;
        feeder_.join();
    }
    bool made() const { return made_; }

private:
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> fed_{0};
    std::thread feeder_;
};

class PacSourcesNotFilesTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        testsupport::layOutResources();
    }
};

TEST_F(PacSourcesNotFilesTest, AFifoInPlaceOfOneIsNotRead) {
    struct Case {
        const char* name;
        QString path;
        std::function<void()> check;  // runs the reader, which must not take the marker
    };
    UserDefaults& defaults = UserDefaults::standard();
    const std::vector<Case> cases = {
        {"the shipped rule list, at start-up", V2rayLaunch::gfwListTextPath(),
         [&] {
             defaults.remove(keyText(SettingsKey::gfwPacFileContent));
             AppDelegate::registerDefaultSettings(QStringLiteral("4.34.0"));
             EXPECT_EQ(defaults.string(keyText(SettingsKey::gfwPacFileContent)), QString());
         }},
        {"the template, at a rebuild", V2rayLaunch::abpTemplatePath(),
         [&] {
             defaults.setString(keyText(SettingsKey::gfwPacFileContent), QString());
             EXPECT_FALSE(V2rayLaunch::GeneratePACFile(true));
             EXPECT_FALSE(testsupport::readFile(V2rayLaunch::PACFilePath()).contains(kFedMarker));
         }},
        {"the PAC file, at a switch", V2rayLaunch::PACFilePath(),
         [&] {
             // A version of the script is added only when the script was read.
             EXPECT_FALSE(V2rayLaunch::desktopPacUrl().contains(QStringLiteral("?v=")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = testsupport::readFile(c.path);
        {
            const FedFifo fifo(c.path);
            ASSERT_TRUE(fifo.made());
            c.check();
        }
        // The next case finds this file as it was.
        QFile::remove(c.path);
        if (!original.isEmpty()) testsupport::writeFile(c.path, original);
    }
}

}  // namespace
