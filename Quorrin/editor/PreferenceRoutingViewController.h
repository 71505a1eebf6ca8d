#pragma once

#include "Quorrin/editor/PreferencePane.h"

#include <QStringList>

#include <memory>

namespace Ui {
class PreferenceRouting;
}

// The routing settings every profile's configuration is built with: the domain strategy,
// the routing preset and the user's proxy, direct and block rules, each kept as a list of
// domain entries and a list of address entries.
class PreferenceRoutingViewController : public PreferencePane {
    Q_OBJECT

public:
    struct RoutingEntries {
        QStringList domains;
        QStringList ips;
    };

    // Splits a text view's lines into domain and address entries, trimmed, in line order;
    // lines that are neither are dropped.
    static RoutingEntries splitRoutingEntries(const QString& text);

    explicit PreferenceRoutingViewController(QWidget* parent = nullptr);
    ~PreferenceRoutingViewController() override;

    void saveRouting();
    void goHelp();
    void goHelp2();

private:
    void viewDidLoad();

    std::unique_ptr<Ui::PreferenceRouting> ui_;
};
