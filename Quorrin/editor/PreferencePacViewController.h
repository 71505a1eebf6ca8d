#pragma once

#include "Quorrin/editor/PreferencePane.h"

#include <memory>

namespace Ui {
class PreferencePac;
}

// The two sources of the PAC file: the user's own rules and the address of the GFW list.
// An update stores the rules, rebuilds the PAC file and downloads the list; a list that
// arrives is written to "gfwlist.txt", stored, and the PAC file is rebuilt again.
class PreferencePacViewController : public PreferencePane {
    Q_OBJECT

public:
    static inline const QString kDefaultGfwListUrl =
        QStringLiteral("https://raw.githubusercontent.com/gfwlist/gfwlist/master/gfwlist.txt");
    static inline const QString kDefaultUserRules =
        QStringLiteral("! Put user rules line by line in this file.\n"
                       "! See https://adblockplus.org/en/filter-cheatsheet\n");

    explicit PreferencePacViewController(QWidget* parent = nullptr);
    ~PreferencePacViewController() override;

    void updatePac();
    void viewPacFile();

private:
    void viewDidLoad();
    void downloadGfwList(const QString& address);

    std::unique_ptr<Ui::PreferencePac> ui_;
};
