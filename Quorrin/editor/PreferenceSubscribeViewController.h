#pragma once

#include "Quorrin/editor/PreferencePane.h"

#include <memory>

namespace Ui {
class PreferenceSubscribe;
}

// The stored subscriptions: a table of remark and URL, a form to add one, removal (with
// the profiles it produced) and a sync of them all, whose progress replaces the table with
// a log until the user goes back.
class PreferenceSubscribeViewController : public PreferencePane {
    Q_OBJECT

public:
    // The identifiers of the table's two columns.
    static inline const QString kRemarkColumn = QStringLiteral("remarkCell");
    static inline const QString kUrlColumn = QStringLiteral("urlCell");

    explicit PreferenceSubscribeViewController(QWidget* parent = nullptr);
    ~PreferenceSubscribeViewController() override;

    void addSubscribe();
    void removeSubscribe();
    void updateSubscribe();
    void hideLogs();

    // The sync log collected so far.
    QString tip() const { return tip_; }

private:
    void viewDidLoad();
    void reloadTable();
    void appendLog(const QString& text);

    std::unique_ptr<Ui::PreferenceSubscribe> ui_;
    QString tip_;
};
