#include "support/PanelFixture.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/panel/LoginViewController.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/ProgressIndicator.h"
#include "Quorrin/panel/RegisterViewController.h"
#include "Quorrin/panel/WaitingViewController.h"
#include "platform/NotificationHub.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

using testsupport::coveredByWaiting;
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
