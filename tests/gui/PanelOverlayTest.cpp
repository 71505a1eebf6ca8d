#include "support/PanelFixture.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/LoginViewController.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/ProgressIndicator.h"
#include "Quorrin/panel/RegisterViewController.h"
#include "Quorrin/panel/SettingViewController.h"
#include "Quorrin/panel/WaitingViewController.h"
#include "platform/NotificationHub.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <utility>

using namespace std::chrono_literals;

namespace {

using testsupport::coveredByWaiting;
using testsupport::messageBoxOnTop;
using testsupport::PanelFixture;
using testsupport::visibleMessages;

class PanelOverlays : public PanelFixture {
protected:
    LoginViewController* showLogin() {
        panel().show();
        panel().showLogin();
        return panel().loginView();
    }
};

// Counts the pixels of `color` inside `area` of `image` (exact match on the opaque colour).
int pixelsOfColour(const QImage& image, const QRect& area, const QColor& color) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) == color.rgba()) ++count;
        }
    }
    return count;
}

TEST_F(PanelOverlays, ScreenBoxesStackWhileTheSharedBoxReplacesItsText) {
    LoginViewController* login = showLogin();
    login->showMessage(QStringLiteral("第一条"));
    login->showMessage(QStringLiteral("第二条"));
    EXPECT_EQ(visibleMessages(login), (QStringList{QStringLiteral("第一条"), QStringLiteral("第二条")}));

    // OK closes only its own box.
    QTest::mouseClick(login->messageboxViewController()->btnOK(), Qt::LeftButton);
    EXPECT_EQ(visibleMessages(login), QStringList{QStringLiteral("第一条")});

    MessageBoxViewController* shared = panel().showMessageBox(QStringLiteral("端口冲突"));
    EXPECT_EQ(panel().showMessageBox(QStringLiteral("启动失败")), shared);
    EXPECT_EQ(visibleMessages(login), (QStringList{QStringLiteral("第一条"), QStringLiteral("启动失败")}));
}

TEST_F(PanelOverlays, MessageBoxIsLaidOutInThePanelsNumbers) {
    LoginViewController* login = showLogin();
    MessageBoxViewController* box = login->showMessage(QStringLiteral("请正确填写密码"));
    const QRectF bg = panel::bottomLeftFrame(box->imgBG());
    EXPECT_EQ(bg.x(), (400 - bg.width()) / 2);
    EXPECT_EQ(bg.y(), (640 - bg.height()) / 2);
    const double top = bg.y() + bg.height();
    const QRectF title = panel::bottomLeftFrame(box->lbTitle());
    EXPECT_EQ(title.y(), top - (30 - title.height()) / 2 - title.height());
    const QRectF msg = panel::bottomLeftFrame(box->msgInfo());
    EXPECT_NEAR(msg.x(), (400 - msg.width()) / 2, 0.5);  // whole pixels
    EXPECT_EQ(msg.y() + msg.height(), top - 40);
    EXPECT_EQ(panel::bottomLeftFrame(box->btnOK()).y(), bg.y() + 10);
    EXPECT_EQ(box->msgInfo()->textFormat(), Qt::PlainText);

    // A long message is wrapped into the 320 × 80 box.
    MessageBoxViewController* longBox = login->showMessage(QString(60, QChar(0x7F51)));
    EXPECT_EQ(longBox->msgInfo()->size(), QSize(320, 80));
    EXPECT_TRUE(longBox->message().contains(QLatin1Char('\n')));
}

// The widths of the shown lines, measured in the label's font; blanks that end a line are
// not drawn in any width, so they are left out.
QList<int> lineWidths(const QLabel* label) {
    QList<int> widths;
    for (QString line : label->text().split(QLatin1Char('\n'))) {
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
        widths << label->fontMetrics().horizontalAdvance(line);
    }
    return widths;
}

struct ReasonCase {
    const char* name;
    const char* shot;  // the screenshot's name
    QString message;
};

