#include "Quorrin/panel/InviteAwardViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

InviteAwardViewController::InviteAwardViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void InviteAwardViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
