#pragma once

#include <QWidget>

// One screen of the account panel. The panel window makes it its content and drives its
// life cycle on every swap: the old screen's willDisappear() and didDisappear(), then the
// new screen's setupOnce() (the first time only) and willAppear(), then the show
// operation's own on-show step. Screens lay their controls out in the panel's bottom-left
// coordinates (PanelGeometry.h) and use no QLayout.
class PanelScreen : public QWidget {
    Q_OBJECT

public:
    explicit PanelScreen(QWidget* parent = nullptr);

    // The screen's layout name ("LoginView", ...), also its objectName.
    virtual QString layoutName() const = 0;

    // Runs setupOnce() the first time; later calls do nothing.
    void ensureSetUp();
    bool isSetUp() const { return setUp_; }

    // Whether the panel window shows this screen now (between willAppear and willDisappear).
    bool isOnScreen() const { return onScreen_; }

    // Called by the panel window only. Subclasses override the protected hooks instead.
    void appear();
    void disappear();

protected:
    // Builds the controls from the layout and connects them; once per screen object.
    virtual void setupOnce() {}
    virtual void willAppear() {}
    virtual void willDisappear() {}
    virtual void didDisappear() {}

private:
    bool setUp_ = false;
    bool onScreen_ = false;
};
