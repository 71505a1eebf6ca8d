// Shows the tray menu and a toast on a real X server and saves a picture of the screen.
//   tray_screen_probe <png file>
// Prints "toast<TAB>x y w h" and "menu<TAB>x y w h" (screen coordinates) and exits 0 once the
// picture is saved; exit 2 when it cannot be. The runtime is replaced by one that does
// nothing, so no core, no proxy tool and no port check run. Meant for QT_QPA_PLATFORM=xcb.
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/shell/ToastWindowController.h"
#include "Quorrin/shell/TrayShell.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

class IdleServices final : public RuntimeServices {
public:
    void ensureGandryOwnership() override {}
    void writeLaunchAgentPlist() override {}
    bool verifyLocalPorts(QString*) override { return true; }
    V2rayLaunch::CoreStartResult startCore() override { return {}; }
    void stopCore() override {}
    SystemProxyResult setSystemProxy(SystemProxyMode, const QString&, const QString&) override { return {}; }
    bool generatePacFile(bool) override { return true; }
    bool pacFileReady(QString*) override { return true; }
    SystemProxyResult refreshDesktopPac() override { return {}; }
    void restartPacServer() override {}
    void openCoreLog() override {}
};

QString link(const QString& remark, int port) {
    const QString share = QStringLiteral(R"({"v":"2","ps":"%1","add":"127.0.0.1","port":"%2",)"
                                         R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"tcp",)"
                                         R"("type":"none","host":"","path":"","tls":""})")
                              .arg(remark)
                              .arg(port);
    return QStringLiteral("vmess://") + QString::fromLatin1(share.toUtf8().toBase64());
}

void printRect(const char* name, const QRect& r) {
    std::printf("%s\t%d %d %d %d\n", name, r.x(), r.y(), r.width(), r.height());
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);
    RuntimeServices::install(std::make_shared<IdleServices>());
    installToastWindow();
    // A light backdrop, so the dark panel shows against something.
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(palette);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();

    MenuController menu;
    TrayShell shell(menu);
    menu.importShareLinks(link(QStringLiteral("东京"), 10001) + QStringLiteral("\r\n") +
                          link(QStringLiteral("大阪"), 10002));
    menu.switchPacMode();
    shell.menu()->popup(QPoint(20, 20));
    // Shown for longer than the probe may wait for it.
    showToast(QStringLiteral("Http 127.0.0.1:10807 error - port in use"), 120);

    // Mapped is not painted, and a busy machine may take seconds to paint: the screen is
    // grabbed again until it shows the toast dark against the backdrop beside it and the
    // menu in its light colour (the places the test reads), or the bound has passed; the
    // last picture is saved either way, and the test judges it.
    QDeadlineTimer deadline(std::chrono::seconds(40));
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        const QImage image = screen.toImage();
        const QRect toast = currentToastWindow()->frameGeometry();
        const QRect menuFrame = shell.menu()->geometry();
        const auto lightness = [&](int x, int y) { return image.pixelColor(x, y).lightness(); };
        const bool shown = !image.isNull() && lightness(toast.x() + 12, toast.center().y()) < 60 &&
                           lightness(toast.x() - 6, toast.center().y()) > 200 &&
                           lightness(menuFrame.x() + 4, menuFrame.y() + menuFrame.height() - 4) > 150;
        if (!shown && !deadline.hasExpired()) return;
        poll.stop();
        if (screen.isNull() || !screen.save(output)) return QCoreApplication::exit(2);
        printRect("toast", toast);
        printRect("menu", menuFrame);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    poll.start();
    return QApplication::exec();
}
