/*
 * Counts down the wait before another code may be requested, driven by a one-second timer and
 * announced through changed().
 */
#include "Quorrin/service/CodeCountdown.h"

CodeCountdown::CodeCountdown(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("codeCountdown"));
    timeSecond_.setObjectName(QStringLiteral("timeSecond"));
    timeSecond_.setInterval(1000);
    connect(&timeSecond_, &QTimer::timeout, this, &CodeCountdown::timeEvent);
}

void CodeCountdown::start() {
    // The count is not reset here: a start at 30 goes on from 30, with only the current second
    // begun anew.
    counting_ = true;
    timeSecond_.start();
    emit changed();
}

void CodeCountdown::reset() {
    timeSecond_.stop();
    timeNum_ = kStartSeconds;
    counting_ = false;
    emit changed();
}

QString CodeCountdown::tip() const { return QStringLiteral("(%1s)%2").arg(timeNum_).arg(strVerify); }

void CodeCountdown::timeEvent() {
    if (timeNum_ > 0) {
        --timeNum_;
        emit changed();
        return;
    }
    timeSecond_.stop();
    counting_ = false;
    timeNum_ = kStartSeconds;
    emit changed();
}
