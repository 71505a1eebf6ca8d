// Shows an image in a real window and reads the screens as the menu's QR scan does.
//   screen_qr_probe <image file>
// Prints "found<TAB>" and what Scanner::scanScreensForLink gave once it gives something
// (exit 0), or "found<TAB>" alone when ten seconds pass without it (exit 1). Meant for an
// X server (QT_QPA_PLATFORM=xcb); exit 2 when the window cannot be shown.
#include "Quorrin/profiles/Scanner.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>

namespace {

class ImageWindow final : public QRasterWindow {
public:
    explicit ImageWindow(QImage image) : image_(std::move(image)) {
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        resize(image_.size() + QSize(80, 80));
        setPosition(60, 60);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), Qt::white);
        painter.drawImage(QPoint(40, 40), image_);
    }

private:
    QImage image_;
};

void finish(const QString& found, int status) {
    std::printf("found\t%s\n", found.toUtf8().constData());
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) return 2;
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) return 2;

    ImageWindow window(image);
    window.show();

    // The window appears some time after show(); look until it is read or time is up.
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString found = window.isExposed() ? Scanner::scanScreensForLink() : QString();
        if (!found.isEmpty()) {
            poll.stop();
            finish(found, 0);
        } else if (clock.elapsed() > 10'000) {
            poll.stop();
            finish(QString(), 1);
        }
    });
    poll.start(200);
    return app.exec();
}
