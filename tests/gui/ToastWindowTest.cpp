/*
 * Checks the toast window end to end through showToast: how long it stays, how it fades, what
 * happens when a second toast arrives, and how it is laid out and painted. The presenter and the
 * current window are shared beyond a single test, so the fixture swaps the presenter in before a
 * test and puts the old one back afterwards. The tests follow progress through the fade-out timer,
 * which becomes active once the fade-in has finished, and through the fadingOut flag and the
 * window's visibility and opacity.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/shell/ToastWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

// Creates the directory first, because QImage::save does not make missing directories; mkpath also
// succeeds when it already exists.
QString screenshotPath(const QString& name) {
    const QString dir = testsupport::binDir() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return dir + u'/' + name;
}

class ToastWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = setToastPresenter({});
        installToastWindow();
    }
    void TearDown() override {
        // A test may end with its toast still on screen and its timer running, so the window is
        // closed before the earlier presenter returns.
        if (ToastWindowController* toast = currentToastWindow()) toast->close();
        setToastPresenter(std::move(previous_));
    }
    // An active fade-out timer stands for a finished fade-in. A timer that is already running
    // satisfies this at once; otherwise it gives up after 3 s and returns false.
    static bool fadedIn(ToastWindowController* toast) {
        return waitUntil([toast] { return toast->timerToFadeOut()->isActive(); }, 3s);
    }
    ToastPresenter previous_;
};

TEST_F(ToastWindowTest, ShowsForItsDisplayTimeThenFadesOutByItself) {
    struct Case {
        std::optional<double> seconds;
        int interval;
    };
    // Seconds go in and timer milliseconds come out: 5.0 gives 5000, and no value gives the
    // default of 2000.
    for (const Case& c : {Case{std::nullopt, 2000}, Case{5.0, 5000}, Case{1.0, 1000}}) {
        SCOPED_TRACE(c.interval);
        showToast(QStringLiteral("端口冲突"), c.seconds);
        QPointer<ToastWindowController> toast = currentToastWindow();
        ASSERT_TRUE(toast);
        EXPECT_TRUE(toast->isVisible());
        // Invisible until the fade-in has run; the fade-out is only scheduled after it.
        EXPECT_LT(toast->windowOpacity(), 0.5);
        EXPECT_FALSE(toast->timerToFadeOut()->isActive());
        ASSERT_TRUE(fadedIn(toast));
        EXPECT_DOUBLE_EQ(toast->windowOpacity(), 1.0);
        EXPECT_EQ(toast->timerToFadeOut()->interval(), c.interval);
        EXPECT_TRUE(toast->timerToFadeOut()->isSingleShot());
    }
    // The fade-out, started by the timer's own slot instead of waiting for it.
    ToastWindowController* toast = currentToastWindow();
    toast->fadeOutHud();
    EXPECT_TRUE(toast->fadingOut);
    ASSERT_TRUE(waitUntil([toast] { return !toast->isVisible(); }, 3s));
    EXPECT_FALSE(toast->fadingOut);
    EXPECT_EQ(currentToastWindow(), toast);  // kept until the next toast
}

TEST_F(ToastWindowTest, ANewToastReplacesTheOldOneAtOnceAndTheOldTimersDie) {
    // The display time is short so that a surviving timer would fire within this test, while the
    // second toast's 3 s are still running.
    showToast(QStringLiteral("first"), 0.2);
    QPointer<ToastWindowController> first = currentToastWindow();
    ASSERT_TRUE(fadedIn(first));  // its fade-out is now 0.2 s away

    showToast(QStringLiteral("second"), 3.0);
    QPointer<ToastWindowController> second = currentToastWindow();
    ASSERT_NE(first, second);
    EXPECT_FALSE(first->isVisible());  // gone at once, no fade-out
    ASSERT_TRUE(waitUntil(
        [&] {
            // The old window goes through deferred deletion, so those events are delivered
            // explicitly here; the QPointer turns null once the object is destroyed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.isNull();
        },
        2s));
    ASSERT_TRUE(fadedIn(second));
    // Well past the first toast's fade-out time: nothing of it touched the second one.
    const auto deadline = std::chrono::steady_clock::now() + 600ms;
    waitUntil([&] { return std::chrono::steady_clock::now() > deadline; }, 2s);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(second->fadingOut);
    EXPECT_TRUE(second->timerToFadeOut()->isActive());
    EXPECT_DOUBLE_EQ(second->windowOpacity(), 1.0);
}

TEST_F(ToastWindowTest, AFadeInDuringTheFadeOutKeepsTheToast) {
    showToast(QStringLiteral("again"));
    ToastWindowController* toast = currentToastWindow();
    ASSERT_TRUE(fadedIn(toast));
    toast->fadeOutHud();
    // Called straight after fadeOutHud, with no wait between, so the fade-out has begun but not
    // hidden the window. The 4000 ms checked below tells the new schedule from the default 2000.
    toast->fadeInHud(4.0);
    ASSERT_TRUE(fadedIn(toast));
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->timerToFadeOut()->interval(), 4000);
}

TEST_F(ToastWindowTest, LayoutFollowsTheMessageAndIsCentredOnTheScreen) {
    showToast(QStringLiteral("short"));
    // Kept as a number, since the next showToast replaces this window.
    const int narrow = currentToastWindow()->width();
    showToast(QStringLiteral("Socks 127.0.0.1:10809 error - <b>address already in use</b>"), 5);
    ToastWindowController* toast = currentToastWindow();
    QLabel* label = toast->findChild<QLabel*>(QStringLiteral("titleTextField"));
    ASSERT_NE(label, nullptr);
    // Messages can carry outside text, so markup must appear literally: the <b> tags stay in the
    // label's text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("Socks 127.0.0.1:10809 error - <b>address already in use</b>"));
    EXPECT_EQ(toast->height(), 90);
    // The 60 is a margin of 30 on both sides, matching the label's x below; a label 200 wide gives
    // a window 260 wide.
    EXPECT_EQ(toast->width(), label->width() + 60);
    EXPECT_GT(toast->width(), narrow);
    EXPECT_EQ(label->x(), 30);
    EXPECT_EQ(label->y(), (90 - label->height()) / 2);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(toast->geometry().center().x(), area.center().x()) << toast->geometry().x();
    // One pixel of slack, because centres are whole numbers and halving can round differently for
    // the window and the screen area.
    EXPECT_NEAR(toast->geometry().center().y(), area.center().y(), 1);
    const Qt::WindowFlags flags = toast->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(toast->testAttribute(Qt::WA_ShowWithoutActivating));

    ASSERT_TRUE(fadedIn(toast));
    const QImage shot = toast->grab().toImage();
    shot.save(screenshotPath(QStringLiteral("toast.png")));
    // Dark panel inside, transparent outside the rounded corner.
    const QColor inside = shot.pixelColor(shot.width() / 2, 5);
    EXPECT_LT(inside.lightness(), 40);
    EXPECT_GT(inside.alpha(), 150);
    EXPECT_LT(shot.pixelColor(0, 0).alpha(), 60);
}

}  // namespace
