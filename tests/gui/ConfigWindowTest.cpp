/*
 * Exercises the configuration window as a user would: listing, dragging, removing and renaming
 * profiles, filling the form, moving between the form and text tabs, and saving. Most tests add
 * profiles first, open the window, act on its widgets, and then compare three places that must
 * agree: the table, the profile list in memory and the stored settings. Changing the selection
 * matters throughout, because it loads a profile into the form and may store the text rebuilt from
 * it. Counters from the fixture show when the server menu was rebuilt or the core started.
 */
#include "gui/ConfigWindowFixture.h"
#include "gui/OutsideRemarks.h"

#include <QMimeData>
#include <QTest>

#include <vector>

using guitest::ConfigWindowTest;

namespace {

// Upper case on purpose for the checks below: the id has to reach the stored text and the form
// exactly as typed.
const QString kUuid = QStringLiteral("5A5C0A2E-2C5B-4E0B-9E4F-7D3E2B1C0A99");

// Five profiles A–E, each remembering its own address in `url` so the editor shows which one
// it loaded.
void addLettered(const QStringList& letters) {
    for (const QString& letter : letters) {
        // These profiles have no text and are not valid, so selecting one has nothing to rewrite.
        V2rayServer::addProfile(letter, QString(), false, QStringLiteral("url-") + letter, QString());
    }
}

// Builds what a drag inside the table carries: row numbers as text, one a line, under the table's
// own format name.
std::unique_ptr<QMimeData> dragged(const QStringList& rows) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("v2ray.item"), rows.join(u'\n').toLatin1());
    return data;
}

TEST_F(ConfigWindowTest, OpensOnAnEmptyListWithTheDefaultProfileAndTheModelsChoices) {
    ConfigWindowController& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Halcyr"));
    // The store was empty, so opening the window added this one profile itself.
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    const auto& seeded = *V2rayServer::profiles().front();
    EXPECT_EQ(seeded.remark, QStringLiteral("default"));
    EXPECT_EQ(seeded.json(), QString());
    EXPECT_FALSE(seeded.isValid);
    EXPECT_EQ(table()->model()->rowCount(), 1);
    EXPECT_EQ(table()->model()->index(0, 0).data().toString(), QStringLiteral("default"));
    // The seeded profile is listed but not selected, so no text is made for it.
    EXPECT_EQ(w.selectedRow(), -1);

    auto items = [&](const char* name) {
        QStringList titles;
        for (int i = 0; i < popup(name)->count(); ++i) titles << popup(name)->itemText(i);
        return titles;
    };
    // Order is part of the check, since the lists are compared item by item.
    EXPECT_EQ(items("shadowsockMethod"),
              QStringList({"rc4-md5", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "aes-128-ctr", "aes-192-ctr",
                           "aes-256-ctr", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "camellia-128-cfb",
                           "camellia-192-cfb", "camellia-256-cfb", "bf-cfb", "salsa20", "chacha20", "chacha20-ietf",
                           "chacha20-ietf-poly1305"}));
    EXPECT_EQ(items("switchProtocol"), QStringList({"vmess", "shadowsocks", "socks", "trojan"}));
    EXPECT_EQ(items("switchNetwork"), QStringList({"tcp", "kcp", "ws", "h2", "domainsocket", "quic"}));
    EXPECT_EQ(items("streamSecurity"), QStringList({"none", "tls"}));
    EXPECT_EQ(items("vmessSecurity"), QStringList({"aes-128-gcm", "chacha20-poly1305", "auto", "none"}));
    EXPECT_EQ(items("tcpHeaderType"), QStringList({"none", "http"}));
    EXPECT_EQ(items("kcpHeader"), QStringList({"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"}));
    EXPECT_EQ(items("quicSecurity"), QStringList({"none", "aes-128-gcm", "chacha20-poly1305"}));
    EXPECT_EQ(items("quicHeaderType"), QStringList({"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"}));
}

