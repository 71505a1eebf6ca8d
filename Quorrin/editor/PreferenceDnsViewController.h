#pragma once

#include "Quorrin/editor/PreferencePane.h"

#include <memory>

namespace Ui {
class PreferenceDns;
}

// The DNS section every profile's configuration receives, edited as JSON. A save formats
// the text, stores it, hands it to the shared form model and rebuilds every profile.
class PreferenceDnsViewController : public PreferencePane {
    Q_OBJECT

public:
    explicit PreferenceDnsViewController(QWidget* parent = nullptr);
    ~PreferenceDnsViewController() override;

    void save();
    void goHelp();
    void goViewConfig();

private:
    void viewDidLoad();

    std::unique_ptr<Ui::PreferenceDns> ui_;
};
