#pragma once

#include <QIcon>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;

// One pane of the preferences window: an identifier, a title and a tool bar icon, and the
// size its layout asks for. Every pane gives the same identifier, "advanceTab", which is
// the one the menu, the settings screen and the configuration window show; a window that
// holds several panes tells them apart by position.
class PreferencePane : public QWidget {
    Q_OBJECT

public:
    static inline const QString advancePaneIdentifier = QStringLiteral("advanceTab");

    QString preferencePaneIdentifier() const { return identifier_; }
    QString preferencePaneTitle() const { return title_; }
    QIcon toolbarItemIcon() const { return icon_; }
    // The size of the pane's layout, taken when the layout was loaded.
    QSize preferredContentSize() const { return preferredContentSize_; }

protected:
    PreferencePane(const QString& title, const QIcon& icon, QWidget* parent);
    // Call once the layout is set up: the window takes the layout's size.
    void takeLayoutSize();
    // Shows `text` in `line` and empties the line 2 seconds later, whatever it shows then.
    void showForTwoSeconds(QLabel* line, const QString& text);

private:
    const QString identifier_ = advancePaneIdentifier;
    const QString title_;
    const QIcon icon_;
    QSize preferredContentSize_;
};