TEST_F(ConfigWindowTest, DroppingRowsMovesThemAndSelectsTheLastOneMoved) {
    struct Case {
        const char* what;
        // Text and not numbers, so that a case can carry entries that are no row at all.
        QStringList rows;  // as dragged
        int dropRow;
        QStringList order;
        int selected;
    };
    // The drop row is a gap counted before the move. Dragging row 0 to gap 3 takes A out, leaving
    // B C D E, and the gap shifts to 2, which gives B C A D E with row 2 selected. In the last
    // case "x", the repeated 3 and 17 are ignored; B and D remain, one of them above gap 2, so
    // they land at rows 1 and 2.
    const std::vector<Case> cases = {
        {"row 0 between rows 2 and 3", {"0"}, 3, {"B", "C", "A", "D", "E"}, 2},
        {"row 3 to the top", {"3"}, 0, {"D", "A", "B", "C", "E"}, 0},
        {"rows 0 and 1 to the end", {"0", "1"}, 5, {"C", "D", "E", "A", "B"}, 4},
        {"rows 1 and 3 to the top", {"1", "3"}, 0, {"B", "D", "A", "C", "E"}, 1},
        {"unsorted, repeated and foreign items around row 2", {"3", "x", "1", "3", "17"}, 2, {"A", "B", "D", "C", "E"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V2rayServer::removeAllProfiles();
        addLettered({"A", "B", "C", "D", "E"});
        open();
        // Puts E in the editor first, so the check on the address shows that the moved profile was
        // loaded. That matters most for the third case, where the selected row is 4 before and
        // after but now holds B.
        select(4);
        const int rebuilds = calls_->menuRebuilds;
        const auto data = dragged(c.rows);
        ASSERT_TRUE(table()->model()->canDropMimeData(data.get(), Qt::MoveAction, c.dropRow, 0, QModelIndex()));
        ASSERT_TRUE(table()->model()->dropMimeData(data.get(), Qt::MoveAction, c.dropRow, 0, QModelIndex()));
        EXPECT_EQ(remarks(), c.order);
        // The new order has to be in the settings too, or it would be lost with the list in
        // memory.
        EXPECT_EQ(storedNames(), names());
        EXPECT_EQ(window().selectedRow(), c.selected);
        // Several rows may have moved, yet a single one ends up selected.
        EXPECT_EQ(table()->selectionModel()->selectedRows().size(), 1);
        // The editor loaded the moved profile.
        EXPECT_EQ(field("jsonUrl")->text(), QStringLiteral("url-") + c.order[c.selected]);
        EXPECT_GT(calls_->menuRebuilds, rebuilds);
    }
}

TEST_F(ConfigWindowTest, ADropOntoARowOrOfAnotherKindIsRefused) {
    addLettered({"A", "B", "C"});
    open();
    QAbstractItemModel* model = table()->model();
    // What a drag of rows 2 and 0 carries: each row's index as decimal text.
    const std::unique_ptr<QMimeData> carried(model->mimeData({model->index(2, 0), model->index(0, 0)}));
    EXPECT_EQ(carried->formats(), QStringList({"v2ray.item"}));
    // The indexes were handed over as 2 then 0; the data lists them in ascending order.
    EXPECT_EQ(carried->data(QStringLiteral("v2ray.item")), QByteArray("0\n2"));
    const auto data = dragged({"0"});
    // Row -1 with a valid parent is how Qt describes a drop onto an item instead of between two.
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, model->index(1, 0)));
    EXPECT_FALSE(model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, model->index(1, 0)));
    // The text is a valid row number, so it is the missing format that gets the drop refused.
    QMimeData text;
    text.setText(QStringLiteral("0"));
    EXPECT_FALSE(model->canDropMimeData(&text, Qt::MoveAction, 1, 0, QModelIndex()));
    EXPECT_EQ(remarks(), QStringList({"A", "B", "C"}));
}

