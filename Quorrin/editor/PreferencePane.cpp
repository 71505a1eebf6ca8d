/*
 * Holds what the preference panes share: title, icon, layout size and a timed status line.
 */
#include "Quorrin/editor/PreferencePane.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

PreferencePane::PreferencePane(const QString& title, const QIcon& icon, QWidget* parent)
    : QWidget(parent), title_(title), icon_(icon) {}

void PreferencePane::takeLayoutSize() { preferredContentSize_ = size(); }

void PreferencePane::showForTwoSeconds(QLabel* line, const QString& text) {
    line->setText(text);
    // Destroying the pane cancels the call; the QPointer covers a label destroyed earlier.
    QTimer::singleShot(2000, this, [line = QPointer<QLabel>(line)] {
        if (line) line->setText(QString());
    });
}
