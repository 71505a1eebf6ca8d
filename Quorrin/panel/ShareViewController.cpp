#include "Quorrin/panel/ShareViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

ShareViewController::ShareViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void ShareViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
