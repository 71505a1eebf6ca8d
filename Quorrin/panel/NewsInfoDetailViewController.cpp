/*
 * Shows a single notice, picked by its position in the stored notice list. setupOnce builds the
 * title bar and a read-only text area, and showNotice fills them, so the setup has to come first:
 * the window sees to that by making the screen its content before it calls showNotice. Back leads
 * to the notice list.
 */
#include "Quorrin/panel/NewsInfoDetailViewController.h"

#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/panel/ListTable.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"

#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using panel::centredX;
using panel::placeBottomLeft;

NewsInfoDetailViewController::NewsInfoDetailViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void NewsInfoDetailViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    QWidget* back = panel::addTitleBar(this, QString());
    connect(static_cast<QPushButton*>(back), &QPushButton::clicked, this, &NewsInfoDetailViewController::onBackClick);
    titleString_ = findChild<QLabel*>(QStringLiteral("titleString"));
    txtContent_ = new QPlainTextEdit(this);
    txtContent_->setObjectName(QStringLiteral("txtContent"));
    txtContent_->resize(360, 555);
    placeBottomLeft(txtContent_, 20, 20);
    txtContent_->setReadOnly(true);
    txtContent_->setFrameShape(QFrame::NoFrame);
    txtContent_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; font-size: 16px; }"));
    txtContent_->setFocusPolicy(Qt::NoFocus);
}

void NewsInfoDetailViewController::showNotice(int index) {
    if (index < 0) return;
    // The list is loaded again here, so the index is checked against what is held now, not against
    // the list that was clicked.
    NewsInfo::load();
    const std::vector<newsItem>& items = NewsInfo::shared().items;
    if (static_cast<size_t>(index) >= items.size()) return;
    shownIndex_ = index;
    const newsItem& notice = items[static_cast<size_t>(index)];
    titleString_->setText(notice.title);
    // Sized before it is placed, as the centring uses the new size: a title 21 high gets y 595 +
    // 12 = 607.
    titleString_->adjustSize();
    placeBottomLeft(titleString_, centredX(titleString_->width()), 595 + (45 - titleString_->height()) / 2.0);
    txtContent_->setPlainText(notice.content);
}

void NewsInfoDetailViewController::onBackClick() { PannelWindowController::shared().showNews(); }