TEST_F(PanelOverlays, MessageBoxShowsTheWholeReasonWrappedByItsMeasuredWidth) {
    const ReasonCase cases[] = {
        {"short", "message-box-short", QStringLiteral("端口冲突")},
        {"long, with blanks", "message-box-long-words",
         QStringLiteral("v2ray-core does not accept connections on 127.0.0.1:10808 within the bound of its start, "
                        "so the connection was given up and the desktop's proxy settings were given back")},
        {"long Chinese", "message-box-long-chinese",
         QStringLiteral("当前网络不可用，请检查网络设置后重试；如果问题仍然存在，请联系客服并提供您的设备编号，"
                        "我们会尽快为您处理，感谢您的耐心等待")},
        {"long path without blanks", "message-box-long-path",
         QStringLiteral("/home/user/.config/quorrin/") + QString(250, QLatin1Char('s')) +
             QStringLiteral("/com.zantor.mac.Quorrin.plist")},
        {"the file is too large", "message-box-file-too-large",
         QStringLiteral("the file is too large (18403241 bytes, at most 8388608): /home/u/.config/kioslaverc")},
    };
    LoginViewController* login = showLogin();
    const QRect panelArea(0, 0, 400, 640);
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxViewController* box = login->showMessage(c.message);
        const QLabel* msg = box->msgInfo();
        ASSERT_TRUE(msg->isVisible());
        EXPECT_LE(msg->width(), 320);
        for (const int width : lineWidths(msg)) EXPECT_LE(width, msg->width()) << msg->text().toStdString();
        EXPECT_LE(msg->sizeHint().height(), msg->height()) << msg->text().toStdString();
        // Only line feeds were added: every character is shown.
        EXPECT_EQ(QString(msg->text()).remove(QLatin1Char('\n')), c.message);
        // The text lies on the box, above its button, and the box on the panel.
        const QRect bg = box->imgBG()->geometry();
        EXPECT_TRUE(panelArea.contains(bg));
        EXPECT_TRUE(bg.contains(msg->geometry()));
        EXPECT_LT(msg->geometry().bottom(), box->btnOK()->geometry().top());
        EXPECT_TRUE(bg.contains(box->btnOK()->geometry()));
        saveScreenshot(&panel(), QString::fromLatin1(c.shot));
        QTest::mouseClick(box->btnOK(), Qt::LeftButton);
    }
    // The taller box is the drawing with its middle drawn longer: its top (corners, title
    // and rule) and its bottom edge are as in a box of the drawn size, and its middle is
    // filled under the whole text.
    MessageBoxViewController* shortBox = login->showMessage(cases[0].message);
    const QImage drawn = panel().grab().toImage();
    const QRect drawnBg = shortBox->imgBG()->geometry();
    QTest::mouseClick(shortBox->btnOK(), Qt::LeftButton);
    MessageBoxViewController* longest = login->showMessage(cases[3].message);
    const QImage image = panel().grab().toImage();
    const QRect bg = longest->imgBG()->geometry();
    ASSERT_GT(bg.height(), drawnBg.height());
    const auto rowsMatch = [&](int fromTop, int count, int fromDrawnTop) {
        for (int dy = 0; dy < count; ++dy) {
            for (int x = 0; x < bg.width(); ++x) {
                if (image.pixel(bg.left() + x, fromTop + dy) != drawn.pixel(drawnBg.left() + x, fromDrawnTop + dy))
                    return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(rowsMatch(bg.top(), 36, drawnBg.top()));
    EXPECT_TRUE(rowsMatch(bg.bottom() - 9, 10, drawnBg.bottom() - 9));
    // Between the rounded corners: the edge down the side, and the fill beside the text.
    const auto columnIs = [&](int x, int fromY, int toY, const QColor& colour) {
        for (int y = fromY; y <= toY; ++y) {
            if (image.pixelColor(x, y) != colour) return false;
        }
        return true;
    };
    EXPECT_TRUE(columnIs(bg.left() + 1, bg.top() + 14, bg.bottom() - 14, QColor(0xf5, 0xb8, 0x00)));
    EXPECT_TRUE(columnIs(bg.left() + 10, bg.top() + 34, bg.bottom() - 4, QColor(0x27, 0x30, 0x4a)));
}

// A message longer than the panel can hold never pushes the OK button off the panel: the
// box shows what fits and marks the end.
TEST_F(PanelOverlays, MessageBoxForATextLongerThanThePanelStaysOnItWithItsButton) {
    LoginViewController* login = showLogin();
    const QString message = QStringLiteral("v2ray-core: failed to read config file ").repeated(60);
    MessageBoxViewController* box = login->showMessage(message);
    const QRect bg = box->imgBG()->geometry();
    const QLabel* msg = box->msgInfo();
    EXPECT_TRUE(QRect(0, 0, 400, 640).contains(bg));
    EXPECT_TRUE(bg.contains(box->btnOK()->geometry()));
    EXPECT_LT(msg->geometry().bottom(), box->btnOK()->geometry().top());
    EXPECT_LE(msg->sizeHint().height(), msg->height());
    EXPECT_TRUE(msg->text().endsWith(QChar(0x2026)));
    for (const int width : lineWidths(msg)) EXPECT_LE(width, msg->width());
    saveScreenshot(&panel(), QStringLiteral("message-box-cut"));
    QTest::mouseClick(box->btnOK(), Qt::LeftButton);
    EXPECT_TRUE(visibleMessages(login).isEmpty());
}

TEST_F(PanelOverlays, ErrorNotificationsReachAScreenOnlyWhileItIsShown) {
    const std::pair<QString, QString> cases[] = {
        {kErrorNotification_UserInfo, QStringLiteral("获取用户数据错误")},
        {kErrorNotification_ServerInfo, QStringLiteral("获取线路列表错误")},
        {kErrorNotification_ConInfo, QStringLiteral("获取配置文件错误")},
        {kErrorNotification_ShopInfo, QStringLiteral("获取商品列表错误")},
    };
    LoginViewController* login = showLogin();
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name.toStdString());
        panel().showLogin();
        login->showWaiting(QStringLiteral("正在登录"));
        NotificationHub::shared().post(name);
        EXPECT_FALSE(coveredByWaiting(login));
        ASSERT_FALSE(visibleMessages(login).isEmpty());
        EXPECT_EQ(visibleMessages(login).last(), message);
        QTest::mouseClick(login->messageboxViewController()->btnOK(), Qt::LeftButton);

        // Another screen shown: the login screen hears nothing, the shown one does.
        panel().showRegister();
        NotificationHub::shared().post(name);
        EXPECT_TRUE(visibleMessages(login).isEmpty());
        EXPECT_EQ(visibleMessages(panel().registerView()), QStringList{message});
        QTest::mouseClick(panel().registerView()->messageboxViewController()->btnOK(), Qt::LeftButton);
    }
    // The offline-device notification changes nothing on screen.
    panel().showLogin();
    NotificationHub::shared().post(kOfflineDeviceFinishNotification);
    EXPECT_TRUE(visibleMessages(login).isEmpty());
}

