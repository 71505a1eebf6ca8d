#include "Quorrin/panel/NewsInfoViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

NewsInfoViewController::NewsInfoViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void NewsInfoViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
