#pragma once

#include <QComboBox>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class ImportUri;
class ProfileTableModel;
namespace Ui {
class ConfigWindow;
}

// The editor of the stored server profiles: the profile table (rename, add, remove, drag to
// reorder), the selected profile as a form and as JSON text, and the import row (share
// link, URL or file). The window's title is "Halcyr": the menu shell recognises it by that
// when it closes. Every control is found by its outlet name.
//
// The editor always shows the profile the table selects, and only that one, so a save can
// never land in another profile.
class ConfigWindowController : public QWidget {
    Q_OBJECT

public:
    static inline const QString kWindowTitle = QStringLiteral("Halcyr");
    // The identifier (objectName) of the form tab.
    static inline const QString kManualTab = QStringLiteral("Manual");
    // The drag type of a profile row.
    static inline const QString tableViewDragType = QStringLiteral("v2ray.item");

    // Returns the file URL to import, or an empty URL when the user cancelled.
    using FileChooser = std::function<QUrl(QWidget* parent)>;

    explicit ConfigWindowController(QWidget* parent = nullptr);
    ~ConfigWindowController() override;

    // The table shows the stored list again; the selection follows the edited profile by
    // name, and when that profile is gone the selection and the editor are emptied.
    void reloadTable();
    // The row the table reports as selected: the current row when it is selected, else the
    // last selected row; −1 for none.
    int selectedRow() const;
    ProfileTableModel* tableModel() const { return model_; }

    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

    // Actions.
    void addRemoveServer(int segment);
    void tabViewDidSelectTabViewItem(int index);
    void ok();
    void importConfig();
    void browseFile();
    void switchUri();
    void switchSteamNetwork();
    void switchOutboundProtocol();
    void openLogs();
    void clearLogs();
    void cancel();
    void goAdvanceSetting();
    void goSubscribeSetting() {}
    void goRoutingRuleSetting() {}
    void goTcpHelp();
    void goDsHelp();
    void goQuicHelp();
    void goProtocolHelp();
    void goVersionHelp();
    void goStreamHelp();

    // The editor between the JSON text, the form and the store.
    void loadFormFromJson();
    // With `onlyWhenChanged` (loading a row), a profile whose text and validity stay as
    // stored is not saved again: a selection that changes nothing writes nothing.
    void saveFormToJson(bool onlyWhenChanged = false);
    void readForm();
    void fillForm();
    void loadServerRow(int row);
    void saveServerRow(bool onlyWhenChanged = false);
    void refreshServerMenu();
    void applyImportedConfig(const ImportUri& result);
    void importFromUrl();
    void switchNetworkView(const QString& network);
    void switchProtocolView(const QString& protocol);
    void updateImportSourceView(QComboBox* source);

    // The table's data source entries.
    void renameRow(int row, const QVariant& value);
    void acceptDrop(const std::vector<int>& rows, int dropRow);

private:
    void awakeFromNib();
    void connectActions();
    void tableViewSelectionDidChange();
    void selectExactlyRow(int row);
    // Empties the editor: fresh defaults in the form, no text, no address.
    void clearEditor();
    void showTip(const QString& text);
    QString selectedProfileName() const;
    void showImportedText(const QString& text);

    std::unique_ptr<Ui::ConfigWindow> ui_;
    ProfileTableModel* model_ = nullptr;
    FileChooser chooseFile_;
    // The name of the profile the editor shows; "" when it shows none.
    QString editedName_;
    bool restoringSelection_ = false;
};
