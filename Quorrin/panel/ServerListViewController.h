#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "ServerListView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class ServerListViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit ServerListViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("ServerListView"); }

protected:
    void setupOnce() override;
};