TEST_F(PanelOverlays, LeavingAScreenTakesItsOverlayButKeepsItsBox) {
    LoginViewController* login = showLogin();
    login->showWaiting(QStringLiteral("正在登录"));
    login->showMessage(QStringLiteral("还在这里"));
    panel().showRegister();
    panel().showLogin();
    EXPECT_FALSE(coveredByWaiting(login));
    EXPECT_EQ(visibleMessages(login), QStringList{QStringLiteral("还在这里")});
}

TEST_F(PanelOverlays, WaitingOverlayTakesEveryClickAndShowsTheIndicatorInItsColour) {
    LoginViewController* login = showLogin();
    login->showWaiting(QStringLiteral("正在登录"));
    WaitingViewController* overlay = login->loadingViewController();
    EXPECT_EQ(overlay->tipsInfo()->text(), QStringLiteral("正在登录"));

    // Whatever lies under the overlay, a click lands on its background button.
    auto* button = login->findChild<QPushButton*>(QStringLiteral("btnLogin"));
    const QPoint onButton = button->mapTo(&panel(), button->rect().center());
    EXPECT_EQ(panel().childAt(onButton), overlay->blackgroundBtn());

    ProgressIndicator* indicator = overlay->progressIndicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(panel::bottomLeftFrame(indicator), QRectF(150, 270, 100, 100));
    const QImage image = testsupport::PanelFixture::saveScreenshot(&panel(), QStringLiteral("waiting-overlay"));
    const QRect square(150, 270, 100, 100);  // 640 - 270 - 100 = 270 from the top as well
    EXPECT_GT(pixelsOfColour(image, square, QColor(255, 204, 0)), 50);
    EXPECT_EQ(pixelsOfColour(image, QRect(0, 0, 100, 100), QColor(255, 204, 0)), 0);
}

