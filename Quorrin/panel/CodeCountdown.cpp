/*
 * Swaps the button for the label, rewrites the label on each timer tick and swaps back at the end.
 */
#include "Quorrin/panel/CodeCountdown.h"

#include <QLabel>
#include <QPushButton>

CodeCountdown::CodeCountdown(QPushButton* button, QLabel* label, QObject* parent)
    : QObject(parent), button_(button), label_(label) {
    timeSecond_.setObjectName(QStringLiteral("timeSecond"));
    timeSecond_.setInterval(1000);
    connect(&timeSecond_, &QTimer::timeout, this, &CodeCountdown::timeEvent);
}

void CodeCountdown::start() {
    button_->hide();
    label_->show();
    showCount();
    timeSecond_.start();
}

void CodeCountdown::reset() {
    timeSecond_.stop();
    timeNum_ = kStartSeconds;
}

void CodeCountdown::timeEvent() {
    // Ticks 1 to 59 take the count from 59 to 0; tick 60 ends it.
    if (timeNum_ > 0) {
        --timeNum_;
        showCount();
        return;
    }
    timeSecond_.stop();
    button_->show();
    label_->hide();
    // start() does not set the count, so it is refilled here for the next run.
    timeNum_ = kStartSeconds;
}

void CodeCountdown::showCount() {
    label_->setText(QStringLiteral("(%1s)%2").arg(timeNum_).arg(strVerify));
    label_->adjustSize();
}
