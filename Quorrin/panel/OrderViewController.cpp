#include "Quorrin/panel/OrderViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

OrderViewController::OrderViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void OrderViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
