#pragma once

#include "backend/BackendTestSupport.h"

#include "Quorrin/service/SignIn.h"

#include <ostream>

// Readable refusals in test failure messages.
inline void PrintTo(const EmptyField& empty, std::ostream* os) {
    *os << "field " << static_cast<int>(empty.field) << " \"" << empty.message.toStdString() << '"';
}

// The backend fixture for the account flows' controllers.
class ServiceTest : public BackendTest {
protected:
    // How many times "error: no ret" has been logged so far.
    qsizetype noRetLines() const { return logLines().count(QStringLiteral("error: no ret")); }

    // Waits until no request is under way, then checks that the sign-in chain was started
    // exactly when `signingIn`, and that nothing but the chain was: no version check, no
    // order list.
    void expectChainOnlyWhen(bool signingIn) {
        ASSERT_TRUE(settle());
        EXPECT_EQ(backend->count("//serverlist"), signingIn ? 1 : 0);
        EXPECT_EQ(backend->count("//updata"), 0);
        EXPECT_EQ(backend->count("//user/queryorder"), 0);
    }
};
