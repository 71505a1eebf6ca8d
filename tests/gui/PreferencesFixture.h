/*
 * Provides the base class for the preference pane tests, with the pane type as its parameter.
 * SetUp replaces the outside effects of a pane by recorders that all append to one list, so a test
 * can check what was asked for and in which order. A test then prepares settings, calls open(),
 * acts on widgets by object name and reads settings, labels and events. TearDown puts the previous
 * handlers back.
 */
#pragma once

#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/SharedV2rayConfig.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/ShowToast.h"
#include "platform/Paths.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace guitest {

// A fresh HOME with a resources folder holding the shipped PAC template, the real profile
// store and settings, and a runtime that records what the panes ask of it. The PAC file is
// really written (the recorder calls the generator); the core, the PAC server, toasts and
// URL openers are only recorded.
template <typename Pane>
class PreferencePaneTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        // The base class comes first, as everything below works on paths and settings that have to
        // belong to this test.
        IsolatedTest::SetUp();
        testsupport::layOutResources();
        QFile::copy(Paths::installedResourcesPath() + QStringLiteral("/pac/abp.js"), V2rayLaunch::abpTemplatePath());
        V2rayLaunch::forgetCurrentPacPortForTesting();
        renewSharedV2rayConfig();
        // Profiles and subscriptions are held in memory across tests, so they are read again
        // before a test uses them.
        V2rayServer::reloadProfiles();
        V2rayServer::removeAllProfiles();
        V2raySubscribe::reloadSubscriptions();

        events_ = std::make_shared<QStringList>();
        EditorRuntime runtime;
        // Each recorder holds its own reference to the list, so a late call still has a list to
        // write to. The PAC address is worked out at the time of the call and so reflects the port
        // then in use.
        runtime.regenerateAllConfig = [events = events_] {
            events->append(QStringLiteral("regenerateAllConfig ") + V2rayLaunch::PACUrl());
        };
        runtime.generatePacFile = [events = events_] {
            events->append(QStringLiteral("generatePacFile"));
            // The generator's real result is passed on, so a pane sees a failure when, for
            // example, the template has been removed.
            return V2rayLaunch::GeneratePACFile(true);
        };
        runtime.restartPacServer = [events = events_] { events->append(QStringLiteral("restartPacServer")); };
        runtime.checkForUpdates = [events = events_] { events->append(QStringLiteral("checkForUpdates")); };
        setEditorRuntime(runtime);
        previousToast_ = setToastPresenter([events = events_](const QString& message, std::optional<double> seconds) {
            // A toast without a duration is recorded with -1.
            events->append(QStringLiteral("toast ") + message + u' ' + QString::number(seconds.value_or(-1)));
        });
        previousOpener_ = UrlOpener::setOpenerForTesting([events = events_](const QUrl& url) {
            events->append(QStringLiteral("open ") + url.toString());
            return true;
        });
    }

    void TearDown() override {
        // The pane goes first, while the recorders are still installed, so that nothing it does
        // while closing reaches the restored handlers.
        pane_.reset();
        UrlOpener::setOpenerForTesting(previousOpener_);
        setToastPresenter(previousToast_);
        setEditorRuntime({});
        V2rayLaunch::forgetCurrentPacPortForTesting();
        IsolatedTest::TearDown();
    }

    // Builds a new pane from the current settings, so calling it again checks what was stored. The
    // earlier pane is destroyed, and with it all widgets obtained through find().
    Pane& open() {
        pane_ = std::make_unique<Pane>();
        pane_->show();
        return *pane_;
    }
    Pane& pane() { return *pane_; }

    // Looks a child up by type and object name. A missing one is reported with its name at this
    // point, which makes a renamed widget easy to spot.
    template <typename T>
    T* find(const char* name) {
        T* found = pane_->template findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* field(const char* name) { return find<QLineEdit>(name); }
    QString label(const char* name) { return find<QLabel>(name)->text(); }
    // Searching for QAbstractButton covers push buttons and check boxes alike. The click is a real
    // mouse event, so a disabled button does not react.
    void click(const char* button) { QTest::mouseClick(find<QAbstractButton>(button), Qt::LeftButton); }

    static UserDefaults& defaults() { return UserDefaults::standard(); }
    static std::optional<QString> stored(const char* key) { return defaults().string(QString::fromLatin1(key)); }
    static QStringList storedList(const char* key) {
        // The marker keeps a missing list apart from a stored empty one.
        return defaults().stringArray(QString::fromLatin1(key)).value_or(QStringList{QStringLiteral("(absent)")});
    }

    // Saves a picture of the pane beside the test programs, for people to look at.
    void saveScreenshot(const QString& name) {
        const QString folder = testsupport::binDir() + QStringLiteral("/../screenshots");
        // The folder has to exist beforehand, as saving an image does not create it.
        QDir().mkpath(folder);
        EXPECT_TRUE(pane_->grab().toImage().save(folder + u'/' + name + QStringLiteral(".png")));
    }

    std::shared_ptr<QStringList> events_;
    testsupport::LogCapture log_;

private:
    std::unique_ptr<Pane> pane_;
    ToastPresenter previousToast_;
    UrlOpener::Opener previousOpener_;
};

}  // namespace guitest
