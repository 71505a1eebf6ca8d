#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class PreferencePane;
class QActionGroup;
class QStackedWidget;
class QToolBar;

// The preferences window: a tool bar with one button per pane over the panes, one shown at
// a time. With a single pane the tool bar is hidden. The caller sets the window's title.
class PreferencesWindow : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of the panes.
    explicit PreferencesWindow(const std::vector<PreferencePane*>& panes, QWidget* parent = nullptr);

    // Shows the window at the first pane with `identifier`, raised and active. False, and
    // nothing shown, when no pane has it.
    bool showPane(const QString& identifier);

    int paneCount() const;
    PreferencePane* paneAt(int index) const;
    PreferencePane* currentPane() const;

private:
    void selectPane(int index);

    QToolBar* toolbar_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QActionGroup* buttons_ = nullptr;
};

// The application's preferences window: the advanced pane alone, made on first use and kept
// until the application ends.
PreferencesWindow& preferencePanesWindow();
// Closes and forgets it, so the next use makes a new one. For tests.
void forgetPreferencePanesWindowForTesting();