TEST_F(PanelOverlays, SharedWaitingOverlayShowsItsIndicatorEveryTime) {
    showLogin();
    panel().showWaiting();
    WaitingViewController* overlay = panel().loading();
    EXPECT_EQ(overlay->parentWidget(), panel().loginView());
    panel().hideWaiting();
    EXPECT_FALSE(coveredByWaiting(panel().loginView()));

    panel().showRegister();
    panel().showWaiting();
    EXPECT_EQ(panel().loading(), overlay);
    EXPECT_EQ(overlay->parentWidget(), panel().registerView());
    ASSERT_NE(overlay->progressIndicator(), nullptr);
    EXPECT_TRUE(overlay->progressIndicator()->isVisible());
    const QImage image = panel().grab().toImage();
    EXPECT_GT(pixelsOfColour(image, QRect(150, 270, 100, 100), QColor(255, 204, 0)), 50);
}

// Runs `action` once, at the first event of `type` that `watched` gets (before it handles it).
class OnFirstEvent : public QObject {
public:
    OnFirstEvent(QObject* watched, QEvent::Type type, std::function<void()> action)
        : type_(type), action_(std::move(action)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_ && action_) std::exchange(action_, {})();
        return false;
    }
    bool ran() const { return !action_; }

private:
    QEvent::Type type_;
    std::function<void()> action_;
};

