#pragma once

#include "support/FakeBackend.h"
#include "support/TestEnvironment.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// A fixture for the backend client: its own HOME, a fake backend that the client talks to,
// every shared model at its defaults, no Secret Service (unless a test starts one), and the
// notifications posted by the client recorded in order. At the end it checks that nothing
// logged carries a secret.
class BackendTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static void resetModels();

    // Every backend notification posted from now on, in order.
    const std::vector<QString>& posted() const { return posted_; }
    int postedCount(const QString& name) const;
    void clearPosted() { posted_.clear(); }

    // Texts that must never show up in a log line (passwords, device ids).
    void forbidInLog(const QString& text) { forbidden_ << text; }
    // Every line logged so far, through nslog, print and Qt's message handler.
    QStringList logLines() const;

    // Runs the event loop until `done` holds (bounded).
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Runs the event loop until no backend request is under way (bounded).
    static bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    std::unique_ptr<testsupport::FakeBackend> backend;

private:
    std::vector<QString> posted_;
    QStringList forbidden_;
    std::unique_ptr<testsupport::LogCapture> log_;
    QByteArray savedBus_;
    bool hadBus_ = false;
};
