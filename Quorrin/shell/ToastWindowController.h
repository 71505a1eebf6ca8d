#pragma once

#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

// A short message in a small frameless window floating above the others in the middle of
// the primary screen: a dark rounded panel that fades in, stays for its display time and
// fades out. One toast per message; showToast replaces the one on screen.
class ToastWindowController : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHudFadeInDuration = 350;   // ms
    static constexpr int kHudFadeOutDuration = 350;  // ms
    static constexpr double kHudAlphaValue = 0.75;
    static constexpr int kHudCornerRadius = 18;
    static constexpr int kHudHorizontalMargin = 30;
    static constexpr int kHudHeight = 90;

    explicit ToastWindowController(QWidget* parent = nullptr);

    // The text shown; set before the window is shown.
    QString message;
    // Seconds between the end of the fade-in and the start of the fade-out.
    double kHudDisplayDuration = 2.0;
    bool fadingOut = false;

    QLabel* titleTextField() const { return titleTextField_; }
    QTimer* timerToFadeOut() { return &timerToFadeOut_; }

    // Puts the message in, sizes the toast to it and centres it.
    void layoutHud();
    // Stops a pending fade-out, takes `displayDuration` when given, fades in, and fades out
    // by itself after the display time.
    void fadeInHud(std::optional<double> displayDuration = std::nullopt);
    void fadeOutHud();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void animateOpacity(double to, int duration, void (ToastWindowController::*finished)());
    void fadeInFinished();
    void fadeOutFinished();

    QLabel* titleTextField_;
    QTimer timerToFadeOut_;
    QPointer<QPropertyAnimation> animation_;
};

// Installs the toast window as what showToast puts on screen.
void installToastWindow();
// The toast on screen (the newest one), or null.
ToastWindowController* currentToastWindow();
