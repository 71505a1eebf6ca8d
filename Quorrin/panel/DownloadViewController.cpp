#include "Quorrin/panel/DownloadViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

DownloadViewController::DownloadViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void DownloadViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
