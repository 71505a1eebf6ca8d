/*
 * Checks that the share window shows the current profile's link both as text and as a QR code that
 * reads back to the same link. Tests store profiles, call generateQrcode() and decode the pixels
 * on the label, then compare them with a link built separately through ShareUri. The last test
 * feeds texts straight to the image generator and to a window of its own, including texts that
 * give no code. Each test starts without profiles, and TearDown deletes leftover share windows and
 * clears the profile hooks.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/editor/QrcodeWindowController.h"
#include "Quorrin/profiles/QrDecoder.h"
#include "Quorrin/profiles/ShareUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/qr/QrImage.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

namespace {

class QrcodeWindowTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        V2rayServer::reloadProfiles();
        V2rayServer::removeAllProfiles();
    }
    void TearDown() override {
        // shareWindows() returns a separate list, so deleting the windows does not disturb the
        // walk over Qt's own widgets.
        for (QWidget* w : shareWindows()) delete w;
        V2rayServer::setConfigTableReloadHook({});
        V2rayServer::setServerMenuRebuildHook({});
        IsolatedTest::TearDown();
    }

    static QList<QrcodeWindowController*> shareWindows() {
        QList<QrcodeWindowController*> found;
        // Qt lists hidden top-level widgets too, so an empty result means that no share window
        // exists, not merely that none is showing.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* qr = qobject_cast<QrcodeWindowController*>(w)) found << qr;
        }
        return found;
    }
    static QStringList shownCodes(QrcodeWindowController* window) {
        const QPixmap pixmap = window->findChild<QLabel*>(QStringLiteral("shareQrcode"))->pixmap();
        return QrDecoder::decode(pixmap.toImage());
    }
    static QString shownLink(QrcodeWindowController* window) {
        return window->findChild<QLineEdit*>(QStringLiteral("shareUri"))->text();
    }

    // A stored valid profile; returns its name.
    static QString store(const QString& remark, const std::function<void(V2rayConfig&)>& fill) {
        V2rayConfig config;
        fill(config);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(config.validateServerFields()) << config.error.toStdString();
        V2rayServer::addProfile(remark, config.makeConfigText(), true, QString(), QString());
        return V2rayServer::profiles().back()->name;
    }
    static QString linkOf(const QString& name) {
        ShareUri share;
        // The name has to belong to a stored profile, as the loaded item is dereferenced
        // unchecked.
        share.buildLink(*V2rayItem::loadByName(name));
        EXPECT_EQ(share.error, QString());
        return share.uri;
    }

    // As a member it is created before SetUp runs, so lines logged at any point of the test body
    // are captured.
    testsupport::LogCapture log_;
};

void vmess(V2rayConfig& c, const std::string& path) {
    c.serverVmess.address = "vm.example.org";
    c.serverVmess.users.front().id = "27848739-7E62-4138-9FD3-98ED2FF0B783";
    c.streamNetwork = QStringLiteral("ws");
    c.streamWs.path = path;
    c.streamWs.headers.host = "cdn.example.org";
}

TEST_F(QrcodeWindowTest, OpeningTwiceLeavesOneWindowWithTheCurrentProfilesCode) {
    const QString first = store(QStringLiteral("Tokyo"), [](V2rayConfig& c) { vmess(c, "/ws"); });
    const QString second = store(QStringLiteral("家 Home"), [](V2rayConfig& c) {
        c.serverProtocol = QStringLiteral("shadowsocks");
        c.serverShadowsocks.address = "198.51.100.7";
        c.serverShadowsocks.port = 8388;
        c.serverShadowsocks.password = "password-123";
        c.serverShadowsocks.method = "aes-256-gcm";
    });
    UserDefaults::standard().setString(QStringLiteral("v2rayCurrentServerName"), first);
    QrcodeWindowController::generateQrcode();
    UserDefaults::standard().setString(QStringLiteral("v2rayCurrentServerName"), second);
    QrcodeWindowController::generateQrcode();

    // Polled for up to five seconds, so the first window may still exist for a moment after the
    // second call returns.
    ASSERT_TRUE(testsupport::waitUntil([] { return shareWindows().size() == 1; }, std::chrono::seconds(5)));
    QrcodeWindowController* window = shareWindows().front();
    EXPECT_EQ(window, QrcodeWindowController::shareQrcodeWindow().data());
    EXPECT_TRUE(window->isVisible());
    const QString link = linkOf(second);
    // The first profile is vmess and the second shadowsocks, so the scheme shows that the link
    // follows the profile selected last.
    EXPECT_TRUE(link.startsWith(QStringLiteral("ss://")));
    EXPECT_EQ(shownLink(window), link);
    // The remark holds characters outside Latin-1: the code carries UTF-8 and reads back exactly.
    EXPECT_EQ(shownCodes(window), QStringList({link}));
    const QPixmap pixmap = window->findChild<QLabel*>(QStringLiteral("shareQrcode"))->pixmap();
    EXPECT_EQ(pixmap.size(), QSize(256, 256));
    const QString folder = testsupport::binDir() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().toImage().save(folder + QStringLiteral("/share-qr-window.png")));
}

TEST_F(QrcodeWindowTest, ALongLinkStillGivesAReadable256PixelCode) {
    // The path comes to 421 characters, the slash and 420 letters; the length check below keeps
    // this a long-link case if the link format changes.
    const QString name = store(QStringLiteral("Long"), [](V2rayConfig& c) { vmess(c, "/" + std::string(420, 'p')); });
    QrcodeWindowController::generateQrcode();
    ASSERT_EQ(shareWindows().size(), 1);
    const QString link = linkOf(name);
    EXPECT_GT(link.size(), 600);
    EXPECT_EQ(shownCodes(shareWindows().front()), QStringList({link}));
    EXPECT_EQ(shareWindows().front()->findChild<QLabel*>(QStringLiteral("shareQrcode"))->pixmap().size(), QSize(256, 256));
}

TEST_F(QrcodeWindowTest, NoProfileOrNoLinkOpensNothing) {
    QrcodeWindowController::generateQrcode();
    EXPECT_TRUE(shareWindows().isEmpty());
    EXPECT_TRUE(log_.nslogLines().contains(QStringLiteral("v2ray config not found")));

    // A socks profile has no share link.
    store(QStringLiteral("socks"), [](V2rayConfig& c) {
        c.serverProtocol = QStringLiteral("socks");
        c.serverSocks5.servers.front().address = "192.0.2.5";
        c.serverSocks5.servers.front().port = 1080;
    });
    QrcodeWindowController::generateQrcode();
    EXPECT_TRUE(shareWindows().isEmpty());
}

TEST_F(QrcodeWindowTest, TheGeneratorPicksLatin1OrUtf8AndGivesNothingForTooMuch) {
    struct Case {
        const char* what;
        QString text;
    };
    // The é still fits Latin-1, which ends at U+00FF, while 東京 lies beyond it; each text has to
    // decode to exactly what went in.
    for (const Case& c : std::vector<Case>{{"ASCII", QStringLiteral("ss://abc@1.2.3.4:8388#x")},
                                           {"Latin-1", QStringLiteral("ss://abc@1.2.3.4:8388#Café")},
                                           {"beyond Latin-1", QStringLiteral("ss://abc@1.2.3.4:8388#東京")}}) {
        SCOPED_TRACE(c.what);
        const QImage image = QrImage::make(c.text, 256);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(256, 256));
        EXPECT_EQ(QrDecoder::decode(image), QStringList({c.text}));
    }
    // A lowercase x needs byte mode, where the largest QR code holds 2953 bytes, so 4000 of them
    // cannot fit and the image is null.
    EXPECT_TRUE(QrImage::make(QString(4000, u'x'), 256).isNull());
    EXPECT_TRUE(QrImage::make(QString(), 256).isNull());

    // This window lives on the stack and is gone when the test body ends, before TearDown deletes
    // the share windows it finds.
    QrcodeWindowController window;
    window.show();
    window.showShareUri(QStringLiteral("ss://abc@1.2.3.4:8388#x"));
    EXPECT_FALSE(window.findChild<QLabel*>(QStringLiteral("shareQrcode"))->pixmap().isNull());
    // A valid code is on show by now, so the null pixmap proves that the old code is cleared,
    // while the text field still gives the whole link.
    window.showShareUri(QString(4000, u'x'));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("shareQrcode"))->pixmap().isNull());
    EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("shareUri"))->text(), QString(4000, u'x'));
}

}  // namespace
