/*
 * Pins the texts that the model's enumerations are written as and read from, along with the lists
 * of choices for free-text fields. The lookups run through the templates enumCases, enumText and
 * enumFromText, which the helpers here wrap so that different enumerations can share one check.
 * Reading must undo writing for each listed case, and a near miss must find nothing. Order is part
 * of the expectations, so moving a case or a choice makes a test fail.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/model/V2rayStruct.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

class V2rayEnumerations : public testsupport::IsolatedTest {};

// The position of the case a text looks up, so lookups of different enumerations fit one table.
template <typename E>
std::optional<int> enumIndex(std::string_view text) {
    // A miss stays std::nullopt and is not turned into a number, because 0 is the valid position
    // of a first case.
    const std::optional<E> found = enumFromText<E>(text);
    return found ? std::optional<int>(static_cast<int>(*found)) : std::nullopt;
}

template <typename E>
std::vector<std::string> textsOf() {
    std::vector<std::string> texts;
    for (E value : enumCases<E>()) {
        // Each text is copied into a std::string of its own, so that the result compares directly
        // with the lists in the test.
        texts.emplace_back(enumText(value));
        // Every case reads back from its own text.
        EXPECT_EQ(enumFromText<E>(enumText(value)), std::optional<E>(value)) << enumText(value);
    }
    return texts;
}

TEST_F(V2rayEnumerations, TextsInCaseOrder) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(textsOf<V2rayLog::LogLevel>(), (Texts{"debug", "info", "warning", "error", "none"}));
    EXPECT_EQ(textsOf<V2rayRoutingSetting::DomainStrategy>(), (Texts{"AsIs", "IPIfNonMatch", "IPOnDemand"}));
    EXPECT_EQ(textsOf<V2rayProtocolInbound>(), (Texts{"http", "shadowsocks", "socks", "vmess"}));
    EXPECT_EQ(textsOf<V2rayInboundSniffing::Dest>(), (Texts{"tls", "http"}));
    EXPECT_EQ(textsOf<V2rayInboundAllocate::Strategy>(), (Texts{"always", "random"}));
    EXPECT_EQ(textsOf<V2rayProtocolOutbound>(),
              (Texts{"blackhole", "freedom", "shadowsocks", "socks", "vmess", "dns", "http"}));
    // "http" and "h2" are separate cases with separate texts; merging them would change what is
    // written for one of the two.
    EXPECT_EQ(textsOf<V2rayStreamSettings::Network>(),
              (Texts{"tcp", "kcp", "ws", "http", "h2", "domainsocket", "quic"}));
    EXPECT_EQ(textsOf<V2rayStreamSettings::Security>(), (Texts{"none", "tls"}));
    EXPECT_EQ(textsOf<V2rayStreamSettingSockopt::Tproxy>(), (Texts{"redirect", "tproxy", "off"}));
    EXPECT_EQ(textsOf<TlsCertificates::Usage>(), (Texts{"encipherment", "verify", "issue"}));
}

TEST_F(V2rayEnumerations, LookupIsExact) {
    EXPECT_EQ(enumFromText<V2rayStreamSettings::Network>("h2"), V2rayStreamSettings::Network::h2);
    EXPECT_EQ(enumFromText<V2rayStreamSettings::Network>("http"), V2rayStreamSettings::Network::http);
    // The text "none" names a real log level here, so it must give that case and not an empty
    // optional.
    EXPECT_EQ(enumFromText<V2rayLog::LogLevel>("none"), V2rayLog::LogLevel::none);

    struct Miss {
        const char* name;
        std::optional<int> found;
    };
    // Matching takes no account of similar spelling: "H2", " ws" and "warn" all miss. The last two
    // entries concern inbound keys. The settingSocks member is written under "settings", so its
    // C++ name is no key, and allocate is a member that has no key at all.
    const std::vector<Miss> misses = {
        {"network in capitals", enumIndex<V2rayStreamSettings::Network>("H2")},
        {"network with a leading space", enumIndex<V2rayStreamSettings::Network>(" ws")},
        {"network with a trailing space", enumIndex<V2rayStreamSettings::Network>("ws ")},
        {"network empty", enumIndex<V2rayStreamSettings::Network>("")},
        {"log level Info", enumIndex<V2rayLog::LogLevel>("Info")},
        {"log level warn", enumIndex<V2rayLog::LogLevel>("warn")},
        {"strategy in lower case", enumIndex<V2rayRoutingSetting::DomainStrategy>("asis")},
        {"inbound protocol VMess", enumIndex<V2rayProtocolInbound>("VMess")},
        {"outbound protocol trojan", enumIndex<V2rayProtocolOutbound>("trojan")},
        {"security TLS", enumIndex<V2rayStreamSettings::Security>("TLS")},
        {"usage sign", enumIndex<TlsCertificates::Usage>("sign")},
        {"a coding key's field name", enumIndex<V2rayInbound::CodingKeys>("settingSocks")},
        {"allocate is no inbound key", enumIndex<V2rayInbound::CodingKeys>("allocate")},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.found, std::nullopt);
    }
}

TEST_F(V2rayEnumerations, ChoiceLists) {
    using Texts = std::vector<std::string>;
    // Positions count as well as contents: the model's default method, "aes-256-cfb", is looked up
    // at index 3 further down, so inserting a choice before it breaks that check.
    EXPECT_EQ(shadowsocksMethodChoices(),
              (Texts{"rc4-md5", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "aes-128-ctr", "aes-192-ctr",
                     "aes-256-ctr", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "camellia-128-cfb", "camellia-192-cfb",
                     "camellia-256-cfb", "bf-cfb", "salsa20", "chacha20", "chacha20-ietf", "chacha20-ietf-poly1305"}));
    EXPECT_EQ(vmessSecurityChoices(), (Texts{"aes-128-gcm", "chacha20-poly1305", "auto", "none"}));
    const Texts headerTypes{"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"};
    EXPECT_EQ(kcpHeaderTypeChoices(), headerTypes);
    EXPECT_EQ(quicHeaderTypeChoices(), headerTypes);
    // The two lists have equal contents but must be two objects. Comparing addresses works because
    // both functions return references.
    EXPECT_NE(&kcpHeaderTypeChoices(), &quicHeaderTypeChoices());
    EXPECT_EQ(quicSecurityChoices(), (Texts{"none", "aes-128-gcm", "chacha20-poly1305"}));

    // The model's own defaults are members of the lists an import checks against.
    EXPECT_EQ(V2rayOutboundShadowsockServer{}.method, shadowsocksMethodChoices()[3]);
    // Index 2 is "auto", the default security of a VMess user.
    EXPECT_EQ(V2rayOutboundVMessUser{}.security, vmessSecurityChoices()[2]);
}

}  // namespace
