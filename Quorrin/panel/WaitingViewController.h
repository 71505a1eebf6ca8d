#pragma once

#include "Quorrin/panel/ProgressIndicator.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
namespace Ui {
class WaitingView;
}

// The waiting overlay (layout "WaitingView"): covers the whole panel, swallows every click
// and shows a turning indicator with a short tip over the screen while a request runs.
class WaitingViewController : public QWidget {
    Q_OBJECT

public:
    explicit WaitingViewController(QWidget* parent = nullptr);
    ~WaitingViewController() override;

    static QColor indicatorColor();  // red 1.0, green 0.8, blue 0.0

    // Puts the overlay over `screen` (on top of its controls), moving it from wherever it was.
    void attachTo(QWidget* screen);
    // Takes the overlay off its screen; the object stays for the next use.
    void detach();
    bool isAttached() const;

    void setTip(const QString& tip);

    QLabel* loadingImg() const;
    QLabel* tipsInfo() const;
    QPushButton* blackgroundBtn() const;
    ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QTimer* loadingTimer() { return &loadingTimer_; }
    int loadingIndex() const { return loadingIndex_; }

public slots:
    // Shows the next frame of the loading image, 1 to 18 and round again.
    void loadingTimeEvent();
    void onBlackClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::WaitingView> ui_;
    QPointer<ProgressIndicator> progressIndicator_;
    QTimer loadingTimer_{this};  // nothing starts it; the loading image keeps its layout's frame
    int loadingIndex_ = 1;
};
