#include "Quorrin/builder/CoreShadowsocks.h"

#include <algorithm>

const std::vector<std::string>& coreShadowsocksMethods() {
    // v2ray 4.34 (Debian 12), checked one by one with "v2ray -test -config". It also takes the
    // "aead_" spellings of the same ciphers, which no link or server writes.
    static const std::vector<std::string> methods = {
        "aes-128-gcm", "aes-256-gcm", "chacha20-poly1305", "chacha20-ietf-poly1305", "none", "plain",
    };
    return methods;
}

bool coreRunsShadowsocksMethod(std::string_view method) {
    const std::vector<std::string>& methods = coreShadowsocksMethods();
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}
