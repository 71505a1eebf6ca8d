#include "Quorrin/panel/MessageBoxViewController.h"

#include "ui_MessageBoxView.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/WrapText.h"

using panel::bottomLeftFrame;
using panel::centredX;
using panel::centredY;
using panel::placeBottomLeft;

MessageBoxViewController::MessageBoxViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::MessageBoxView>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("MessageBoxView"));
    connect(ui_->btnOK, &QPushButton::clicked, this, &MessageBoxViewController::onOkClick);
}

MessageBoxViewController::~MessageBoxViewController() = default;

void MessageBoxViewController::attachTo(QWidget* screen) {
    if (parentWidget() != screen) setParent(screen);
    move(0, 0);
    resize(panel::kPanelWidth, panel::kPanelHeight);
    show();
    raise();
}

bool MessageBoxViewController::isAttached() const { return parentWidget() && !isHidden(); }

void MessageBoxViewController::setMessage(const QString& message) {
    ui_->msgInfo->setText(message);
    wrapText(ui_->msgInfo, 320, 80);
    layoutBox();
}

QString MessageBoxViewController::message() const { return ui_->msgInfo->text(); }

void MessageBoxViewController::layoutBox() {
    QLabel* bg = ui_->imgBG;
    placeBottomLeft(bg, centredX(bg->width()), centredY(bg->height()));
    const double top = bottomLeftFrame(bg).y() + bg->height();

    QLabel* title = ui_->lbTitle;
    placeBottomLeft(title, centredX(title->width()), top - (30 - title->height()) / 2.0 - title->height());

    QLabel* msg = ui_->msgInfo;
    placeBottomLeft(msg, centredX(msg->width()), top - 30 - msg->height() - 10);

    QPushButton* ok = ui_->btnOK;
    placeBottomLeft(ok, centredX(ok->width()), bottomLeftFrame(bg).y() + 10);

    panel::setTextColor(msg, Qt::white);
    panel::setTextColor(title, Qt::white);
}

QLabel* MessageBoxViewController::imgBG() const { return ui_->imgBG; }
QLabel* MessageBoxViewController::msgInfo() const { return ui_->msgInfo; }
QLabel* MessageBoxViewController::lbTitle() const { return ui_->lbTitle; }
QPushButton* MessageBoxViewController::btnOK() const { return ui_->btnOK; }

void MessageBoxViewController::onOkClick() {
    hide();
    emit dismissed();
}
