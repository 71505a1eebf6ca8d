/*
 * Shows a message in a window whose life is a chain of fades. present discards the previous toast,
 * makes a new one, sets its message, shows it and starts the fade-in. The end of the fade-in
 * starts the single-shot timer, its timeout starts the fade-out, and the end of that hides the
 * window. The message has to be set before show(), because showEvent lays the window out from it.
 * A hidden toast still exists until the next message replaces it.
 */
#include "Quorrin/shell/ToastWindowController.h"

#include "Quorrin/runtime/ShowToast.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

ToastWindowController::ToastWindowController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::X11BypassWindowManagerHint),
      titleTextField_(new QLabel(this)) {
    setObjectName(QStringLiteral("ToastWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    titleTextField_->setObjectName(QStringLiteral("titleTextField"));
    // Messages may carry texts from outside (a port checker's answer): never markup.
    titleTextField_->setTextFormat(Qt::PlainText);
    titleTextField_->setWordWrap(false);
    QFont font = titleTextField_->font();
    font.setPixelSize(18);
    titleTextField_->setFont(font);
    QPalette palette = titleTextField_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    titleTextField_->setPalette(palette);
    timerToFadeOut_.setObjectName(QStringLiteral("timerToFadeOut"));
    timerToFadeOut_.setSingleShot(true);
    connect(&timerToFadeOut_, &QTimer::timeout, this, &ToastWindowController::fadeOutHud);
    // Invisible until the fade-in.
    setWindowOpacity(0.0);
}

void ToastWindowController::showEvent(QShowEvent* event) {
    layoutHud();
    QWidget::showEvent(event);
}

void ToastWindowController::layoutHud() {
    titleTextField_->setText(message);
    titleTextField_->adjustSize();
    const int w = titleTextField_->width();
    const int h = titleTextField_->height();
    // A label 200 px wide makes a toast of 200 + 2 * 30 = 260 px; the height stays 90 whatever the
    // text.
    const int width = w + 2 * kHudHorizontalMargin;
    // Without a primary screen the area is the toast's own size, so both centring offsets are 0.
    QRect area(0, 0, width, kHudHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    setGeometry(area.x() + (area.width() - width) / 2, area.y() + (area.height() - kHudHeight) / 2, width, kHudHeight);
    titleTextField_->setGeometry(kHudHorizontalMargin, (kHudHeight - h) / 2, w, h);
    // Without a compositor the translucent corners would show black; the shape keeps them round.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width, kHudHeight), kHudCornerRadius, kHudCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    update();
}

void ToastWindowController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), kHudCornerRadius, kHudCornerRadius);
    painter.fillPath(panel, QColor::fromRgbF(0.05f, 0.05f, 0.05f, static_cast<float>(kHudAlphaValue)));
}

void ToastWindowController::animateOpacity(double to, int duration, void (ToastWindowController::*finished)()) {
    if (animation_) animation_->stop();  // a stopped animation deletes itself
    auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
    animation->setObjectName(QStringLiteral("fadeAnimation"));
    animation->setDuration(duration);
    // Starting from the present opacity avoids a jump when a fade is interrupted: one stopped at
    // 0.4 continues from 0.4.
    animation->setStartValue(windowOpacity());
    animation->setEndValue(to);
    connect(animation, &QPropertyAnimation::finished, this, finished);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastWindowController::fadeInHud(std::optional<double> displayDuration) {
    // A countdown left from an earlier fade-in would otherwise end this display too soon.
    timerToFadeOut_.stop();
    // The given time is stored, so a later fade-in of the same toast without an argument uses it
    // again.
    if (displayDuration) kHudDisplayDuration = *displayDuration;
    fadingOut = false;
    animateOpacity(1.0, kHudFadeInDuration, &ToastWindowController::fadeInFinished);
}

// The display time counts from full opacity: the default 2.0 becomes 2000 ms, about 2.7 s on
// screen with both 350 ms fades.
void ToastWindowController::fadeInFinished() { timerToFadeOut_.start(static_cast<int>(kHudDisplayDuration * 1000.0)); }

void ToastWindowController::fadeOutHud() {
    fadingOut = true;
    animateOpacity(0.0, kHudFadeOutDuration, &ToastWindowController::fadeOutFinished);
}

void ToastWindowController::fadeOutFinished() {
    // A fade-in that came meanwhile keeps the toast on screen.
    if (fadingOut) hide();
    fadingOut = false;
}

namespace {

// The QPointer turns null by itself once the toast is deleted, so present never closes a toast
// that is already gone.
QPointer<ToastWindowController>& current() {
    static QPointer<ToastWindowController> toast;
    return toast;
}

void present(const QString& message, std::optional<double> seconds) {
    if (ToastWindowController* old = current()) {
        // Gone at once, and its timers and animations with it: they can never touch the new one.
        old->close();
        old->deleteLater();
    }
    // Made without a parent, so it is the deleteLater() of the next call that frees it.
    auto* toast = new ToastWindowController;
    current() = toast;
    toast->message = message;
    toast->show();
    toast->fadeInHud(seconds);
}

}  // namespace

void installToastWindow() { setToastPresenter(present); }

ToastWindowController* currentToastWindow() { return current(); }