// The panel's message box says what went wrong with the desktop's proxy (a stop whose give-back
// failed, then the log-out's loading screen; the start-up's give-back, then the loading screen's
// way to the main one): it must stay in sight over the screen shown after the change, whether it
// came just before the change or in the middle of it.
TEST_F(PanelOverlays, SharedBoxRaisedAroundAScreenChangeStaysOnTopOfTheNewScreen) {
    PannelWindowController& window = panel();
    window.show();
    // The loading screen's sign-in is not what is tested here.
    const auto quiet = [&] {
        if (LoadingViewController* loading = window.loadingView()) loading->signInTimer()->stop();
    };
    const auto showLoading = [&] {
        window.showLoading();
        quiet();
    };
    quiet();
    // Every screen of the table made once, so that its events can be watched.
    window.showSetting();
    window.showMain();
    showLoading();

    enum class Raised { before, asTheOldScreenGoes, asTheNewScreenComes };
    struct Case {
        const char* name;
        std::function<void()> from;
        std::function<void()> to;
        std::function<PanelScreen*()> target;
        Raised raised;
    };
    const auto setting = [&] { window.showSetting(); };
    const auto main = [&] { window.showMain(); };
    const auto loadingView = [&]() -> PanelScreen* { return window.loadingView(); };
    const auto mainView = [&]() -> PanelScreen* { return window.mainView(); };
    const Case cases[] = {
        {"settings to loading, raised before", setting, showLoading, loadingView, Raised::before},
        {"settings to loading, raised as settings go", setting, showLoading, loadingView, Raised::asTheOldScreenGoes},
        {"settings to loading, raised as loading comes", setting, showLoading, loadingView,
         Raised::asTheNewScreenComes},
        {"loading to main, raised before", showLoading, main, mainView, Raised::before},
        {"loading to main, raised as loading goes", showLoading, main, mainView, Raised::asTheOldScreenGoes},
        {"loading to main, raised as main comes", showLoading, main, mainView, Raised::asTheNewScreenComes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.from();
        PanelScreen* old = window.currentScreen();
        PanelScreen* next = c.target();
        ASSERT_NE(old, next);
        const QString message =
            QStringLiteral("the desktop still points at 127.0.0.1:1087 (%1)").arg(QLatin1String(c.name));
        const auto raise = [&] { window.showMessageBox(message); };
        std::unique_ptr<OnFirstEvent> watch;
        switch (c.raised) {
            case Raised::before:
                raise();
                break;
            case Raised::asTheOldScreenGoes:
                watch = std::make_unique<OnFirstEvent>(old, QEvent::Hide, raise);
                break;
            case Raised::asTheNewScreenComes:
                watch = std::make_unique<OnFirstEvent>(next, QEvent::Show, raise);
                break;
        }
        c.to();
        ASSERT_TRUE(!watch || watch->ran());
        ASSERT_EQ(window.currentScreen(), next);
        MessageBoxViewController* box = window.messagebox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(QString(box->message()).remove(QLatin1Char('\n')), message);
        EXPECT_TRUE(messageBoxOnTop(&window, box));
        if (next == window.loadingView()) {
            // Above the loading screen's own waiting overlay, which came after it.
            EXPECT_TRUE(coveredByWaiting(next));
            saveScreenshot(&window, QStringLiteral("message-box-after-screen-change"));
        }
        QTest::mouseClick(box->btnOK(), Qt::LeftButton);
        EXPECT_FALSE(box->isVisible());
    }
}

// From the tray the panel is usually closed: a message raised then brings it up, on top and
// active, with the box over its screen.
TEST_F(PanelOverlays, SharedBoxRaisedWhileThePanelIsNotUpBringsItUpWithTheBox) {
    struct Case {
        const char* name;
        const char* shot;  // the screenshot's name
        std::function<void(PannelWindowController&)> putAway;
    };
    const Case cases[] = {
        {"never shown", "message-box-brings-up-new-panel", [](PannelWindowController&) {}},
        {"closed", "message-box-brings-up-closed-panel",
         [](PannelWindowController& w) {
             w.show();
             w.close();
         }},
        {"hidden", "message-box-brings-up-hidden-panel",
         [](PannelWindowController& w) {
             w.show();
             w.hide();
         }},
        {"minimised", "message-box-brings-up-minimised-panel", [](PannelWindowController& w) { w.showMinimized(); }},
    };
    // Another window of ours is the active one, as the tray's menu leaves it.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Halcyr"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PannelWindowController window;
        PannelWindowController::setShared(&window);
        c.putAway(window);
        if (LoadingViewController* loading = window.loadingView()) loading->signInTimer()->stop();
        other.show();
        other.activateWindow();
        ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &other; }, 5s));

        MessageBoxViewController* box = window.showMessageBox(QStringLiteral("端口冲突"));
        if (LoadingViewController* loading = window.loadingView()) loading->signInTimer()->stop();
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isMinimized());
        ASSERT_NE(window.currentScreen(), nullptr);
        EXPECT_TRUE(messageBoxOnTop(&window, box));
        EXPECT_EQ(box->message(), QStringLiteral("端口冲突"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &window; }, 5s));
        saveScreenshot(&window, QString::fromLatin1(c.shot));
        PannelWindowController::setShared(nullptr);
    }
}

TEST_F(PanelOverlays, LoadingImageFramesRunFromOneToEighteenAndRound) {
    WaitingViewController overlay;
    EXPECT_FALSE(overlay.loadingTimer()->isActive());
    EXPECT_EQ(overlay.loadingIndex(), 1);
    for (int i = 0; i < 17; ++i) overlay.loadingTimeEvent();
    EXPECT_EQ(overlay.loadingIndex(), 18);
    overlay.loadingTimeEvent();
    EXPECT_EQ(overlay.loadingIndex(), 1);
    EXPECT_FALSE(overlay.loadingImg()->pixmap().isNull());
}

}  // namespace
