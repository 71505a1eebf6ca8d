#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// The verification code's countdown, shared by the registration and password reset flows.
// Ready: no timer runs and a code may be asked for. Counting: from 59, one step a second;
// one second after the count shows 0 it is ready again, with the count back at 59.
class CodeCountdown : public QObject {
    Q_OBJECT

public:
    explicit CodeCountdown(QObject* parent = nullptr);

    static constexpr int kStartSeconds = 59;
    inline static const QString strVerify = QStringLiteral("重新发送");

    // Ready to counting, from the count it shows (59 unless a step ran while ready).
    void start();
    // Back to ready at once: timer stopped, count at 59.
    void reset();

    bool counting() const { return counting_; }
    int timeNum() const { return timeNum_; }
    // What stands in the code button's place while counting: "(59s)重新发送".
    QString tip() const;
    QTimer* timeSecond() { return &timeSecond_; }

public slots:
    // One step of the countdown; the timer's action.
    void timeEvent();

signals:
    // The count or the state changed.
    void changed();

private:
    QTimer timeSecond_{this};  // a child, so it can be found by name
    int timeNum_ = kStartSeconds;
    bool counting_ = false;
};