TEST_F(ConfigWindowTest, RemovingShowsAndSelectsTheSameRow) {
    struct Case {
        const char* what;
        QStringList profiles;
        int selected;  // −1: none
        QStringList left;
        int shown;     // the selected row afterwards, −1 for none
        QString url;   // what the editor shows
    };
    // The selected row number is kept, or becomes the new last row when it no longer exists:
    // removing row 2 of A B C leaves rows 0 and 1, so row 1 with B is shown. Removing row 0 is
    // different and clears the selection, although B and C remain.
    const std::vector<Case> cases = {
        {"last of three", {"A", "B", "C"}, 2, {"A", "B"}, 1, "url-B"},
        {"middle", {"A", "B", "C"}, 1, {"A", "C"}, 1, "url-C"},
        {"none selected", {"A", "B", "C"}, -1, {"A", "B", "C"}, -1, ""},
        {"row 0", {"A", "B", "C"}, 0, {"B", "C"}, -1, ""},
        {"second of two", {"A", "B"}, 1, {"A"}, 0, "url-A"},
        {"the only one", {"A"}, 0, {}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V2rayServer::removeAllProfiles();
        addLettered(c.profiles);
        open();
        // A new window has no selection, which is what the case with -1 needs.
        if (c.selected >= 0) select(c.selected);
        const int rebuilds = calls_->menuRebuilds;
        find<QToolButton>("removeServerSegment")->click();
        EXPECT_EQ(remarks(), c.left);
        EXPECT_EQ(storedNames(), names());
        EXPECT_EQ(window().selectedRow(), c.shown);
        EXPECT_EQ(field("jsonUrl")->text(), c.url);
        // With nothing selected the editor is empty and the keyboard focus rests on the list.
        if (c.shown < 0) {
            EXPECT_EQ(text(), QString());
            EXPECT_EQ(window().focusWidget(), table());
        }
        // Exactly one rebuild per click, including the case where nothing was selected and nothing
        // was removed.
        EXPECT_EQ(calls_->menuRebuilds, rebuilds + 1);
    }
}

TEST_F(ConfigWindowTest, RemovingTheCurrentProfileForgetsItButStopsNothing) {
    addLettered({"A"});
    V2rayServer::addProfile(QStringLiteral("B"), vmessJson("198.51.100.1", kUuid), true, QStringLiteral("url-B"), QString());
    addLettered({"C"});
    // Saving a valid profile makes it the current one, which the next line confirms before the
    // removal is tried.
    V2rayServer::saveProfileAt(1, true, V2rayServer::profileAt(1)->json());
    ASSERT_EQ(currentName(), V2rayServer::profileAt(1)->name);
    // With the core marked as running, a start caused by the removal would show in the counter.
    calls_->coreRunning = true;
    open();
    select(1);
    const int starts = calls_->coreStarts;
    find<QToolButton>("removeServerSegment")->click();
    EXPECT_EQ(remarks(), QStringList({"A", "C"}));
    // The setting is gone altogether, not replaced by the neighbour that the editor now shows.
    EXPECT_EQ(currentName(), std::nullopt);
    EXPECT_EQ(calls_->coreStarts, starts);
    EXPECT_EQ(field("jsonUrl")->text(), QStringLiteral("url-C"));
}

TEST_F(ConfigWindowTest, AddingAppendsANewServerAndShowsIt) {
    addLettered({"A"});
    open();
    select(0);
    find<QToolButton>("addServerSegment")->click();
    // The new profile goes to the end under a fixed remark, and the selection leaves A for it.
    EXPECT_EQ(remarks(), QStringList({"A", "new server"}));
    EXPECT_EQ(window().selectedRow(), 1);
    EXPECT_EQ(field("jsonUrl")->text(), QString());
}

TEST_F(ConfigWindowTest, OkKeepsTheWindowOpenAndCancelClosesItToTheTray) {
    int trayOnly = 0;
    // Starts from the runtime the fixture installed and changes one callback, so the counters keep
    // working.
    EditorRuntime runtime = editorRuntime();
    runtime.becomeTrayOnly = [&trayOnly] { ++trayOnly; };
    setEditorRuntime(runtime);
    addLettered({"A", "B"});
    ConfigWindowController& w = open();
    select(1);
    find<QPushButton>("okBtn")->click();
    EXPECT_TRUE(w.isVisible()) << "OK saves and stays";
    EXPECT_EQ(trayOnly, 0);

    find<QPushButton>("cancelBtn")->click();
    // Cancel hides the window without destroying it, which is why the reference w can be shown
    // again below.
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(trayOnly, 1);
    // The same window comes back as it was left.
    w.show();
    EXPECT_EQ(w.selectedRow(), 1);
    EXPECT_EQ(remarks(), QStringList({"A", "B"}));
}

TEST_F(ConfigWindowTest, RenamingTakesTextsOnly) {
    addLettered({"A", "B"});
    open();
    QAbstractItemModel* model = table()->model();

    // Through the cell editor, as a user renames.
    table()->edit(model->index(1, 0));
    // The cell editor that edit() opened is a child of the table's viewport, not of the table
    // itself.
    auto* editor = table()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The typed text has to replace the old remark "B" instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Tokyo "));
    editor->insert(QStringLiteral("東京"));  // QTest types ASCII keys only
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits from the event loop.
    EXPECT_TRUE(testsupport::waitUntil([] { return remarks().value(1) != QLatin1String("B"); }, std::chrono::seconds(5)));
    EXPECT_EQ(remarks(), QStringList({"A", "Tokyo 東京"}));
    // The renamed profile is loaded back from the store, so the change is not in the list alone.
    EXPECT_EQ(V2rayItem::loadByName(names()[1])->remark, QStringLiteral("Tokyo 東京"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Tokyo 東京"));
    EXPECT_GE(calls_->menuRebuilds, 1);

    // An empty text is still a text and is accepted as a remark.
    EXPECT_TRUE(model->setData(model->index(0, 0), QString()));
    EXPECT_EQ(remarks(), QStringList({"", "Tokyo 東京"}));

    // Qt could turn 42 into a string, so the model has to look at the type and not at whether a
    // conversion works. Both values leave the remark alone.
    for (const QVariant& value : {QVariant(), QVariant(42)}) {
        model->setData(model->index(1, 0), value);
        EXPECT_EQ(remarks(), QStringList({"", "Tokyo 東京"}));
    }
    // One log line for each of the two refused values.
    EXPECT_EQ(log_.nslogLines().count(QStringLiteral("remark is nil")), 2);
}

TEST_F(ConfigWindowTest, SelectingAnEmptyProfileShowsTheDefaultsAndRewritesNothing) {
    V2rayServer::addBlankProfile();
    open();
    // Something else in the form first, so the defaults are seen to be put there.
    field("vmessPort")->setText(QStringLiteral("1"));
    // Neither value is the default, so seeing 443 and 1350 below proves that selecting a blank
    // profile resets the fields.
    field("kcpMtu")->setText(QStringLiteral("1"));
    select(0);
    EXPECT_EQ(popup("switchProtocol")->currentText(), QStringLiteral("vmess"));
    EXPECT_EQ(field("vmessAddr")->text(), QString());
    EXPECT_EQ(field("vmessPort")->text(), QStringLiteral("443"));
    EXPECT_EQ(field("vmessAlterId")->text(), QStringLiteral("64"));
    EXPECT_EQ(field("vmessLevel")->text(), QStringLiteral("0"));
    EXPECT_EQ(popup("vmessSecurity")->currentText(), QStringLiteral("auto"));
    EXPECT_EQ(popup("switchNetwork")->currentText(), QStringLiteral("tcp"));
    EXPECT_EQ(field("kcpMtu")->text(), QStringLiteral("1350"));
    EXPECT_EQ(field("kcpTti")->text(), QStringLiteral("20"));
    EXPECT_EQ(field("kcpUplinkCapacity")->text(), QStringLiteral("50"));
    EXPECT_EQ(field("kcpDownlinkCapacity")->text(), QStringLiteral("20"));
    EXPECT_EQ(field("kcpReadBufferSize")->text(), QStringLiteral("1"));
    EXPECT_EQ(field("kcpWriteBufferSize")->text(), QStringLiteral("1"));
    EXPECT_EQ(popup("streamSecurity")->currentText(), QStringLiteral("none"));
    // The builder's form starts out verifying the TLS peer.
    EXPECT_FALSE(find<QCheckBox>("streamAllowSecure")->isChecked());
    // These ports and the concurrency are shown on buttons, so their captions are what is read.
    EXPECT_EQ(find<QPushButton>("sockPort")->text(), QStringLiteral("10809"));
    EXPECT_EQ(find<QPushButton>("httpPort")->text(), QStringLiteral("10807"));
    EXPECT_EQ(find<QPushButton>("muxConcurrent")->text(), QStringLiteral("8"));
    EXPECT_FALSE(find<QWidget>("VmessView")->isHidden());
    EXPECT_FALSE(find<QWidget>("tcpView")->isHidden());
    EXPECT_EQ(tip(), QString());
    // The defaults are in the form only. Storing them just because the row was selected would give
    // a blank profile a text nobody entered.
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), QString());
    EXPECT_FALSE(V2rayServer::profileAt(0)->isValid);
}

TEST_F(ConfigWindowTest, TheFormBecomesTheStoredTextAndSavingAgainChangesNoByte) {
    // Set before the window opens; both ports turn up in the inbounds of the generated text.
    UserDefaults::standard().setString(QStringLiteral("localSockPort"), QStringLiteral("1081"));
    UserDefaults::standard().setString(QStringLiteral("localHttpPort"), QStringLiteral("1088"));
    V2rayServer::addBlankProfile();
    V2rayServer::addBlankProfile();
    open();
    select(0);
    field("vmessAddr")->setText(QStringLiteral("203.0.113.7"));
    field("vmessPort")->setText(QStringLiteral("10086"));
    field("vmessUserId")->setText(kUuid);
    field("vmessAlterId")->setText(QStringLiteral("4"));
    choose("vmessSecurity", QStringLiteral("aes-128-gcm"));
    choose("switchNetwork", QStringLiteral("ws"));
    field("wsPath")->setText(QStringLiteral("/ray"));
    field("wsHost")->setText(QStringLiteral("cdn.example.org"));
    // Going to the text tab builds the configuration from the form and also stores it, as the
    // checks on the stored profile show.
    showTab(QStringLiteral("Json"));

    const nlohmann::json outbound = proxyOutbound(text());
    ASSERT_TRUE(outbound.is_object()) << text().toStdString();
    EXPECT_EQ(outbound["protocol"], "vmess");
    const nlohmann::json server = outbound["settings"]["vnext"][0];
    EXPECT_EQ(server["address"], "203.0.113.7");
    // The port typed as text becomes a JSON number here, unlike the inbound ports below.
    EXPECT_EQ(server["port"], 10086);
    EXPECT_EQ(server["users"][0]["id"], kUuid.toStdString());
    EXPECT_EQ(server["users"][0]["alterId"], 4);
    EXPECT_EQ(server["users"][0]["security"], "aes-128-gcm");
    EXPECT_EQ(outbound["streamSettings"]["network"], "ws");
    EXPECT_EQ(outbound["streamSettings"]["wsSettings"]["path"], "/ray");
    EXPECT_EQ(outbound["streamSettings"]["wsSettings"]["headers"]["host"], "cdn.example.org");
    // dump() keeps JSON quotes, so the expected "\"1081\"" says that the inbound port is written
    // as a string.
    std::map<std::string, std::string> ports;
    const nlohmann::json document = parse(text());
    for (const auto& inbound : document["inbounds"]) ports[inbound["protocol"]] = inbound["port"].dump();
    EXPECT_EQ(ports["socks"], "\"1081\"");
    EXPECT_EQ(ports["http"], "\"1088\"");

    const auto stored = V2rayServer::profileAt(0);
    EXPECT_EQ(stored->json(), text());
    EXPECT_TRUE(stored->isValid);
    // Storing a valid text also made this profile the current one.
    EXPECT_EQ(currentName(), stored->name);
    EXPECT_EQ(tip(), QStringLiteral("save success"));
    // The message goes away by itself; the wait allows it four seconds.
    EXPECT_TRUE(testsupport::waitUntil([&] { return tip().isEmpty(); }, std::chrono::seconds(4)));
    // The core was not running: a save starts nothing.
    EXPECT_EQ(calls_->coreStarts, 0);

    const QString first = stored->json();
    // Selecting it again rebuilds the text from the form and stores it; saving once more
    // stores the same bytes. (The first rebuild adds what the import always fills in: the
    // direct outbound's empty "redirect" and an empty "transport".)
    select(1);
    select(0);
    const QString reloaded = V2rayServer::profileAt(0)->json();
    // The whole texts may differ after the first rebuild, so just the server's outbound is
    // compared. From here on the comparison is with the reloaded text, byte for byte.
    EXPECT_EQ(proxyOutbound(reloaded), proxyOutbound(first));
    EXPECT_EQ(text(), reloaded);
    find<QPushButton>("okBtn")->click();
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), reloaded);
    select(1);
    select(0);
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), reloaded);
    // Repeats the save from the text tab and then leaves it, since both routes store by other
    // steps than OK on the form.
    showTab(QStringLiteral("Json"));
    find<QPushButton>("okBtn")->click();
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), reloaded);
    showTab(QStringLiteral("Manual"));
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), reloaded);

    // With the core running, saving the current profile restarts it.
    calls_->coreRunning = true;
    // The profile became current earlier in the test, and coreRunning is now true; together they
    // make this save start the core once.
    find<QPushButton>("okBtn")->click();
    EXPECT_EQ(calls_->coreStarts, 1);
}

