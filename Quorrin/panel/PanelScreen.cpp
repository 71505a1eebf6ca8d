/*
 * Keeps a screen's two states, set up and on screen, and calls the subclass hooks around their
 * changes.
 */
#include "Quorrin/panel/PanelScreen.h"

#include "Quorrin/panel/PanelGeometry.h"

PanelScreen::PanelScreen(QWidget* parent) : QWidget(parent) {
    setFixedSize(panel::kPanelWidth, panel::kPanelHeight);
}

void PanelScreen::ensureSetUp() {
    if (setUp_) return;
    // Set before the hook, so a nested ensureSetUp call doesn't build the controls twice.
    setUp_ = true;
    setupOnce();
}

void PanelScreen::appear() {
    ensureSetUp();
    onScreen_ = true;
    willAppear();
}

void PanelScreen::disappear() {
    if (!onScreen_) return;
    // isOnScreen() is still true in this hook and false in the next.
    willDisappear();
    onScreen_ = false;
    didDisappear();
}
