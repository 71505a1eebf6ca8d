#include "Quorrin/panel/AboutViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

AboutViewController::AboutViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void AboutViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