// Moving between rows whose texts are what the form makes of them stores nothing, rebuilds
// no menu and restarts no core, even for the current profile while the core runs.
TEST_F(ConfigWindowTest, SelectingRowsThatChangeNothingWritesNothing) {
    V2rayServer::addProfile(QStringLiteral("one"), vmessJson(QStringLiteral("203.0.113.7"), kUuid), true, QString(),
                            QString());
    V2rayServer::addProfile(QStringLiteral("two"), vmessJson(QStringLiteral("203.0.113.8"), kUuid), true, QString(),
                            QString());
    // Makes row 0 the current profile without saving it through the window, so that a needless
    // store of that row would be able to restart the core.
    UserDefaults::standard().setString(QStringLiteral("v2rayCurrentServerName"), V2rayServer::profileAt(0)->name);
    open();
    showTab(QStringLiteral("Manual"));
    // The first visit of each row stores what the form makes of the builder's text.
    select(0);
    // Both rows are visited and row 0 once more, which settles their texts before the counting
    // starts.
    select(1);
    select(0);
    calls_->coreRunning = true;
    UserDefaults& d = UserDefaults::standard();
    // Writes still pending are flushed first, or they would be counted against the selections
    // below.
    ASSERT_TRUE(d.synchronize());
    const int writes = d.writeCountForTesting();
    int changes = 0;
    QObject::connect(&d, &UserDefaults::changed, &window(), [&changes] { ++changes; });
    const int rebuilds = calls_->menuRebuilds;
    const QString first = V2rayServer::profileAt(0)->json();

    // Ends on row 0, the current profile, so the edit after the loop is made to the one whose save
    // restarts the core.
    for (int row : {1, 0, 1, 0}) {
        select(row);
        EXPECT_EQ(tip(), QString());
        EXPECT_EQ(text(), V2rayServer::profileAt(row)->json());
    }
    // Flushed again before comparing, so that a write merely waiting to happen cannot go
    // unnoticed.
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(d.writeCountForTesting(), writes);
    EXPECT_EQ(calls_->menuRebuilds, rebuilds);
    EXPECT_EQ(calls_->coreStarts, 0);
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), first);

    // A real change is still saved from the form when the user confirms it.
    field("vmessAddr")->setText(QStringLiteral("203.0.113.9"));
    find<QPushButton>("okBtn")->click();
    EXPECT_EQ(proxyOutbound(V2rayServer::profileAt(0)->json())["settings"]["vnext"][0]["address"], "203.0.113.9");
    EXPECT_GT(changes, 0);
    // One start in total, and it comes from the confirmed change; the four selections caused none.
    EXPECT_EQ(calls_->coreStarts, 1);
}

