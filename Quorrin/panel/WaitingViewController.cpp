/*
 * Builds one overlay that can be moved from screen to screen. attachTo() reparents, sizes, shows
 * and raises it, and detach() merely hides it, so whether it is attached is read from the parent
 * and the hidden flag rather than stored. Presses end in the background button or in
 * mousePressEvent() and do not reach the screen below.
 */
#include "Quorrin/panel/WaitingViewController.h"

#include "ui_WaitingView.h"

#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/ProgressIndicator.h"
#include "platform/Log.h"

#include <QMouseEvent>

using panel::bottomLeftFrame;
using panel::centredX;
using panel::centredY;
using panel::placeBottomLeft;

WaitingViewController::WaitingViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::WaitingView>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("WaitingView"));
    loadingTimer_.setObjectName(QStringLiteral("loadingTimer"));
    connect(&loadingTimer_, &QTimer::timeout, this, &WaitingViewController::loadingTimeEvent);
    connect(ui_->blackgroundBtn, &QPushButton::clicked, this, &WaitingViewController::onBlackClick);

    progressIndicator_ = new ProgressIndicator(this);
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator_->resize(100, 100);
    // The 100s repeat the size set just above and must change with it.
    placeBottomLeft(progressIndicator_, centredX(100), centredY(100));
    progressIndicator_->setColor(indicatorColor());

    QLabel* img = ui_->loadingImg;
    placeBottomLeft(img, centredX(img->width()), centredY(img->height()));
    QLabel* tips = ui_->tipsInfo;
    // The tip's bottom edge lies 20 points above the image's, so on a taller image it overlaps the
    // picture and needs the raise() below.
    placeBottomLeft(tips, centredX(tips->width()), bottomLeftFrame(img).y() + 20);
    panel::setTextColor(tips, Qt::white);

    // The indicator turns above the loading image; the tip above both.
    progressIndicator_->raise();
    tips->raise();
}

WaitingViewController::~WaitingViewController() = default;

QColor WaitingViewController::indicatorColor() { return QColor::fromRgbF(1.0, 0.8, 0.0, 1.0); }

void WaitingViewController::attachTo(QWidget* screen) {
    // setParent() hides a widget, so show() has to come after it.
    if (parentWidget() != screen) setParent(screen);
    move(0, 0);
    resize(panel::kPanelWidth, panel::kPanelHeight);
    show();
    raise();
}

void WaitingViewController::detach() { hide(); }

// isHidden() rather than isVisible(), which would also be false while the screen underneath is
// itself not shown.
bool WaitingViewController::isAttached() const { return parentWidget() && !isHidden(); }

// Changes only the text; the label keeps the position worked out in the constructor.
void WaitingViewController::setTip(const QString& tip) { ui_->tipsInfo->setText(tip); }

QLabel* WaitingViewController::loadingImg() const { return ui_->loadingImg; }
QLabel* WaitingViewController::tipsInfo() const { return ui_->tipsInfo; }
QPushButton* WaitingViewController::blackgroundBtn() const { return ui_->blackgroundBtn; }

void WaitingViewController::loadingTimeEvent() {
    // Advances before drawing, so the first call shows frame 2; 18 goes back to 1.
    loadingIndex_ = loadingIndex_ < 18 ? loadingIndex_ + 1 : 1;
    ui_->loadingImg->setPixmap(Images::named(QStringLiteral("loading_%1").arg(loadingIndex_)));
}

void WaitingViewController::onBlackClick() {}

void WaitingViewController::mousePressEvent(QMouseEvent* event) {
    nslog(QStringLiteral("mouseDown"));
    // An ignored press would be passed on to the parent, which is the covered screen.
    event->accept();
}
