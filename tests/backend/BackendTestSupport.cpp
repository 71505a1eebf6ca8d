/*
 * Puts the backend client into a known state before each test and checks at the end that its log
 * lines gave away no secrets. SetUp clears the shared models, captures Qt's and the client's
 * output, records notifications and starts a fake backend; a test then drives the client through
 * waitFor and settle. TearDown cancels requests first, checks the log while the models and the
 * capture still hold their contents, and only then undoes the rest.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/backend/VersionInfo.h"

#include "platform/Keychain.h"
#include "platform/NotificationHub.h"

#include <QCoreApplication>
#include <QMutex>

namespace {

// A notification missing from this list never reaches posted(), so a check that nothing was posted
// covers these names alone.
const QStringList kNotifications = {
    kReflushUserInfoNotification,  kErrorNotification_UserInfo,    kOfflineDeviceFinishNotification,
    kErrorNotification_ConInfo,    kUpdateShopInfoNotification,    kReflushOrderListNotification,
    kReflushGiftListNotification,  kReflushNewsNoticeListNotification, kReflushDelayViewNotification,
    kErrorNotification_ServerInfo, kErrorNotification_ShopInfo,
};

// Qt's own warnings (the network stack's among them) are part of what a user's log shows.
QMutex qtLinesMutex;
QStringList qtLines;
QtMessageHandler previousHandler = nullptr;

// Qt may call this from any thread, hence the mutex. It is released before the earlier handler
// runs, since that handler may log through Qt again and the mutex is not recursive.
void captureQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&qtLinesMutex);
        qtLines << message;
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

void BackendTest::SetUp() {
    IsolatedTest::SetUp();
    // No Secret Service unless a test starts its own: the password then stays in memory.
    hadBus_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    // An unset variable reads as empty too, so hadBus_ is what tells the two apart on restoring.
    savedBus_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    Keychain::resetForTesting();
    resetModels();
    {
        QMutexLocker lock(&qtLinesMutex);
        qtLines.clear();
    }
    previousHandler = qInstallMessageHandler(captureQtMessage);
    log_ = std::make_unique<testsupport::LogCapture>();
    for (const QString& name : kNotifications)
        NotificationHub::shared().addObserver(this, name, [this, name](const QString&) { posted_.push_back(name); });
    backend = std::make_unique<testsupport::FakeBackend>();
    // A failed assertion here skips the test body, yet TearDown still runs.
    ASSERT_TRUE(backend->running());
    backend->useAsBackend();
    forbidInLog(QString::fromLatin1(testsupport::FakeBackend::kUuid));
}

void BackendTest::TearDown() {
    BackendRequest::cancelAll();
    BackendRequest::setTransferTimeout(BackendRequest::kDefaultTransferTimeout);
    BackendRequest::setDeadline(BackendRequest::kDefaultDeadline);
    NotificationHub::shared().removeObserver(this);
    backend.reset();

    // Nothing logged may carry a secret or a request's query.
    const UserInfo& user = UserInfo::shared();
    // An empty secret is left out because every line contains the empty string.
    for (const QString& secret : {user.passwd, user.deviceid, user.uuid})
        if (!secret.isEmpty()) forbidInLog(secret);
    for (const QString& line : logLines()) {
        for (const QString& secret : forbidden_) EXPECT_FALSE(line.contains(secret)) << "logged a secret: " << line.toStdString();
        // Both characters must appear: "done?" passes, "/a?b=1" fails.
        EXPECT_FALSE(line.contains(u'?') && line.contains(u'=')) << "logged a query: " << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("127.0.0.1:"))) << "logged a request URL: " << line.toStdString();
    }

    qInstallMessageHandler(previousHandler);
    log_.reset();
    resetModels();
    Keychain::resetForTesting();
    if (hadBus_) qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus_);
    IsolatedTest::TearDown();
}

void BackendTest::resetModels() {
    UserInfo::shared() = UserInfo{};
    ServerInfo::shared() = ServerInfo{};
    ConInfo::shared() = ConInfo{};
    VersionInfo::shared() = VersionInfo{};
    ShopInfo::shared() = ShopInfo{};
    PayInfo::shared() = PayInfo{};
    PayOrder::shared() = PayOrder{};
    GiftInfo::shared() = GiftInfo{};
    NewsInfo::shared() = NewsInfo{};
}

int BackendTest::postedCount(const QString& name) const {
    return static_cast<int>(std::count(posted_.begin(), posted_.end(), name));
}

// Lines come grouped by source, not in the order they were logged. While log_ is null the result
// holds Qt's lines alone.
QStringList BackendTest::logLines() const {
    QStringList lines = log_ ? log_->nslogLines() + log_->printLines() : QStringList();
    QMutexLocker lock(&qtLinesMutex);
    return lines + qtLines;
}

bool BackendTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return testsupport::waitUntil(done, timeout);
}

bool BackendTest::settle(std::chrono::milliseconds timeout) {
    const bool idle = testsupport::waitUntil([] { return BackendRequest::pendingCount() == 0; }, timeout);
    // Completions that were delivered start their follow-ups on the next turn.
    QCoreApplication::processEvents();
    // The turn above may have started a follow-up request; the count is then 1 and the result
    // false, although the wait itself succeeded.
    return idle && BackendRequest::pendingCount() == 0;
}
