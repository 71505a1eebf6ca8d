/*
 * Checks FormatScript, which lays out configuration and dns texts by running a JavaScript source
 * in an engine, and formatBuiltConfig, which makes the same layout without that engine. The early
 * tests compare fixed inputs with literal results and watch the error argument and the message
 * handler. A larger test sends the same calls through node and compares the two lists of results
 * by position. The last test formats built documents both directly and through the script, and
 * expects equal text or, for some inputs, no direct result.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/builder/FormatScript.h"
#include "platform/ProcessRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <thread>

namespace {

using namespace std::chrono_literals;

// One call of formatConfigJson: the two texts given, the text returned, and what the error
// argument holds afterwards.
struct FormatCase {
    const char* name;
    QString config;
    QString dns;
    QString expected;
    QString expectedError;  // "" when error must stay untouched
};

TEST(FormatConfigJson, OrdersSectionsAndReplacesDns) {
    // Put into error before each call and expected back where the call succeeds. Starting from a
    // non-empty text tells "left alone" apart from "cleared", which an empty start could not.
    const QString untouched = QStringLiteral("untouched");
    // Members come out in the script's order whatever the input order: zzz, routing, dns, log,
    // inbounds becomes log, inbounds, dns, routing, with zzz gone and the document's own dns
    // replaced by the dns argument. A top-level null, false, 0 or "" is valid JSON but counts as
    // false in JavaScript, and it comes back unchanged with an error. An object or an array counts
    // as true, so even [1,2] yields a result holding just dns. Empty input has an error message of
    // its own.
    const std::vector<FormatCase> cases = {
        {"order fixed, unknown and own dns dropped",
         QStringLiteral(R"({"zzz":1,"routing":{"a":1},"dns":{"servers":["8.8.8.8"]},"log":{"loglevel":"info"},"inbounds":[]})"),
         QStringLiteral(""),
         QStringLiteral("{\n  \"log\": {\n    \"loglevel\": \"info\"\n  },\n  \"inbounds\": [],\n  \"dns\": {},\n  \"routing\": {\n    \"a\": 1\n  }\n}"),
         untouched},
        {"dns text not json gives an empty object", QStringLiteral(R"({"log":null})"), QStringLiteral("{oops"),
         QStringLiteral("{\n  \"log\": null,\n  \"dns\": {}\n}"), untouched},
        {"dns null", QStringLiteral(R"({"log":{}})"), QStringLiteral("null"),
         QStringLiteral("{\n  \"log\": {},\n  \"dns\": null\n}"), untouched},
        {"dns array", QStringLiteral(R"({})"), QStringLiteral(R"(["1.1.1.1"])"),
         QStringLiteral("{\n  \"dns\": [\n    \"1.1.1.1\"\n  ]\n}"), untouched},
        {"array input keeps only dns", QStringLiteral("[1,2]"), QStringLiteral(""), QStringLiteral("{\n  \"dns\": {}\n}"),
         untouched},
        {"slash unescaped, zero fraction dropped", QStringLiteral(R"({"log":{"access":"/var/log/a","n":1.0}})"),
         QStringLiteral(""),
         QStringLiteral("{\n  \"log\": {\n    \"access\": \"/var/log/a\",\n    \"n\": 1\n  },\n  \"dns\": {}\n}"), untouched},
        {"empty input", QStringLiteral(""), QStringLiteral(""), QStringLiteral(""),
         QStringLiteral("error: cannot decode uri")},
        {"null", QStringLiteral("null"), QStringLiteral(""), QStringLiteral("null"),
         QStringLiteral("error: cannot parse json")},
        {"false", QStringLiteral("false"), QStringLiteral(""), QStringLiteral("false"),
         QStringLiteral("error: cannot parse json")},
        {"zero", QStringLiteral("0"), QStringLiteral(""), QStringLiteral("0"), QStringLiteral("error: cannot parse json")},
        {"empty string", QStringLiteral("\"\""), QStringLiteral(""), QStringLiteral("\"\""),
         QStringLiteral("error: cannot parse json")},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error = untouched;
        EXPECT_EQ(FormatScript::formatConfigJson(c.config, c.dns, error), c.expected);
        EXPECT_EQ(error, c.expectedError);
    }
}

// The script's console goes to the message handler; these keep what it says.
QStringList& engineLines() {
    // A static reached through a function, because a Qt message handler is a plain function
    // pointer: the lambda installed below cannot capture a local list.
    static QStringList lines;
    return lines;
}

TEST(FormatConfigJson, AnUnsetOrBrokenDnsTextLeavesNoParseErrorInTheLog) {
    engineLines().clear();
    // The handler applies to the whole process, so the previous one is kept and put back once the
    // last line has been collected.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { engineLines() << message; });
    QString error;
    // An unset text, one of blanks only and a broken one must all end as an empty dns object,
    // without a word from the engine.
    for (const QString& dns : {QString(), QStringLiteral("  "), QStringLiteral("{oops")}) {
        EXPECT_EQ(FormatScript::formatConfigJson(QStringLiteral(R"({"log":{}})"), dns, error),
                  QStringLiteral("{\n  \"log\": {},\n  \"dns\": {}\n}"));
    }
    // A copy taken before the deliberate parse error below, which adds to the same static list.
    const QStringList quiet = engineLines();
    // What the engine says does reach the handler: a text that is not JSON is reported.
    FormatScript::jsonBeautyFormat(QStringLiteral("{oops"));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(quiet.isEmpty()) << quiet.join(u'\n').toStdString();
    EXPECT_EQ(error, QString());
    // Guards the emptiness check above: if the handler were not receiving the engine's lines at
    // all, quiet would be empty for the wrong reason, and this comparison would fail.
    EXPECT_GT(engineLines().size(), quiet.size());
}

TEST(FormatConfigJson, TextThatIsNotJsonComesBackWithTheEngineMessage) {
    QString error;
    const QString input = QStringLiteral("{\"log\": ");
    // On a parse failure the caller gets its own text back, so the result alone does not show the
    // failure; error does.
    EXPECT_EQ(FormatScript::formatConfigJson(input, QString(), error), input);
    EXPECT_TRUE(error.startsWith(QLatin1String("error: "))) << error.toStdString();
    // "error: " is 7 characters long, so a greater size means that a message follows the prefix.
    EXPECT_GT(error.size(), 7);
}

TEST(FormatScript, ArgumentsArePassedUnchangedWhateverTheyHold) {
    // Quotes, backslashes, percent signs and script-looking text reach the script as data.
    const QString tricky = QStringLiteral(R"({"a":"\"); throw 1; (\"","b":"%41%%","c":"\\","d":"你好 😀","e":"a+b&c=d"})");
    // The "b" member shows that decoding happens exactly once: "%41%%" travels as "%2541%25%25"
    // and decodes to itself, while a second decoding would turn "%41" into "A" and stumble over
    // "%%".
    EXPECT_EQ(FormatScript::jsonBeautyFormat(tricky),
              QStringLiteral("{\n  \"a\": \"\\\"); throw 1; (\\\"\",\n  \"b\": \"%41%%\",\n  \"c\": \"\\\\\",\n"
                             "  \"d\": \"你好 😀\",\n  \"e\": \"a+b&c=d\"\n}"));
    // Blank, slash, percent sign and the two UTF-8 bytes of é (C3 A9) are escaped, while colon and
    // square brackets stay as they are.
    EXPECT_EQ(FormatScript::encodeArgument(QStringLiteral("a b/é:[x]%")), QStringLiteral("a%20b%2F%C3%A9:[x]%25"));
}

TEST(FormatScript, WorksOnOtherThreads) {
    QString fromThread;
    // Joined before fromThread is read, so the two threads do not touch the string at the same
    // time.
    std::thread([&] { fromThread = FormatScript::jsonBeautyFormat(QStringLiteral("{\"a\":[1,{}]}")); }).join();
    EXPECT_EQ(fromThread, QStringLiteral("{\n  \"a\": [\n    1,\n    {}\n  ]\n}"));
}

// Runs the same script under node and compares every result text for text: the layout,
// number forms, escapes and member order must be ECMAScript's.
TEST(FormatScript, MatchesNodeTextForText) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // A machine without node fails this test instead of skipping it, so the comparison cannot
    // silently drop out.
    ASSERT_FALSE(node.isEmpty()) << "node is installed by scripts/install-deps.sh";

    struct Call {
        QString function;
        QStringList arguments;
    };
    // Chosen for the places where ECMAScript's output is surprising. Array indexes come first in
    // ascending order, so the first text yields 1, 2, 10, 4294967294 and then b, a, 01, -1,
    // 4294967295 as inserted. Numbers pass through a double: 9007199254740993 becomes
    // 9007199254740992, -0 becomes 0, and 1e21 is written 1e+21 while 1e20 is written out in full.
    // A repeated key keeps its first place and takes its last value, so a, b, a gives a:3, b:2.
    const QStringList corpus = {
        QStringLiteral(R"({"b":1,"2":2,"a":3,"1":4,"10":5,"01":6,"-1":7,"4294967295":8,"4294967294":9})"),
        QStringLiteral(R"([1.0, -0, 1e21, 1e20, 1e-7, 1e-6, 0.1, 123456789012345678901234567890, 9007199254740993, 1.5e300, -2.5e-300, 5e-324])"),
        QStringLiteral(R"({"s":"/\/", "u":"\u2028\u2029", "c":"\u0000\u0001\u001f\u007f", "q":"\"\\\b\f\n\r\t", "nb":"😀\ud83d\ude00", "lone":"\ud800x"})"),
        QStringLiteral(R"({"e":{}, "a":[], "n":[[],[{}]], "z":{"y":{"x":{}}}})"),
        QStringLiteral(R"({"a":1,"b":2,"a":3})"),
        QStringLiteral(R"(true)"),
        QStringLiteral(R"("text")"),
        QStringLiteral(R"(12.50)"),
        QStringLiteral(R"({"log":{"loglevel":"info"},"dns":{"x":1},"transport":null,"outbounds":[{"tag":"proxy","settings":{"vnext":[{"port":443}]}}],"inbounds":[{"port":"1080"}],"reverse":{},"policy":{},"stats":{},"api":{},"outboundDetour":[],"outbound":{},"inboundDetour":[],"inbound":{},"routing":{"rules":[]}})"),
        QStringLiteral(R"({"__proto__":{"a":1},"constructor":2,"log":3})"),
        QStringLiteral(R"(  {"ws" : 1 }  )"),
        QStringLiteral(R"({"bad": )"),
        QStringLiteral(R"(0)"),
        QStringLiteral(R"(-0)"),
        QStringLiteral(R"([])"),
    };
    // Each text is combined with each of these four, besides one call of JsonBeautyFormat: 15
    // texts give 15 * (1 + 4) = 75 calls.
    const QStringList dnsTexts = {QString(), QStringLiteral("null"), QStringLiteral(R"({"servers":["1.1.1.1","localhost"]})"),
                                  QStringLiteral("{bad")};
    std::vector<Call> calls;
    for (const QString& text : corpus) {
        calls.push_back({QStringLiteral("JsonBeautyFormat"), {text}});
        for (const QString& dns : dnsTexts) calls.push_back({QStringLiteral("V2rayConfigFormat"), {text, dns}});
    }

    QTemporaryDir dir;
    QJsonArray encodedCalls;
    for (const Call& c : calls) {
        QJsonArray args;
        // Encoded here because the driver applies the script's functions directly to these
        // strings; FormatScript::call further down is given the plain texts.
        for (const QString& a : c.arguments) args.append(FormatScript::encodeArgument(a));
        encodedCalls.append(QJsonArray{c.function, args});
    }
    QFile input(dir.filePath(QStringLiteral("calls.json")));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(QJsonDocument(encodedCalls).toJson(QJsonDocument::Compact));
    // Closed, like the driver below, so that the buffered bytes are on disk before node opens the
    // file.
    input.close();
    QFile driver(dir.filePath(QStringLiteral("driver.js")));
    ASSERT_TRUE(driver.open(QIODevice::WriteOnly));
    // Standard output carries the results as one JSON array. A line logged there by the script
    // would make it unreadable, so logging is switched off before the script's source.
    driver.write("console.log = function () {};\n");
    driver.write(FormatScript::source().toUtf8());
    // argv[0] and argv[1] are node and the driver, so argv[2] is calls.json. The map keeps the
    // order of the calls, which lets result i be matched with calls[i].
    driver.write(
        "\nconst calls = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
        "const fns = { V2rayConfigFormat, JsonBeautyFormat };\n"
        "const out = calls.map(([fn, args]) => fns[fn].apply(null, args));\n"
        "process.stdout.write(JSON.stringify(out));\n");
    driver.close();

    const ProcessRunner::Result r = ProcessRunner::runForOutput(node, {driver.fileName(), input.fileName()}, 60s);
    ASSERT_TRUE(r.succeeded());
    // Output that is not a JSON array turns into an empty array here, and the size check below
    // then catches it.
    const QJsonArray expected = QJsonDocument::fromJson(r.output).array();
    // Fatal, since the loop indexes expected by the position in calls.
    ASSERT_EQ(expected.size(), static_cast<qsizetype>(calls.size()));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        SCOPED_TRACE((c.function + u' ' + c.arguments.join(QStringLiteral(" | "))).toStdString());
        // A call without a result is given a placeholder text, so it shows up as a mismatch under
        // its own trace instead of throwing.
        const QString ours = FormatScript::call(c.function, c.arguments).value_or(QStringLiteral("<none>"));
        const QString theirs = expected[static_cast<qsizetype>(i)].toString();
        // Both engines report a JSON syntax error, each in its own words.
        if (theirs.startsWith(QLatin1String("error: SyntaxError"))) {
            EXPECT_TRUE(ours.startsWith(QLatin1String("error: SyntaxError"))) << ours.toStdString();
        } else {
            EXPECT_EQ(ours, theirs);
        }
    }
}

}  // namespace

namespace {

using OrderedJson = nlohmann::ordered_json;

// A document as the builder makes it, with `text` in a string, `key` as a key and `number`
// as a number in its sections.
OrderedJson builtDocument(const std::string& text, const std::string& key, const OrderedJson& number) {
    // The ordered type keeps members as inserted, and dns and routing are inserted before
    // inbounds, unlike in the script's output. Direct formatting therefore has to rearrange
    // sections and cannot just print the document.
    OrderedJson doc = OrderedJson::object();
    doc["log"] = {{"loglevel", "warning"}, {"error", ""}, {"access", text}};
    // Left empty because the formatter takes the dns section from its separate dns argument.
    doc["dns"] = OrderedJson::object();
    doc["routing"] = {{"settings", {{"domainStrategy", "AsIs"}, {"rules", OrderedJson::array()}}}};
    doc["inbounds"] = OrderedJson::array({{{"port", number}, {"listen", "127.0.0.1"}, {"tag", text}}});
    OrderedJson outbound = OrderedJson::object();
    outbound["protocol"] = "vmess";
    // Indexing creates the missing levels, so streamSettings and wsSettings come into being here.
    outbound["streamSettings"]["wsSettings"]["path"] = text;
    outbound["streamSettings"]["wsSettings"]["headers"][key] = text;
    // Together with the empty rules array above, this covers empty containers, which are written
    // as {} and [] without a line break inside.
    outbound["streamSettings"]["empty"] = OrderedJson::object();
    outbound["mux"] = {{"enabled", true}, {"concurrency", -8}};
    doc["outbounds"] = OrderedJson::array({outbound});
    return doc;
}

}  // namespace

// Made without the engine, the text equals the script's, byte for byte; what the two would
// write differently is left to the script.
TEST(FormatConfigJson, DirectFormattingWritesWhatTheScriptWrites) {
    struct Case {
        const char* name;
        std::string text;
        std::string key;
        OrderedJson number;
        QString dns;
        // True when formatBuiltConfig must return a text itself, false when it must decline and
        // leave the work to the script.
        bool direct;
    };
    const QString usualDns = QStringLiteral("{\n  \"servers\": [\n    \"1.1.1.1\",\n    \"localhost\"\n  ]\n}");
    // The declined inputs are ones where plain printing and JavaScript would part. The key "7" is
    // an array index and would move to the front, while "07" is an ordinary key and stays in
    // place. 9007199254740992 is 2^53 and survives a double, but 9007199254740993 would be rounded
    // to it. The fraction 1.0 would lose its ".0". A repeated dns key can be handled directly: a,
    // b, a keeps a in first place with its last value, {"c":"d"}.
    const std::vector<Case> cases = {
        {"plain", "/ray", "Host", 1080, QString(), true},
        {"usual dns", "/ray", "Host", 1080, usualDns, true},
        {"dns not json", "/ray", "Host", 1080, QStringLiteral("{oops"), true},
        {"dns null", "/ray", "Host", 1080, QStringLiteral("null"), true},
        {"dns with a repeated key", "/ray", "Host", 1080, QStringLiteral(R"({"a":1,"b":[],"a":{"c":"d"}})"), true},
        {"escapes", "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", "Host", 1080, QString(), true},
        {"other scripts", "香港 \xe2\x80\xa8 \xf0\x9f\x9a\x80 \xc3\xa9", "Ключ", 1080, QString(), true},
        {"largest exact integer", "/", "Host", OrderedJson(9007199254740992LL), QString(), true},
        {"negative", "/", "Host", OrderedJson(-9007199254740992LL), QString(), true},
        {"an index as key", "/", "7", 1080, QString(), false},
        {"zero as key", "/", "0", 1080, QString(), false},
        {"a number-like key stays", "/", "07", 1080, QString(), true},
        {"integer beyond a double", "/", "Host", OrderedJson(9007199254740993LL), QString(), false},
        {"fraction", "/", "Host", OrderedJson(1.0), QString(), false},
        {"fraction in the dns", "/", "Host", 1080, QStringLiteral(R"({"ttl":1.5})"), false},
        {"index in the dns", "/", "Host", 1080, QStringLiteral(R"({"hosts":{"1":"a"}})"), false},
        {"byte order mark before the dns", "/", "Host", 1080, QChar(0xFEFF) + QStringLiteral("{}"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderedJson doc = builtDocument(c.text, c.key, c.number);
        // An empty optional means "use the script" and is no error.
        const std::optional<QString> direct = FormatScript::formatBuiltConfig(doc, c.dns);
        // Checked in both directions: declining an input that could be done directly fails the
        // case just as accepting a doubtful one does.
        ASSERT_EQ(direct.has_value(), c.direct);
        if (!direct) continue;
        QString error;
        // The compact dump and the same dns text go through the engine, so the reference result
        // comes from the same input as the direct one.
        const QString script = FormatScript::formatConfigJson(QString::fromStdString(doc.dump()), c.dns, error);
        EXPECT_EQ(*direct, script);
        EXPECT_TRUE(error.isEmpty());
    }
    // A section the script drops, and a text that is not UTF-8, go the script's way too.
    OrderedJson extra = builtDocument("/", "Host", 1);
    extra["zzz"] = 1;
    EXPECT_FALSE(FormatScript::formatBuiltConfig(extra, QString()));
    // The byte 0xff cannot occur in UTF-8. Such a document cannot join the loop above, because
    // dump() throws on invalid UTF-8 by default.
    EXPECT_FALSE(FormatScript::formatBuiltConfig(builtDocument("\xff", "Host", 1), QString()));
    OrderedJson badDns = builtDocument("/", "Host", 1);
    // 0xc3 opens a two-byte character that has no second byte. The document is refused although
    // the bad text sits in its own dns, the section that the dns argument replaces.
    badDns["dns"] = {{"servers", "\xc3"}};
    EXPECT_FALSE(FormatScript::formatBuiltConfig(badDns, QString()));
}
