/*
 * Keeps the model in a function-local static pointer: nothing is built before the first call, and
 * renewing destroys the previous instance.
 */
#include "Quorrin/editor/SharedV2rayConfig.h"

#include <memory>

namespace {

std::unique_ptr<V2rayConfig>& holder() {
    static std::unique_ptr<V2rayConfig> config;
    return config;
}

}  // namespace

V2rayConfig& sharedV2rayConfig() {
    if (!holder()) holder() = std::make_unique<V2rayConfig>();
    return *holder();
}

V2rayConfig& renewSharedV2rayConfig() {
    holder() = std::make_unique<V2rayConfig>();
    return *holder();
}
