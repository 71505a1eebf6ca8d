#include "Quorrin/profiles/ScreenSource.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace {

class SystemScreens final : public ScreenSource {
public:
    int screenCount() override {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
        return static_cast<int>(QGuiApplication::screens().size());
    }

    QImage capture(int index) override {
        // Asked again: screens come and go between the count and the capture.
        if (index < 0 || index >= screenCount()) return {};
        QScreen* screen = QGuiApplication::screens().at(index);
        // Window 0 is the desktop: the whole of this screen.
        return screen->grabWindow(0).toImage();
    }
};

}  // namespace

ScreenSource& ScreenSource::system() {
    static SystemScreens screens;
    return screens;
}
