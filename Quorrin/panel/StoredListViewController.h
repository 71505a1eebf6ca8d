#pragma once

#include "Quorrin/panel/BaseViewController.h"

#include <functional>

class QLabel;
class QTableWidget;

// Base of the list screens that show a list the backend client stores (the invite rewards,
// the notices): a title bar with a back button, a table of 110-point rows, and a tip in its
// place when the list is empty. Every show draws the stored list at once and asks for a
// fresh one; the screen observes the list's refresh notification from that on-show step
// until it disappears, so a list that arrives after the user left is stored but drawn only
// at the next show. While it waits for its first list, a waiting overlay covers it; when the
// request gets no reply, the overlay gives way to the network error message.
class StoredListViewController : public BaseViewController {
    Q_OBJECT

public:
    // On-show step: observes the refresh notification, shows the stored list (or waits for
    // the fresh one) and asks the backend for the fresh list.
    void startList();

public slots:
    // The refresh notification: the fresh list has been stored.
    void updateList();
    virtual void onBackClick() = 0;

protected:
    struct ListTexts {
        QString title;
        QString tip;           // shown when the list is empty
        QString notification;  // posted once a fresh list has been stored
    };
    StoredListViewController(QWidget* parent, ListTexts texts);

    // Reloads the stored list; answers whether this show waits for the fresh list behind a
    // waiting overlay.
    virtual bool loadStoredList() = 0;
    // Asks the backend for the fresh list; `onNoReply` runs when no usable reply came.
    virtual void fetchList(std::function<void()> onNoReply) = 0;
    // Reloads the stored list and answers its length.
    virtual int reloadRows() = 0;
    // A new row view for entry `i` of the list reloadRows() loaded last.
    virtual QWidget* makeRow(int i) = 0;

    void setupOnce() override;
    void willDisappear() override;

    QTableWidget* table() const { return tbView_; }

private:
    // Fills the table from the stored list; answers the number of rows.
    int reloadTable();

    ListTexts texts_;
    QLabel* lbTips_ = nullptr;
    QTableWidget* tbView_ = nullptr;
};