TEST_F(ConfigWindowTest, SocksUsersFollowTheTwoFieldsAndNeverLeakIntoTheNextProfile) {
    V2rayServer::addBlankProfile();
    open();
    select(0);
    struct Case {
        const char* what;
        QString user, pass;
        nlohmann::json users;  // null: no user list
    };
    // The user list exists as soon as either field is filled. With the password alone the entry is
    // still written, with an empty user name, while two empty fields leave the key out altogether.
    const std::vector<Case> cases = {
        {"both empty", "", "", nullptr},
        {"password alone", "", "p4ss", nlohmann::json::parse(R"([{"user":"","pass":"p4ss","level":0}])")},
        {"both", "alice", "s3cret", nlohmann::json::parse(R"([{"user":"alice","pass":"s3cret","level":0}])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases save into the same profile, so a list left over from an earlier case would be
        // seen as well.
        choose("switchProtocol", QStringLiteral("socks"));
        field("socks5Addr")->setText(QStringLiteral("192.0.2.5"));
        field("socks5Port")->setText(QStringLiteral("1080"));
        field("socks5User")->setText(c.user);
        field("socks5Pass")->setText(c.pass);
        find<QPushButton>("okBtn")->click();
        const nlohmann::json server = proxyOutbound(V2rayServer::profileAt(0)->json())["settings"]["servers"][0];
        EXPECT_EQ(server["address"], "192.0.2.5");
        // The key must be absent, not present with an empty list.
        if (c.users.is_null()) {
            EXPECT_FALSE(server.contains("users")) << server.dump();
        } else {
            EXPECT_EQ(server["users"], c.users);
        }
    }

    // A shadowsocks profile with a port, then a vmess one and a socks one without users:
    // nothing of the first stays in the form.
    V2rayServer::addBlankProfile();
    V2rayServer::addProfile(QStringLiteral("vmess"), vmessJson("198.51.100.2", kUuid), true, QString(), QString());
    // Row 1 is the blank profile just added and becomes the shadowsocks one; row 0 is the socks
    // profile and row 2 the vmess one.
    select(1);
    choose("switchProtocol", QStringLiteral("shadowsocks"));
    field("shadowsockAddr")->setText(QStringLiteral("192.0.2.9"));
    field("shadowsockPort")->setText(QStringLiteral("8388"));
    field("shadowsockPass")->setText(QStringLiteral("ss-secret"));
    choose("shadowsockMethod", QStringLiteral("aes-256-gcm"));
    find<QPushButton>("okBtn")->click();
    ASSERT_TRUE(V2rayServer::profileAt(1)->isValid) << tip().toStdString();

    // Row 0 kept the last case of the loop, so the form now holds a user that the next selection
    // has to clear.
    select(0);  // socks with alice
    EXPECT_EQ(field("socks5User")->text(), QStringLiteral("alice"));
    select(2);  // vmess: no socks user, no shadowsocks port
    EXPECT_EQ(field("socks5User")->text(), QString());
    EXPECT_EQ(field("socks5Pass")->text(), QString());
    EXPECT_EQ(field("shadowsockPort")->text(), QString());
    EXPECT_EQ(field("shadowsockPass")->text(), QString());
    EXPECT_EQ(field("vmessUserId")->text(), kUuid);
}

TEST_F(ConfigWindowTest, TextThatIsNoJsonIsReportedAndNotStored) {
    V2rayServer::addProfile(QStringLiteral("A"), vmessJson("198.51.100.3", kUuid), true, QString(), QString());
    open();
    select(0);
    showTab(QStringLiteral("Json"));
    // Read after the selection, because selecting the row may already have stored the form's
    // version of the text.
    const QString stored = V2rayServer::profileAt(0)->json();
    find<QPlainTextEdit>("configText")->setPlainText(QStringLiteral("{oops"));
    // Leaving the text tab parses the text. It cannot be parsed, so the stored one and its valid
    // mark stay as they were.
    showTab(QStringLiteral("Manual"));
    EXPECT_EQ(tip(), QStringLiteral("invalid json"));
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), stored);
    EXPECT_TRUE(V2rayServer::profileAt(0)->isValid);

    // Kept: OK on the text tab stores the text as it is, marked not valid.
    showTab(QStringLiteral("Json"));
    find<QPlainTextEdit>("configText")->setPlainText(QStringLiteral("{oops"));
    // An explicit save differs from leaving the tab: the broken text is stored so the user's
    // typing is not lost, but marked not valid.
    window().saveServerRow();
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), QStringLiteral("{oops"));
    EXPECT_FALSE(V2rayServer::profileAt(0)->isValid);
    EXPECT_EQ(tip(), QStringLiteral("invalid json"));

    // A broken stored text fills the form but is never rewritten by selecting it.
    V2rayServer::addBlankProfile();
    select(1);
    // Row 0 is left and selected again, so the window has to load the broken text afresh.
    select(0);
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), QStringLiteral("{oops"));
    EXPECT_EQ(text(), QStringLiteral("{oops"));
}

