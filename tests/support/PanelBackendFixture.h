#pragma once

#include "support/PanelBackend.h"
#include "support/PanelFixture.h"

#include <memory>

namespace testsupport {

// The panel fixture with the tests' fake backend serving as the account service.
class PanelBackendFixture : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        backend_ = std::make_unique<PanelBackend>();
    }
    void TearDown() override {
        PanelFixture::TearDown();
        backend_.reset();
    }

    PanelBackend& backend() { return *backend_; }
    // A new backend in place of the old one: new scripts, no requests seen.
    void freshBackend() { backend_ = std::make_unique<PanelBackend>(); }

private:
    std::unique_ptr<PanelBackend> backend_;
};

}  // namespace testsupport
