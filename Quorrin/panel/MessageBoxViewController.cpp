#include "Quorrin/panel/MessageBoxViewController.h"

#include "ui_MessageBoxView.h"

#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/WrapText.h"

#include <QPainter>

#include <algorithm>

using panel::bottomLeftFrame;
using panel::centredX;
using panel::centredY;
using panel::placeBottomLeft;

namespace {

// The box as drawn holds a message of up to 320 × 80 between its title and its button.
constexpr int kMessageWidth = 320;
constexpr int kMessageHeight = 80;
// What a taller box keeps free above and below it on the panel.
constexpr int kPanelMargin = 20;

QPixmap drawnBox() { return Images::named(QStringLiteral("msgbox_bg")); }
int drawnBoxHeight() { return drawnBox().deviceIndependentSize().toSize().height(); }

// The box's drawing `height` tall: its top and bottom halves as drawn and the plain row
// between them repeated, so the corners and the title's rule stay as they are.
QPixmap boxDrawing(int height) {
    const QPixmap drawn = drawnBox();
    const QSize size = drawn.deviceIndependentSize().toSize();
    if (height <= size.height()) return drawn;
    const qreal ratio = drawn.devicePixelRatio();
    QPixmap out(QSize(size.width(), height) * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Source rectangles are in the drawing's own pixels.
    const auto rows = [&](double y, double h) { return QRectF(0, y * ratio, size.width() * ratio, h * ratio); };
    const int half = size.height() / 2;
    const int added = height - size.height();
    painter.drawPixmap(QRectF(0, 0, size.width(), half), drawn, rows(0, half));
    painter.drawPixmap(QRectF(0, half, size.width(), added), drawn, rows(half, 1));
    painter.drawPixmap(QRectF(0, half + added, size.width(), size.height() - half), drawn,
                       rows(half, size.height() - half));
    return out;
}

}  // namespace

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
    // A long message makes the box taller, up to what the panel holds.
    const int boxWithoutMessage = drawnBoxHeight() - kMessageHeight;
    wrapText(ui_->msgInfo, kMessageWidth, kMessageHeight, panel::kPanelHeight - 2 * kPanelMargin - boxWithoutMessage);
    layoutBox();
}

QString MessageBoxViewController::message() const { return ui_->msgInfo->text(); }

void MessageBoxViewController::layoutBox() {
    QLabel* bg = ui_->imgBG;
    const QPixmap drawing = boxDrawing(drawnBoxHeight() + std::max(0, ui_->msgInfo->height() - kMessageHeight));
    bg->setPixmap(drawing);
    bg->resize(drawing.deviceIndependentSize().toSize());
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
