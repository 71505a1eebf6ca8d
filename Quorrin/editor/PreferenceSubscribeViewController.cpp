/*
 * Shows the stored subscriptions in a table and edits them through V2raySubscribe, which holds the
 * list itself. The table is only a rendering of that list, so adding and removing both end in
 * reloadTable(). A sync swaps the table for a log: updateSubscribe() empties the log and starts
 * V2raySubSync, and the texts posted under its notification reach appendLog() through an observer
 * on the NotificationHub. That observer is registered during construction and removed in the
 * destructor.
 */
#include "Quorrin/editor/PreferenceSubscribeViewController.h"

#include "ui_PreferenceSubscribe.h"

#include "Quorrin/model/HttpClient.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubSync.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "platform/Log.h"
#include "platform/NotificationHub.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QUrl>

PreferenceSubscribeViewController::PreferenceSubscribeViewController(QWidget* parent)
    : PreferencePane(QStringLiteral("Subscribe"), QIcon::fromTheme(QStringLiteral("system-users")), parent),
      ui_(std::make_unique<Ui::PreferenceSubscribe>()) {
    ui_->setupUi(this);
    QTableWidget* table = ui_->tableView;
    table->setColumnCount(2);
    const struct {
        const QString& identifier;
        const char* title;
    } columns[] = {{kRemarkColumn, "Remark"}, {kUrlColumn, "URL"}};
    for (int column = 0; column < 2; ++column) {
        auto* header = new QTableWidgetItem(QString::fromLatin1(columns[column].title));
        // reloadTable() reads this identifier back to decide which field fills the column, so a
        // title can be reworded without touching the row code.
        header->setData(Qt::UserRole, columns[column].identifier);
        table->setHorizontalHeaderItem(column, header);
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 160);
    table->verticalHeader()->setVisible(false);
    takeLayoutSize();
    connect(ui_->addBtn, &QPushButton::clicked, this, &PreferenceSubscribeViewController::addSubscribe);
    connect(ui_->removeBtn, &QPushButton::clicked, this, &PreferenceSubscribeViewController::removeSubscribe);
    connect(ui_->upBtn, &QPushButton::clicked, this, &PreferenceSubscribeViewController::updateSubscribe);
    connect(ui_->hideLogs, &QPushButton::clicked, this, &PreferenceSubscribeViewController::hideLogs);
    // Runs last: it fills the table, and reloadTable() dereferences the header items created
    // above, which would be null before that.
    viewDidLoad();
}

PreferenceSubscribeViewController::~PreferenceSubscribeViewController() {
    // The observer's callback captures this, so it has to be gone before the widgets and tip_ are
    // destroyed.
    NotificationHub::shared().removeObserver(this);
}

void PreferenceSubscribeViewController::viewDidLoad() {
    ui_->logView->hide();
    ui_->subscribeView->show();
    ui_->logArea->clear();
    V2raySubscribe::reloadSubscriptions();
    reloadTable();
    // Registered once for the pane's life: a second registration would print every line twice.
    NotificationHub::shared().addObserver(this, V2raySubSync::kNotification,
                                          [this](const QString& text) { appendLog(text); });
}

// Collects the log in tip_ and sets the whole text again for each message, then scrolls to the end
// so the newest line stays in view. Nothing is put between messages, so line breaks must come with
// the text.
void PreferenceSubscribeViewController::appendLog(const QString& text) {
    tip_ += text;
    ui_->logArea->setPlainText(tip_);
    QScrollBar* bar = ui_->logArea->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void PreferenceSubscribeViewController::reloadTable() {
    QTableWidget* table = ui_->tableView;
    const V2raySubscribe::SubscriptionList& subscriptions = V2raySubscribe::subscriptions();
    // Removes the cells but keeps the header items, whose identifiers the loop below needs;
    // clear() would delete those too.
    table->clearContents();
    table->setRowCount(static_cast<int>(subscriptions.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto& item = subscriptions[static_cast<std::size_t>(row)];
        for (int column = 0; column < table->columnCount(); ++column) {
            const QString identifier = table->horizontalHeaderItem(column)->data(Qt::UserRole).toString();
            QString text;
            if (identifier == kRemarkColumn) text = item->remark;
            else if (identifier == kUrlColumn) text = item->url;
            else continue;
            auto* cell = new QTableWidgetItem(text);
            // Without ItemIsEditable the cells are read-only, as nothing here would carry an edit
            // back to the subscription.
            cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table->setItem(row, column, cell);
        }
    }
}

void PreferenceSubscribeViewController::addSubscribe() {
    const QString url = ui_->url->text().trimmed();
    const QString remark = ui_->remark->text().trimmed();
    if (url.isEmpty()) {
        ui_->url->setFocus();
        return;
    }
    // Checked in encoded form, so a URL a user pastes with a blank in it passes; it is
    // stored as typed.
    const QUrl checked(QString::fromLatin1(QUrl::toPercentEncoding(url, "!$&'()*+,;=:@/?#")), QUrl::StrictMode);
    // A bare "example.com/list" parses as a relative path and is valid to QUrl, so the scheme and
    // the host are required separately.
    if (!checked.isValid() || checked.scheme().isEmpty() || checked.host().isEmpty()) {
        ui_->url->setFocus();
        return;
    }
    if (remark.isEmpty()) {
        ui_->remark->setFocus();
        return;
    }
    V2raySubscribe::addSubscription(remark, url);
    ui_->url->clear();
    ui_->remark->clear();
    reloadTable();
}

void PreferenceSubscribeViewController::removeSubscribe() {
    QTableWidget* table = ui_->tableView;
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.constFirst().row();
    // The profiles go first: they are found by the item's name, and once the entry is removed this
    // row no longer leads to it.
    if (const auto item = V2raySubscribe::subscriptionAt(row)) {
        // The URL may carry an access token: its scheme and host only.
        print(QStringLiteral("remove sub item ") + loggableText(item->name) + u' ' +
              HttpClient::loggableHost(item->url));
        V2rayServer::removeBySubscription(item->name);
    }
    V2raySubscribe::removeSubscriptionAt(row);
    reloadTable();
    const int count = table->rowCount();
    if (count == 0) return;
    // Keeps a selection near the removed row. Of four rows, removing row 1 selects row 1 again,
    // now the one that followed; removing row 3 leaves three rows and selects row 2; removing row
    // 0 gives -1, raised to 0.
    int next = row;
    if (row == 0 || row >= count) next = row - 1;
    if (next < 0) next = 0;
    table->selectRow(next);
}

void PreferenceSubscribeViewController::updateSubscribe() {
    ui_->upBtn->setChecked(true);
    ui_->subscribeView->hide();
    ui_->logView->show();
    // The log area and tip_ are emptied together, because appendLog() rewrites the area from tip_
    // and would bring the old log back. Both come before syncAll(), so that no message of the new
    // run is wiped.
    ui_->logArea->clear();
    tip_.clear();
    V2raySubSync::syncAll();
}

// Only switches the views: the observer stays registered, so later messages still reach the log.
void PreferenceSubscribeViewController::hideLogs() {
    ui_->subscribeView->show();
    ui_->logView->hide();
}
