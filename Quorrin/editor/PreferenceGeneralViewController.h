#pragma once

#include "Quorrin/editor/PreferencePane.h"

#include <memory>

class QCheckBox;
namespace Ui {
class PreferenceGeneral;
}

// Start at login, the automatic version check, server update and fastest-server choice,
// a version check on request and the feedback page. Each box stores its setting at once.
class PreferenceGeneralViewController : public PreferencePane {
    Q_OBJECT

public:
    explicit PreferenceGeneralViewController(QWidget* parent = nullptr);
    ~PreferenceGeneralViewController() override;

    // The feedback page's address, a setting of the build; "" when the build sets none.
    static QString feedbackLink();

    void SetAutoLogin(QCheckBox* sender);
    void SetAutoCheckVersion(QCheckBox* sender);
    void SetAutoUpdateServers(QCheckBox* sender);
    void SetAutoSelectFastestServer(QCheckBox* sender);
    void checkVersion();
    void goFeedback();

private:
    void viewDidLoad();

    std::unique_ptr<Ui::PreferenceGeneral> ui_;
};
