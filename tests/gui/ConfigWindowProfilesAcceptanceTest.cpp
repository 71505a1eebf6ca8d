/*
 * Fills the form for a range of protocols and transports, saves each profile and has the core
 * check the resulting configuration text. Each case gets a blank profile of its own: its row is
 * selected, its fill function sets the fields, and OK stores the text. The row is then left and
 * selected again, so the window reads its own text back and rebuilds it, and that second text is
 * checked as well. An extra blank row exists to give the selection somewhere else to go.
 */
#include "gui/ConfigWindowFixture.h"
#include "support/CoreCheck.h"

#include <QTemporaryDir>

#include <functional>

using guitest::ConfigWindowTest;

namespace {

// Every kind of profile the form can make is a configuration the real core accepts, as
// first saved and as saved again after the window read it back.
TEST_F(ConfigWindowTest, EveryProfileTheFormStoresPassesTheCoresTest) {
    // Holds the files handed to the core and removes them when the test ends.
    QTemporaryDir scratch;
    struct Case {
        const char* what;
        std::function<void()> fill;
    };
    const QString uuid = QStringLiteral("27848739-7E62-4138-9FD3-98ED2FF0B783");
    // The server part shared by the vmess cases, which then differ in transport, header and
    // security alone. It captures by reference and is called while this test's locals are alive.
    auto vmessServer = [&] {
        choose("switchProtocol", QStringLiteral("vmess"));
        field("vmessAddr")->setText(QStringLiteral("203.0.113.7"));
        field("vmessPort")->setText(QStringLiteral("10086"));
        field("vmessUserId")->setText(uuid);
        field("vmessAlterId")->setText(QStringLiteral("0"));
    };
    // Fields go through choose() where a pop-up is involved, so that the views and dependent state
    // follow as they would for a user. Fill functions set what their case needs and rely on the
    // defaults that selecting a blank profile puts in the form.
    const std::vector<Case> cases = {
        {"vmess over tcp", [&] { vmessServer(); choose("switchNetwork", QStringLiteral("tcp")); }},
        {"vmess over tcp with an http header",
         [&] {
             vmessServer();
             choose("switchNetwork", QStringLiteral("tcp"));
             choose("tcpHeaderType", QStringLiteral("http"));
         }},
        {"vmess over ws with tls",
         [&] {
             vmessServer();
             choose("vmessSecurity", QStringLiteral("chacha20-poly1305"));
             choose("switchNetwork", QStringLiteral("ws"));
             field("wsPath")->setText(QStringLiteral("/ray"));
             field("wsHost")->setText(QStringLiteral("cdn.example.org"));
             choose("streamSecurity", QStringLiteral("tls"));
             field("streamTlsServerName")->setText(QStringLiteral("cdn.example.org"));
         }},
        {"vmess over mkcp",
         [&] {
             vmessServer();
             choose("switchNetwork", QStringLiteral("kcp"));
             choose("kcpHeader", QStringLiteral("wechat-video"));
             find<QCheckBox>("kcpCongestion")->setChecked(true);
         }},
        {"vmess over h2",
         [&] {
             vmessServer();
             choose("switchNetwork", QStringLiteral("h2"));
             field("h2Host")->setText(QStringLiteral("h2.example.org"));
             field("h2Path")->setText(QStringLiteral("/h2"));
             choose("streamSecurity", QStringLiteral("tls"));
         }},
        {"vmess over quic",
         [&] {
             vmessServer();
             choose("switchNetwork", QStringLiteral("quic"));
             choose("quicSecurity", QStringLiteral("aes-128-gcm"));
             field("quicKey")->setText(QStringLiteral("k3y"));
             choose("quicHeaderType", QStringLiteral("srtp"));
         }},
        {"vmess over a domain socket",
         [&] {
             vmessServer();
             choose("switchNetwork", QStringLiteral("domainsocket"));
             field("dsPath")->setText(QStringLiteral("/tmp/quorrin-test.sock"));
         }},
        {"shadowsocks",
         [&] {
             choose("switchProtocol", QStringLiteral("shadowsocks"));
             field("shadowsockAddr")->setText(QStringLiteral("198.51.100.7"));
             field("shadowsockPort")->setText(QStringLiteral("8388"));
             field("shadowsockPass")->setText(QStringLiteral("password-123"));
             choose("shadowsockMethod", QStringLiteral("chacha20-ietf-poly1305"));
             choose("switchNetwork", QStringLiteral("tcp"));
         }},
        {"socks with a user",
         [&] {
             choose("switchProtocol", QStringLiteral("socks"));
             field("socks5Addr")->setText(QStringLiteral("192.0.2.5"));
             field("socks5Port")->setText(QStringLiteral("1080"));
             field("socks5User")->setText(QStringLiteral("alice"));
             field("socks5Pass")->setText(QStringLiteral("s3cret"));
             choose("switchNetwork", QStringLiteral("tcp"));
         }},
        {"socks without a user",
         [&] {
             choose("switchProtocol", QStringLiteral("socks"));
             field("socks5Addr")->setText(QStringLiteral("192.0.2.5"));
             field("socks5Port")->setText(QStringLiteral("1080"));
             // Cleared explicitly so that this case has no user whatever the form held from the
             // case before it.
             field("socks5User")->clear();
             field("socks5Pass")->clear();
             choose("switchNetwork", QStringLiteral("tcp"));
         }},
    };
    // One blank profile per case, and one more to step away to.
    for (std::size_t i = 0; i <= cases.size(); ++i) V2rayServer::addBlankProfile();
    // Opened after the profiles exist. The ten cases have rows 0 to 9, and row 10 is the spare
    // one.
    open();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const int row = static_cast<int>(i);
        // Selecting loads the profile into the form, so it must come before the fill, which it
        // would overwrite.
        select(row);
        cases[i].fill();
        find<QPushButton>("okBtn")->click();
        const auto saved = V2rayServer::profileAt(row);
        // Stops here if the form's own check refused the fields; the status line tells which, and
        // the core would have nothing useful to judge.
        ASSERT_TRUE(saved->isValid) << tip().toStdString();
        const QString path = scratch.filePath(QStringLiteral("profile-%1.json").arg(i));
        const testsupport::CoreVerdict first = testsupport::checkConfigTextWithCore(saved->json(), path);
        EXPECT_TRUE(first.accepted) << first.output.toStdString() << "\n" << saved->json().toStdString();

        // Selecting the row that is already current changes nothing, so the spare row 10 is
        // visited first to make the window load the profile anew.
        select(static_cast<int>(cases.size()));
        select(row);
        const QString again = V2rayServer::profileAt(row)->json();
        // The text may differ from the first save, because reading it back can add defaults; it is
        // the core's verdict that must hold, not equality.
        const testsupport::CoreVerdict second = testsupport::checkConfigTextWithCore(again, path);
        EXPECT_TRUE(second.accepted) << second.output.toStdString() << "\n" << again.toStdString();
    }
}

}  // namespace
