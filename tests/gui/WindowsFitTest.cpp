// The configuration window and the preferences at their default size: small enough for a
// 1366 × 768 screen, and everything in them drawn whole, for every protocol and transport.
#include "ConfigWindowFixture.h"

#include "Quorrin/editor/PreferencesWindow.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// A 1366 × 768 screen less a title bar and a desktop panel.
constexpr QSize kLargestDefaultSize(1366, 768 - 70);

// The controls of `window` that are not drawn whole: outside the window or outside the viewport
// of a scroll area that holds them, or smaller than their text needs. Scroll areas other than
// the text views show no scroll bar. Empty when everything fits.
QStringList unfitControls(QWidget* window) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        const QString name =
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            if (scroll->horizontalScrollBar()->isVisible()) out << name + QStringLiteral(": horizontal scroll bar");
            if (scroll->verticalScrollBar()->isVisible()) out << name + QStringLiteral(": vertical scroll bar");
        }
        const bool control = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w);
        if (!control) continue;
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!window->rect().contains(inWindow)) out << name + QStringLiteral(": outside the window");
        for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(up);
            if (!area) continue;
            const QRect inViewport(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
            if (!area->viewport()->rect().contains(inViewport))
                out << name + QStringLiteral(": cut by its scroll area");
        }
        const QSize needed = w->minimumSizeHint();
        if (w->width() < needed.width() || w->height() < needed.height()) {
            out << name + QStringLiteral(": %1x%2 for %3x%4")
                              .arg(w->width())
                              .arg(w->height())
                              .arg(needed.width())
                              .arg(needed.height());
        }
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty() && !label->wordWrap()) {
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                out << name + QStringLiteral(": text cut");
        }
    }
    return out;
}

void settle(QWidget* window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    window->update();
}

class ConfigWindowFit : public guitest::ConfigWindowTest {};

TEST_F(ConfigWindowFit, EveryProtocolAndTransportFitsTheDefaultSize) {
    V2rayServer::addProfile(QStringLiteral("Tokyo"), vmessJson("203.0.113.7", "b831381d-6324-4d53-ad4f-8cda48b30811"),
                            true, QString(), QString());
    ConfigWindowController& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QSize size = w.size();
    EXPECT_LE(size.width(), kLargestDefaultSize.width());
    EXPECT_LE(size.height(), kLargestDefaultSize.height());
    select(0);
    for (const QString protocol : {"vmess", "shadowsocks", "socks", "trojan"}) {
        choose("switchProtocol", protocol);
        for (const QString network : {"tcp", "kcp", "ws", "h2", "domainsocket", "quic"}) {
            SCOPED_TRACE((protocol + u' ' + network).toStdString());
            choose("switchNetwork", network);
            settle(&w);
            EXPECT_EQ(w.size(), size);
            EXPECT_EQ(unfitControls(&w), QStringList());
        }
        settle(&w);
        EXPECT_TRUE(w.grab().toImage().save(screenshotPath(QStringLiteral("config-window-fit-") + protocol)));
    }
    showTab(QStringLiteral("Json"));
    settle(&w);
    EXPECT_EQ(unfitControls(&w), QStringList());
    EXPECT_TRUE(w.grab().toImage().save(screenshotPath(QStringLiteral("config-window-fit-json"))));
}

class PreferencesFit : public testsupport::IsolatedTest {
protected:
    void TearDown() override {
        forgetPreferencePanesWindowForTesting();
        IsolatedTest::TearDown();
    }
};

TEST_F(PreferencesFit, TheAdvancedPaneFitsItsWindow) {
    QDir().mkpath(testsupport::binDir() + QStringLiteral("/../screenshots"));
    PreferencesWindow& window = preferencePanesWindow();
    ASSERT_TRUE(window.showPane("advanceTab"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(&window);
    EXPECT_LE(window.width(), kLargestDefaultSize.width());
    EXPECT_LE(window.height(), kLargestDefaultSize.height());
    EXPECT_EQ(unfitControls(&window), QStringList());
    EXPECT_TRUE(
        window.grab().toImage().save(testsupport::binDir() + QStringLiteral("/../screenshots/preferences-fit.png")));
}

}  // namespace
