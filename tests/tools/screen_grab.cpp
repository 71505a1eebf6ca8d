// Saves a picture of the whole X screen named by DISPLAY.
//   screen_grab <png file>
// Exit 0 once saved, 2 when it cannot be. Meant for QT_QPA_PLATFORM=xcb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) return 2;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 2;
    return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1])) ? 0 : 2;
}