TEST_F(ConfigWindowTest, TheViewsFollowTheNetworkAndTheProtocol) {
    V2rayServer::addBlankProfile();
    open();
    // The last two entries are values the pop-up does not offer; both fall back to the tcp view.
    const std::vector<std::pair<QString, const char*>> networks = {
        {"tcp", "tcpView"}, {"kcp", "kcpView"},          {"ws", "wsView"},     {"h2", "h2View"},
        {"domainsocket", "dsView"}, {"quic", "quicView"}, {"grpc", "tcpView"}, {"", "tcpView"},
    };
    const QStringList netViews = {"tcpView", "kcpView", "dsView", "wsView", "h2View", "quicView"};
    for (const auto& [network, shown] : networks) {
        SCOPED_TRACE(network.toStdString());
        window().switchNetworkView(network);
        for (const QString& view : netViews) {
            // Compares all six views each time, so exactly one may be showing. isHidden() gives
            // the widget's own state and does not depend on which tab is in front.
            EXPECT_EQ(find<QWidget>(view.toLatin1().constData())->isHidden(), view != QLatin1String(shown)) << view.toStdString();
        }
    }
    // Unlike the network, an unknown protocol has no fallback: for "http" the expected name is
    // empty, matches none of the four views, and all are hidden.
    const std::vector<std::pair<QString, QString>> protocols = {
        {"vmess", "VmessView"}, {"shadowsocks", "ShadowsocksView"}, {"socks", "SocksView"},
        {"trojan", "TrojanView"}, {"http", ""},
    };
    const QStringList serverViews = {"VmessView", "ShadowsocksView", "SocksView", "TrojanView"};
    for (const auto& [protocol, shown] : protocols) {
        SCOPED_TRACE(protocol.toStdString());
        window().switchProtocolView(protocol);
        for (const QString& view : serverViews) {
            EXPECT_EQ(find<QWidget>(view.toLatin1().constData())->isHidden(), view != shown) << view.toStdString();
        }
    }

    // The pop-ups switch the views; with nothing selected they change nothing.
    choose("switchNetwork", QStringLiteral("kcp"));
    EXPECT_FALSE(find<QWidget>("kcpView")->isHidden());
    choose("switchProtocol", QStringLiteral("socks"));
    EXPECT_FALSE(find<QWidget>("SocksView")->isHidden());
    // With index -1 there is no current choice, and the kcp view chosen before stays instead of
    // falling back to tcp.
    popup("switchNetwork")->setCurrentIndex(-1);
    window().switchSteamNetwork();
    EXPECT_FALSE(find<QWidget>("kcpView")->isHidden());
}

