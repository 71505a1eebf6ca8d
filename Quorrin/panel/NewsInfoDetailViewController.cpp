#include "Quorrin/panel/NewsInfoDetailViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

NewsInfoDetailViewController::NewsInfoDetailViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void NewsInfoDetailViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
