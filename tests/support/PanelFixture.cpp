/*
 * Gives each panel test a clean process state, and offers helpers that look at what the panel
 * shows. SetUp removes the session bus address, resets the keychain and the shared models and pins
 * the application font; TearDown undoes this once requests are cancelled and the panel is gone.
 * The panel itself is made by the first call to panel(). The free functions after the fixture
 * inspect the live widget tree without changing it.
 */
#include "support/PanelFixture.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/backend/VersionInfo.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/WaitingViewController.h"
#include "platform/Keychain.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace testsupport {

namespace {

// The shared models outlive a test; each test starts from their defaults.
void resetModels() {
    // Assigns into the existing objects instead of replacing them, so a reference to a shared
    // model taken earlier stays valid and reads the defaults.
    UserInfo::shared() = UserInfo{};
    ServerInfo::shared() = ServerInfo{};
    ConInfo::shared() = ConInfo{};
    VersionInfo::shared() = VersionInfo{};
    ShopInfo::shared() = ShopInfo{};
    PayInfo::shared() = PayInfo{};
    PayOrder::shared() = PayOrder{};
    GiftInfo::shared() = GiftInfo{};
    NewsInfo::shared() = NewsInfo{};
}

}  // namespace

PanelFixture::PanelFixture() = default;
PanelFixture::~PanelFixture() = default;

void PanelFixture::SetUp() {
    IsolatedTest::SetUp();
    // No Secret Service: a stored password stays in memory, and nothing reaches the desktop's.
    hadBus_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    // qgetenv gives an empty array both for an unset and for an empty variable, so hadBus_ is what
    // tells TearDown whether to put it back.
    savedBus_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    Keychain::resetForTesting();
    resetModels();
    savedFont_ = QApplication::font();
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // A size in pixels, unlike one in points, does not depend on the screen's DPI.
    font.setPixelSize(13);
    QApplication::setFont(font);
}

void PanelFixture::TearDown() {
    BackendRequest::cancelAll();
    BackendRequest::setTransferTimeout(BackendRequest::kDefaultTransferTimeout);
    BackendRequest::setDeadline(BackendRequest::kDefaultDeadline);
    // Cleared before the panel is destroyed, so the shared pointer never dangles.
    PannelWindowController::setShared(nullptr);
    panel_.reset();
    QApplication::setFont(savedFont_);
    resetModels();
    Keychain::resetForTesting();
    if (hadBus_) qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus_);
    IsolatedTest::TearDown();
}

PannelWindowController& PanelFixture::panel() {
    if (!panel_) {
        panel_ = std::make_unique<PannelWindowController>();
        PannelWindowController::setShared(panel_.get());
    }
    return *panel_;
}

QImage PanelFixture::saveScreenshot(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(QUORRIN_BIN_DIR "/../screenshots");
    QDir().mkpath(folder);
    const QImage image = widget->grab().toImage();
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

QStringList visibleMessages(QWidget* screen) {
    QStringList messages;
    // QWidget::raise() moves a widget to the end of its parent's child list, so this order runs
    // from bottom to top.
    for (QObject* child : screen->children()) {
        auto* box = qobject_cast<MessageBoxViewController*>(child);
        // isHidden() asks about the box's own hide state, so a box that was shown counts even
        // while its window is not on screen.
        if (box && !box->isHidden()) messages.append(box->message());
    }
    // The panel's shared box lies over whichever screen is current, above the screen's own.
    if (auto* window = qobject_cast<PannelWindowController*>(screen->parentWidget());
        window && window->currentScreen() == screen) {
        if (MessageBoxViewController* box = window->messagebox(); box && !box->isHidden())
            messages.append(box->message());
    }
    return messages;
}

bool coveredByWaiting(QWidget* screen) {
    for (QObject* child : screen->children()) {
        auto* overlay = qobject_cast<WaitingViewController*>(child);
        if (overlay && !overlay->isHidden()) return true;
    }
    return false;
}

::testing::AssertionResult messageBoxOnTop(QWidget* window, MessageBoxViewController* box) {
    if (!window->isVisible()) return ::testing::AssertionFailure() << "the window is not on screen";
    if (!box->isVisible()) return ::testing::AssertionFailure() << "the box is not visible";
    // childAt() gives the deepest visible widget at a point, so a part counts as seen when the
    // search at its centre finds the part itself. A part of 80 by 30 pixels has its centre at (39,
    // 14); placed at (100, 200) in the window, it is looked up at (139, 214).
    for (QWidget* part : {static_cast<QWidget*>(box->msgInfo()), static_cast<QWidget*>(box->btnOK())}) {
        QWidget* found = window->childAt(part->mapTo(window, part->rect().center()));
        if (found == part) continue;
        return ::testing::AssertionFailure()
               << part->objectName().toStdString() << " is covered by "
               << (found ? found->objectName().toStdString() + " (" + found->metaObject()->className() + ")"
                         : std::string("nothing"));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
