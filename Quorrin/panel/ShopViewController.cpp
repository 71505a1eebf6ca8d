#include "Quorrin/panel/ShopViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

ShopViewController::ShopViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void ShopViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
