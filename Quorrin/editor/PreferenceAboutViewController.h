#pragma once

#include "Quorrin/editor/PreferencePane.h"

#include <memory>

namespace Ui {
class PreferenceAbout;
}

// The application's version, read once for the whole process.
const QString& appVersionText();

// The application's version and the version of the core it runs.
class PreferenceAboutViewController : public PreferencePane {
    Q_OBJECT

public:
    explicit PreferenceAboutViewController(QWidget* parent = nullptr);
    ~PreferenceAboutViewController() override;

private:
    void viewDidLoad();

    std::unique_ptr<Ui::PreferenceAbout> ui_;
};
