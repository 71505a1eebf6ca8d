#include "Quorrin/panel/ServerListViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

ServerListViewController::ServerListViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void ServerListViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
