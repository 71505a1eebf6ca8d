/*
 * Gives tests of the configuration window an emptied profile store, runtime callbacks that count
 * instead of acting, and short helpers that reach widgets by object name. SetUp clears the
 * profiles and installs the callbacks; a test then adds its profiles and calls open(), which has
 * to come before the widget helpers because they search the window it builds. Callbacks and test
 * share one Calls object: the test reads menu rebuilds and core starts from it and sets there
 * whether the core looks running.
 */
#pragma once

#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/ProfileTableView.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <memory>

namespace guitest {

// A fresh profile store, a recording runtime and the window on top of them.
class ConfigWindowTest : public testsupport::IsolatedTest {
protected:
    // Held by shared pointer and captured by value in each callback, so the counters live as long
    // as a callback that writes to them.
    struct Calls {
        int menuRebuilds = 0;
        int coreStarts = 0;
        bool coreRunning = false;
    };

    // The profile list is reached through static calls and outlives a test, so it is reloaded
    // after the base set-up and then emptied.
    void SetUp() override {
        IsolatedTest::SetUp();
        V2rayServer::reloadProfiles();
        V2rayServer::removeAllProfiles();
        calls_ = std::make_shared<Calls>();
        EditorRuntime runtime;
        runtime.rebuildServerMenu = [calls = calls_] { ++calls->menuRebuilds; };
        runtime.startCoreWithCurrentServer = [calls = calls_] {
            ++calls->coreStarts;
            return true;
        };
        // Read at the moment of the call, so a test can flip coreRunning after the window is open.
        runtime.isCoreRunning = [calls = calls_] { return calls->coreRunning; };
        setEditorRuntime(runtime);
    }

    // The window goes first, while the runtime and hooks it may still call are in place; the base
    // class is torn down last.
    void TearDown() override {
        window_.reset();
        setEditorRuntime({});
        V2rayServer::setConfigTableReloadHook({});
        V2rayServer::setServerMenuRebuildHook({});
        IsolatedTest::TearDown();
    }

    ConfigWindowController& open() {
        window_ = std::make_unique<ConfigWindowController>();
        window_->show();
        return *window_;
    }
    ConfigWindowController& window() { return *window_; }

    // A missing widget records a failure with its name, yet null is still returned, because EXPECT
    // does not end the test.
    template <typename T>
    T* find(const char* name) {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* field(const char* name) { return find<QLineEdit>(name); }
    QComboBox* popup(const char* name) { return find<QComboBox>(name); }
    QString tip() { return find<QLabel>("errTip")->text(); }
    QString text() { return find<QPlainTextEdit>("configText")->toPlainText(); }
    ProfileTableView* table() { return find<ProfileTableView>("serversTableView"); }

    void select(int row) {
        table()->selectionModel()->setCurrentIndex(table()->model()->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Qt emits activated for a user's choice but not for setCurrentIndex, so it is emitted by hand
    // to run what a real choice would run. A failed ASSERT leaves this helper, not the calling
    // test.
    void choose(const char* popupName, const QString& title) {
        QComboBox* box = popup(popupName);
        const int index = box->findText(title, Qt::MatchExactly);
        ASSERT_GE(index, 0) << title.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    void showTab(const QString& identifier) {
        auto* tabs = find<QTabWidget>("tabView");
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->objectName() == identifier) tabs->setCurrentIndex(i);
        }
    }
    QString shownTab() { return find<QTabWidget>("tabView")->currentWidget()->objectName(); }

    static QStringList remarks() {
        QStringList out;
        for (const auto& p : V2rayServer::profiles()) out << p->remark;
        return out;
    }
    static QStringList names() {
        QStringList out;
        for (const auto& p : V2rayServer::profiles()) out << p->name;
        return out;
    }
    // Reads the settings key itself, to compare what is stored with the list in memory from
    // names().
    static QStringList storedNames() {
        return UserDefaults::standard().stringArray(QStringLiteral("v2rayServerList")).value_or(QStringList());
    }
    static std::optional<QString> currentName() {
        return UserDefaults::standard().string(QStringLiteral("v2rayCurrentServerName"));
    }

    // A complete, valid vmess configuration text from the builder.
    static QString vmessJson(const QString& address, const QString& id) {
        V2rayConfig config;
        config.serverVmess.address = address.toStdString();
        config.serverVmess.users.front().id = id.toStdString();
        EXPECT_TRUE(config.validateServerFields()) << config.error.toStdString();
        return config.makeConfigText();
    }

    // With exceptions turned off, bad text gives a discarded value that is no object, which
    // proxyOutbound turns into null.
    static nlohmann::json parse(const QString& text) {
        return nlohmann::json::parse(text.toStdString(), nullptr, false);
    }
    // The first outbound of a core configuration text.
    static nlohmann::json proxyOutbound(const QString& text) {
        const nlohmann::json doc = parse(text);
        if (!doc.is_object() || !doc.contains("outbounds") || doc["outbounds"].empty()) return nlohmann::json();
        return doc["outbounds"][0];
    }

    static QString screenshotPath(const QString& name) {
        const QString folder = testsupport::binDir() + QStringLiteral("/../screenshots");
        QDir().mkpath(folder);
        return folder + u'/' + name + QStringLiteral(".png");
    }

    std::shared_ptr<Calls> calls_;
    testsupport::LogCapture log_;

private:
    std::unique_ptr<ConfigWindowController> window_;
};

}  // namespace guitest
