#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
namespace Ui {
class MessageBoxView;
}

// The panel's message box (layout "MessageBoxView"): a titled box in the middle of the
// panel with one message and an OK button, over the whole screen.
class MessageBoxViewController : public QWidget {
    Q_OBJECT

public:
    explicit MessageBoxViewController(QWidget* parent = nullptr);
    ~MessageBoxViewController() override;

    // Puts the box over `screen`, on top of everything there, moving it from where it was.
    void attachTo(QWidget* screen);
    bool isAttached() const;

    // Sets the message (plain text), wraps it to 320 wide by its measured width and lays the
    // box out: a message of more than 80 high makes the box taller, up to what the panel
    // holds.
    void setMessage(const QString& message);
    QString message() const;

    // Places the background, title, message and button; run after the text is set.
    void layoutBox();

    QLabel* imgBG() const;
    QLabel* msgInfo() const;
    QLabel* lbTitle() const;
    QPushButton* btnOK() const;

signals:
    // The box was closed with its OK button.
    void dismissed();

public slots:
    void onOkClick();

private:
    std::unique_ptr<Ui::MessageBoxView> ui_;
};
