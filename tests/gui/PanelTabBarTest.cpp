// The foot bar of the main, account, shop, download and settings screens is one bar: the same
// titles, places, text size and colours on each, the screen's own tab told apart the same way.
#include "support/PanelBackendFixture.h"

#include "Quorrin/panel/PannelWindowController.h"

#include <QImage>
#include <QPushButton>
#include <QTest>

#include <map>

namespace {

const char* const kTabs[] = {"btnConnect", "btnAccount", "btnShop", "btnDownload", "btnSetting"};
const char* const kTitles[] = {"连接", "账户", "商店", "下载", "设置"};

struct Screen {
    const char* own;
    void (PannelWindowController::*show)();
};

const Screen kScreens[] = {
    {"btnConnect", &PannelWindowController::showMain},    {"btnAccount", &PannelWindowController::showAccount},
    {"btnShop", &PannelWindowController::showShop},       {"btnDownload", &PannelWindowController::showDownload},
    {"btnSetting", &PannelWindowController::showSetting},
};

// Pixels of a tab's image near `colour`.
int pixelsNear(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                40)
                ++n;
        }
    }
    return n;
}

// The fake backend's account signs in, so the screens show its data.
class PanelTabBar : public testsupport::PanelBackendFixture {};

TEST_F(PanelTabBar, EveryScreenWithATabBarShowsTheSameBar) {
    panel().show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel().currentScreen() == panel().mainView(); }));

    const QColor band(0x16, 0x1c, 0x28);
    const QColor gold(0xf5, 0xb8, 0x00);
    // The image of each tab where it is not the screen's own, from the first screen showing it so.
    std::map<std::string, QImage> otherLook;
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.own);
        (panel().*screen.show)();
        QWidget* shown = panel().currentScreen();
        ASSERT_NE(shown, nullptr);
        testsupport::PanelFixture::saveScreenshot(&panel(), QStringLiteral("tab-bar-") + QLatin1String(screen.own));
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(kTabs[i]);
            const QList<QPushButton*> found = shown->findChildren<QPushButton*>(QLatin1String(kTabs[i]));
            ASSERT_EQ(found.size(), 1);
            QPushButton* tab = found[0];
            ASSERT_TRUE(tab->isVisible());
            EXPECT_EQ(tab->text(), QString::fromUtf8(kTitles[i]));
            EXPECT_EQ(tab->geometry(), QRect(80 * i, 590, 80, 50));
            const QImage look = tab->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The band's colour in the tab's corner, on every screen.
            EXPECT_EQ(look.pixelColor(2, 2), band);
            const bool own = QLatin1String(screen.own) == QLatin1String(kTabs[i]);
            if (own) {
                // Gold title, no white one.
                EXPECT_GT(pixelsNear(look, gold), 10);
                EXPECT_EQ(pixelsNear(look, Qt::white), 0);
                continue;
            }
            EXPECT_EQ(pixelsNear(look, gold), 0);
            EXPECT_GT(pixelsNear(look, Qt::white), 10);
            // Text size, font and colour: the same pixels wherever the tab is not the own one.
            const auto [seen, first] = otherLook.emplace(kTabs[i], look);
            if (!first) {
                EXPECT_TRUE(seen->second == look);
            }
        }
    }
}

// A tab leads to its screen; the own tab leads nowhere.
TEST_F(PanelTabBar, TabsLeadToTheirScreens) {
    panel().show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel().currentScreen() == panel().mainView(); }));
    for (const Screen& from : kScreens) {
        for (const Screen& to : kScreens) {
            SCOPED_TRACE(std::string(from.own) + " -> " + to.own);
            (panel().*from.show)();
            QWidget* start = panel().currentScreen();
            QTest::mouseClick(start->findChild<QPushButton*>(QLatin1String(to.own)), Qt::LeftButton);
            if (QLatin1String(from.own) == QLatin1String(to.own)) {
                EXPECT_EQ(panel().currentScreen(), start);
                continue;
            }
            QWidget* reached = panel().currentScreen();
            EXPECT_NE(reached, start);
            (panel().*to.show)();
            EXPECT_EQ(panel().currentScreen(), reached);
        }
    }
}

}  // namespace