TEST_F(ConfigWindowTest, AnOutsideReloadKeepsTheEditedProfileSelectedOrClearsTheEditor) {
    addLettered({"A", "B", "C"});
    open();
    select(1);
    // The sync adds one at the end and the ping sweep reorders: the selection follows B.
    V2rayServer::addProfile(QStringLiteral("D"), QString(), false, QStringLiteral("url-D"), QString());
    // With D added the list is A B C D; moving row 1 to row 3 gives A C D B, so the selection has
    // to be at row 3.
    V2rayServer::moveProfile(1, 3);
    // The list changed outside the window, which is told of it here. It has to find the edited
    // profile again by identity, as row 1 now holds C.
    V2rayServer::refreshViews();
    EXPECT_EQ(window().selectedRow(), 3);
    EXPECT_EQ(field("jsonUrl")->text(), QStringLiteral("url-B"));

    // The edited profile goes: nothing stays selected or shown.
    V2rayServer::removeProfileAt(3);
    V2rayServer::refreshViews();
    // No neighbour is selected when the profile was removed from outside, unlike a removal with
    // the window's own button.
    EXPECT_EQ(window().selectedRow(), -1);
    EXPECT_EQ(field("jsonUrl")->text(), QString());
    EXPECT_EQ(text(), QString());
}

