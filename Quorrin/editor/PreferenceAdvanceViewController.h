#pragma once

#include "Quorrin/editor/PreferencePane.h"

#include <memory>

namespace Ui {
class PreferenceAdvance;
}

// The local side of the proxy: the SOCKS, HTTP and PAC ports, the listening hosts, UDP,
// multiplexing, sniffing and the core's log level. A save checks the ports, stores the
// settings, brings the shared form model up to date, moves the PAC file and server to the
// new port, rebuilds every profile and reports in `tips` for 2 seconds.
class PreferenceAdvanceViewController : public PreferencePane {
    Q_OBJECT

public:
    explicit PreferenceAdvanceViewController(QWidget* parent = nullptr);
    ~PreferenceAdvanceViewController() override;

    void saveSettings();

private:
    void viewDidLoad();

    std::unique_ptr<Ui::PreferenceAdvance> ui_;
};
