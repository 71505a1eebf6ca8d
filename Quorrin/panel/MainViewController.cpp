#include "Quorrin/panel/MainViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

MainViewController::MainViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void MainViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
