#include "Quorrin/panel/AccountViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

AccountViewController::AccountViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void AccountViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
}