TEST_F(ConfigWindowTest, ScreenshotsOfBothTabs) {
    V2rayServer::addProfile(QStringLiteral("Tokyo"), vmessJson("203.0.113.7", kUuid), true, QString(), QString());
    addLettered({"Osaka", "Seoul"});
    ConfigWindowController& w = open();
    select(0);
    // Renders the window into an image. The test checks that both pictures are made and saved, not
    // how they look, so judging them is left to a person.
    const QImage form = w.grab().toImage();
    EXPECT_FALSE(form.isNull());
    EXPECT_TRUE(form.save(screenshotPath(QStringLiteral("config-window-form"))));
    showTab(QStringLiteral("Json"));
    EXPECT_TRUE(w.grab().toImage().save(screenshotPath(QStringLiteral("config-window-json"))));
}

// Remarks from links are shown tamed in the table; editing starts from the remark as stored.
TEST_F(ConfigWindowTest, RemarksAreShownTamedAndKeptAsTheyCame) {
    // Each entry pairs the remark as stored with the form the table should show.
    const std::vector<guitest::OutsideRemark> remarks = guitest::outsideRemarks();
    for (const auto& r : remarks) V2rayServer::addProfile(r.stored, QString(), false, QString(), QString());
    open();
    ASSERT_EQ(table()->model()->rowCount(), static_cast<int>(remarks.size()));
    for (std::size_t i = 0; i < remarks.size(); ++i) {
        SCOPED_TRACE(remarks[i].what);
        const QModelIndex index = table()->model()->index(static_cast<int>(i), 0);
        // The display role carries the tamed text and the edit role the stored one. If editing
        // began with the shown text, confirming without a change would overwrite the original
        // remark.
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), remarks[i].shown);
        EXPECT_EQ(index.data(Qt::EditRole).toString(), remarks[i].stored);
        EXPECT_EQ(V2rayServer::profiles()[i]->remark, remarks[i].stored);
    }
}

}  // namespace
