#include "Quorrin/panel/SettingViewController.h"

#include "Quorrin/panel/PlaceholderContent.h"

#include <QPushButton>

SettingViewController::SettingViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void SettingViewController::setupOnce() {
    panel::addPlaceholderContent(this, layoutName());
    btnLogout_ = new QPushButton(QStringLiteral("退出登录"), this);
    btnLogout_->setObjectName(QStringLiteral("btnLogout"));
}
