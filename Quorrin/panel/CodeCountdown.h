#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;

// The verification-code button and its countdown, shared by the registration and password
// reset screens. Ready: the button shows and no timer runs. Counting: the label stands in
// the button's place with "(59s)重新发送", counting down once a second; one second after
// it shows 0 the button is back.
class CodeCountdown : public QObject {
    Q_OBJECT

public:
    CodeCountdown(QPushButton* button, QLabel* label, QObject* parent);

    static constexpr int kStartSeconds = 59;
    inline static const QString strVerify = QStringLiteral("重新发送");

    // Ready to counting, from 59.
    void start();
    // Back to ready at once: timer stopped, count at 59. The button and label are left to
    // the caller, which shows the button as part of its form reset.
    void reset();

    int timeNum() const { return timeNum_; }
    QTimer* timeSecond() { return &timeSecond_; }

public slots:
    // One step of the countdown; the timer's action.
    void timeEvent();

private:
    void showCount();

    QPushButton* button_;
    QLabel* label_;
    QTimer timeSecond_{this};  // a child, so it can be found by name
    int timeNum_ = kStartSeconds;
};
