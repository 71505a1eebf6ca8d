#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The invite-code dialog drawn over the account screen: OK hands the typed text to the
// account screen's binding, Cancel only closes. Either closes the dialog.
class InputInviteViewController : public QWidget {
    Q_OBJECT

public:
    explicit InputInviteViewController(QWidget* parent = nullptr);

public slots:
    void onOK();
    void onCancel();

private:
    void layoutViews();
    void close();

    QLabel* imgBG_ = nullptr;
    QLabel* imgEdit_ = nullptr;
    QLabel* lbTitle_ = nullptr;
    QLineEdit* txtEdit_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnOK_ = nullptr;
};
