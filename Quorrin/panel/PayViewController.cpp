#include "Quorrin/panel/PayViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

PayViewController::PayViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void PayViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
