/*
 * Pairs each pane in a stacked widget with a checkable tool bar button, and keeps one such window
 * for the whole application. Construction, button clicks and showPane() all go through
 * selectPane(), which switches the stack, checks the button and resizes the window. The pairing
 * rests on order: the pane at index i belongs to action i of the button group. The application's
 * window is held in a QPointer, which turns null when the window is destroyed, so the next request
 * builds another.
 */
#include "Quorrin/editor/PreferencesWindow.h"

#include "Quorrin/editor/PreferenceAdvanceViewController.h"
#include "Quorrin/editor/PreferencePane.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QPointer>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

PreferencesWindow::PreferencesWindow(const std::vector<PreferencePane*>& panes, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("preferencesToolbar"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setMovable(false);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("preferencesPanes"));
    buttons_ = new QActionGroup(this);
    buttons_->setExclusive(true);
    layout->addWidget(toolbar_);
    layout->addWidget(stack_);

    for (PreferencePane* pane : panes) {
        // addWidget() makes the stack the pane's parent, which is how the window comes to own it.
        const int index = stack_->addWidget(pane);
        QAction* button = toolbar_->addAction(pane->toolbarItemIcon(), pane->preferencePaneTitle());
        button->setCheckable(true);
        buttons_->addAction(button);
        connect(button, &QAction::triggered, this, [this, index] { selectPane(index); });
    }
    // Decided before the first selectPane(), which counts the tool bar's height only if the bar is
    // to be shown.
    toolbar_->setVisible(panes.size() > 1);
    if (!panes.empty()) selectPane(0);
}

int PreferencesWindow::paneCount() const { return stack_->count(); }

PreferencePane* PreferencesWindow::paneAt(int index) const {
    return qobject_cast<PreferencePane*>(stack_->widget(index));
}

PreferencePane* PreferencesWindow::currentPane() const { return qobject_cast<PreferencePane*>(stack_->currentWidget()); }

void PreferencesWindow::selectPane(int index) {
    stack_->setCurrentIndex(index);
    const QList<QAction*> actions = buttons_->actions();
    if (index >= 0 && index < actions.size()) actions[index]->setChecked(true);
    // The window takes the size of the pane's layout, as each pane is laid out for it.
    if (PreferencePane* pane = paneAt(index)) {
        const QSize content = pane->preferredContentSize();
        // isVisibleTo() tells whether the bar will show along with the window; isVisible() would
        // be false while the constructor runs. A 400 by 300 pane under a bar 50 high gives a
        // window of 400 by 350.
        const int toolbarHeight = toolbar_->isVisibleTo(this) ? toolbar_->sizeHint().height() : 0;
        if (content.isValid()) resize(content.width(), content.height() + toolbarHeight);
    }
}

bool PreferencesWindow::showPane(const QString& identifier) {
    for (int i = 0; i < stack_->count(); ++i) {
        if (paneAt(i) && paneAt(i)->preferencePaneIdentifier() == identifier) {
            selectPane(i);
            show();
            raise();
            activateWindow();
            return true;
        }
    }
    return false;
}

namespace {

QPointer<PreferencesWindow>& sharedWindow() {
    static QPointer<PreferencesWindow> window;
    return window;
}

}  // namespace

PreferencesWindow& preferencePanesWindow() {
    QPointer<PreferencesWindow>& window = sharedWindow();
    if (!window) {
        window = new PreferencesWindow({new PreferenceAdvanceViewController()});
        // Widgets must go before the application object does.
        static const bool registered = [] {
            // Registered once, however often the window is made again. The pointer is looked up
            // when the routine runs, so it deletes the window of that moment, or nothing if there
            // is none.
            qAddPostRoutine([] { delete sharedWindow().data(); });
            return true;
        }();
        (void)registered;
    }
    return *window;
}

void forgetPreferencePanesWindowForTesting() { delete sharedWindow().data(); }
