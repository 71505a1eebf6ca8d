/*
 * Checks the app's resources folder and the routing data in it, from the files on disk up to a
 * running core. The first tests plant leftovers, call ResourcesFolder::layOut and look at links,
 * copies and modes. The GeoData tests decode the .dat files with a small Protocol Buffers reader,
 * turn address blocks into inclusive ranges and compare them with Tor's GeoIP files, or hand a
 * configuration to the core's own check. The last group starts the core with a default outbound
 * that drops traffic, so a fetch that succeeds shows that a rule matched. Tor's files under
 * /usr/share/tor and /usr/bin/v2ray have to be installed, since their absence fails the tests that
 * use them.
 */
#include "support/CoreAgentSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty. Empty input also decodes without error, so it is
// the later checks on codes and sizes that fail when a data file is absent.
QByteArray readResource(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so a test can plant a file before layOut has made its folder.
// A short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// ---- the folder's layout ---------------------------------------------------------------

class ResourcesFolderTest : public testsupport::IsolatedTest {};

TEST_F(ResourcesFolderTest, LaysOutLinksCopiesAndPrivateModes) {
    const QString root = Paths::bundleResourcesPath();
    const QString programs = Paths::programsPath();
    const QString installed = Paths::installedResourcesPath();
    // What an earlier run may have left: loose modes, a link to a program no longer
    // installed, a link pointing elsewhere, and a rule file the user edited.
    ASSERT_TRUE(writeFile(Paths::coreConfigPath(), "{}"));
    // Mode 0705, which layOut has to bring back to 0700.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Mode 0604, expected to end as 0600.
    QFile::setPermissions(Paths::coreConfigPath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // The dangling link is planted only where Gandry is not installed. There layOut has to remove
    // it, while with the program present a link to it is expected instead.
    const bool gandryInstalled = QFileInfo(programs + QStringLiteral("/Gandry")).isExecutable();
    if (!gandryInstalled) {
        ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/Gandry"), root + QStringLiteral("/Gandry")));
    }
    // /bin/true exists, so this link is not dangling. It is wrong only because of where it points,
    // and a check that merely looked for a working link would leave it in place.
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/true"), root + QStringLiteral("/quorrin-agent")));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/pac/user-rule.txt"), "||mine.example\n"));

    // The second pass starts from what the first one left, so it shows that laying out a finished
    // folder again changes none of what is checked here.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first start" : "next start");
        ASSERT_TRUE(ResourcesFolder::layOut());
        EXPECT_EQ(testsupport::fileMode(root), 0700);
        EXPECT_EQ(testsupport::fileMode(Paths::coreConfigPath()), 0600);
        EXPECT_EQ(testsupport::fileMode(root + QStringLiteral("/v2ray-core")), 0700);
        EXPECT_EQ(testsupport::fileMode(root + QStringLiteral("/pac")), 0700);

        for (const char* program : {"Gandry", "Kiltern", "quorrin-agent"}) {
            SCOPED_TRACE(program);
            const QString link = root + QLatin1Char('/') + QLatin1String(program);
            const QString target = programs + QLatin1Char('/') + QLatin1String(program);
            // The expectation follows what this machine has installed: a link to the program if it
            // can be run, otherwise nothing under that name.
            if (QFileInfo(target).isExecutable()) {
                EXPECT_TRUE(QFileInfo(link).isSymLink());
                EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
            } else {
                // QFileInfo::exists follows links and is false for a dangling one, so it would
                // miss a leftover link to /nonexistent/Gandry. This check is the one that catches
                // it.
                EXPECT_FALSE(QFileInfo(link).isSymLink());
                EXPECT_FALSE(QFileInfo::exists(link));
            }
        }
        const QFileInfo core(root + QStringLiteral("/v2ray-core/v2ray"));
        EXPECT_TRUE(core.isSymLink());
        EXPECT_EQ(core.symLinkTarget(), QStringLiteral("/usr/bin/v2ray"));
        // isExecutable looks through the link, so it fails unless v2ray is really there.
        EXPECT_TRUE(core.isExecutable());
        for (const char* data : {"geoip.dat", "geoip-all.dat", "geosite.dat"}) {
            SCOPED_TRACE(data);
            const QFileInfo link(root + QStringLiteral("/v2ray-core/") + QLatin1String(data));
            EXPECT_TRUE(link.isSymLink());
            // isFile and size describe the link's target, so a dangling link or an empty data file
            // fails here.
            EXPECT_TRUE(link.isFile());
            EXPECT_GT(link.size(), 0);
        }
        EXPECT_EQ(readResource(root + QStringLiteral("/pac/user-rule.txt")), "||mine.example\n");
        for (const char* file : {"abp.js", "gfwlist.txt"}) {
            SCOPED_TRACE(file);
            const QString source = installed + QStringLiteral("/pac/") + QLatin1String(file);
            const QString copy = root + QStringLiteral("/pac/") + QLatin1String(file);
            // The copy has to exist exactly when its source does, so an installation without one
            // of these files still passes.
            EXPECT_EQ(QFileInfo::exists(copy), QFileInfo::exists(source));
            if (QFileInfo::exists(source)) {
                // These two are real copies with a private mode, unlike the core's data files
                // above, which are links.
                EXPECT_FALSE(QFileInfo(copy).isSymLink());
                EXPECT_EQ(readResource(copy), readResource(source));
                EXPECT_EQ(testsupport::fileMode(copy), 0600);
            }
        }
    }
}

// config.json with a second name outside, or a link to a file outside: not a file of ours to
// tighten. What it leads to keeps its mode and its bytes (the next core start writes a
// config.json of ours in its place).
TEST_F(ResourcesFolderTest, AConfigFileThatIsAlsoTheUsersKeepsItsMode) {
    const QString outside = home().path() + QStringLiteral("/shared.json");
    ASSERT_TRUE(ResourcesFolder::layOut());
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "a hard link" : "a symbolic link");
        // Both names have to go before the next pass, because neither link call replaces an
        // existing name. Removing the outside file also gives each pass a fresh one, so no mode
        // carries over from the hard link case.
        QFile::remove(Paths::coreConfigPath());
        QFile::remove(outside);
        ASSERT_TRUE(writeFile(outside, "{\"mine\": true}"));
        // Set explicitly, because the mode of a newly created file depends on the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
        if (hardLink) {
            ASSERT_EQ(
                ::link(QFile::encodeName(outside).constData(), QFile::encodeName(Paths::coreConfigPath()).constData()),
                0);
        } else {
            ASSERT_TRUE(QFile::link(outside, Paths::coreConfigPath()));
        }
        // chmod on config.json would reach the outside file either way: a hard link is the same
        // inode, and chmod follows a symbolic link. Tightening it blindly would turn 0644 into
        // 0600 below.
        ResourcesFolder::layOut();
        EXPECT_EQ(testsupport::fileMode(outside), 0644);
        EXPECT_EQ(readResource(outside), "{\"mine\": true}");
    }
}

// ---- the generated routing data -----------------------------------------------------------

using u128 = unsigned __int128;

// An address range with both ends included. IPv4 addresses are kept as plain 32-bit values and
// IPv6 ones as 128-bit values, so ranges of the two families must not be mixed in one list.
struct Block {
    u128 first = 0, last = 0;
};

// One decoded field. The wire type decides whether varint or bytes is filled, and the other keeps
// its default.
struct ProtoField {
    unsigned number = 0;
    std::uint64_t varint = 0;
    std::string bytes;
};

// Reads one message's fields (varints and length-delimited ones only, as the core's data
// files hold). False on anything malformed.
bool readFields(std::string_view data, std::vector<ProtoField>& fields) {
    std::size_t at = 0;
    // Seven bits per byte, lowest group first, with the high bit set while more bytes follow: 0xAC
    // 0x02 gives 44 + (2 << 7) = 300. Fails when the data ends inside a number or when a tenth
    // byte still asks for more.
    const auto varint = [&](std::uint64_t& v) {
        v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (at >= data.size()) return false;
            const auto b = static_cast<unsigned char>(data[at++]);
            v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    while (at < data.size()) {
        std::uint64_t key = 0;
        if (!varint(key)) return false;
        ProtoField f;
        // The key holds the field number above three bits of wire type: 0x12 is 18, so field 2
        // with type 2 (length-delimited), while 0x10 is field 2 with type 0 (varint).
        f.number = static_cast<unsigned>(key >> 3);
        if ((key & 7) == 0) {
            if (!varint(f.varint)) return false;
        } else if ((key & 7) == 2) {
            std::uint64_t length = 0;
            // The length is compared with the bytes that remain instead of being added to the
            // position, so a huge value cannot overflow. The position never passes the end, so the
            // subtraction does not wrap.
            if (!varint(length) || length > data.size() - at) return false;
            f.bytes = std::string(data.substr(at, length));
            at += length;
        } else {
            return false;
        }
        // Fields read before a malformed one stay in the vector even though the function then
        // returns false, so callers have to look at the result first.
        fields.push_back(std::move(f));
    }
    return true;
}

// country code -> blocks, IPv4 and IPv6 apart.
struct GeoIp {
    // A code gets an entry in a family only with its first block there. Looking one up with
    // operator[] adds an empty entry, so a check of the list of codes has to come before such
    // lookups.
    std::map<std::string, std::vector<Block>> v4, v6;
};

// Unwraps three nested levels: the file holds entries in field 1, an entry holds its code in field
// 1 and its blocks in field 2, and a block holds the address bytes in field 1 and the prefix
// length in field 2. On false, out may already hold the entries before the bad one.
bool decodeGeoIp(const QByteArray& file, GeoIp& out) {
    std::vector<ProtoField> entries;
    if (!readFields(std::string_view(file.constData(), file.size()), entries)) return false;
    for (const ProtoField& entry : entries) {
        std::vector<ProtoField> fields;
        if (entry.number != 1 || !readFields(entry.bytes, fields)) return false;
        std::string code;
        // Blocks are gathered first and filed under the code afterwards, because Protocol Buffers
        // does not promise that the code comes before them.
        std::vector<std::pair<std::string, unsigned>> cidrs;
        for (const ProtoField& f : fields) {
            if (f.number == 1) code = f.bytes;
            if (f.number != 2) continue;
            std::vector<ProtoField> cidr;
            if (!readFields(f.bytes, cidr)) return false;
            std::string ip;
            // Stays 0 when the field is absent, which is how Protocol Buffers can leave out a zero
            // value.
            unsigned prefix = 0;
            for (const ProtoField& c : cidr) {
                if (c.number == 1) ip = c.bytes;
                if (c.number == 2) prefix = static_cast<unsigned>(c.varint);
            }
            cidrs.emplace_back(ip, prefix);
        }
        for (const auto& [ip, prefix] : cidrs) {
            // The family follows from the address length: 4 bytes are IPv4 and 16 are IPv6. Any
            // other length is refused, as is a prefix longer than the address.
            const unsigned bits = static_cast<unsigned>(ip.size() * 8);
            if ((bits != 32 && bits != 128) || prefix > bits) return false;
            u128 value = 0;
            // The first byte is the most significant, so the bytes 10, 0, 0, 0 become 0x0A000000.
            for (char c : ip) value = (value << 8) | static_cast<unsigned char>(c);
            const u128 size = prefix == 0 ? ~u128{0} : (u128{1} << (bits - prefix)) - 1;
            if (value & size) return false;  // host bits set
            (bits == 32 ? out.v4 : out.v6)[code].push_back({value, value + size});
        }
    }
    return true;
}

// Merges blocks that overlap or touch into sorted ranges with gaps between them: 5-9, 1-4 and
// 12-12 become 1-9 and 12-12. Works on its own copy, so the caller's order is kept.
std::vector<Block> joined(std::vector<Block> blocks) {
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.first < b.first; });
    std::vector<Block> out;
    for (const Block& b : blocks) {
        if (!out.empty() && b.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, b.last);
        else
            out.push_back(b);
    }
    return out;
}

// The ranges of `country` in a Tor GeoIP file.
std::vector<Block> torRanges(const char* path, bool ipv6, const std::string& country) {
    std::vector<Block> ranges;
    std::ifstream in(path);
    std::string line;
    // The IPv4 file writes addresses as decimal numbers, the IPv6 file as text. Both end up in the
    // same numeric form as decodeGeoIp's blocks.
    const auto parse = [ipv6](const std::string& text) -> u128 {
        if (!ipv6) return std::stoull(text);
        unsigned char buf[16];
        if (::inet_pton(AF_INET6, text.c_str(), buf) != 1) return 0;
        u128 v = 0;
        for (unsigned char b : buf) v = (v << 8) | b;
        return v;
    };
    // A file that cannot be opened simply gives no ranges, so callers assert that the result is
    // not empty.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
        if (c2 == std::string::npos || line.substr(c2 + 1) != country) continue;
        ranges.push_back({parse(line.substr(0, c1)), parse(line.substr(c1 + 1, c2 - c1 - 1))});
    }
    return ranges;
}

// Counts overlapping addresses twice, which the tests rely on: 1-4 and 3-6 count as 8 but only 6
// once joined, so equal counts before and after joined mean that no blocks overlap.
u128 addressCount(const std::vector<Block>& blocks) {
    u128 n = 0;
    for (const Block& b : blocks) n += b.last - b.first + 1;
    return n;
}

TEST(GeoData, GeoIpHoldsThePrivateBlocksAndExactlyTheTorRangesOfTheCountryThePresetsUse) {
    GeoIp geo;
    ASSERT_TRUE(
        decodeGeoIp(readResource(Paths::installedResourcesPath() + QStringLiteral("/v2ray-core/geoip.dat")), geo));
    // The core reads the whole file for every "geoip:" reference: it holds the groups of the
    // routing presets and no other country. Codes the core finds case-insensitively: upper
    // case, as its own data spells them.
    for (const auto* family : {&geo.v4, &geo.v6}) {
        // Since a code is present only with at least one block, this also demands IPv4 and IPv6
        // blocks for both groups.
        std::vector<std::string> codes;
        for (const auto& [code, blocks] : *family) codes.push_back(code);
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (std::vector<std::string>{"CN", "PRIVATE"}));
    }

    // One block has to hold the whole range; a range split over two adjacent blocks would not
    // count as covered.
    const auto covers = [](const std::vector<Block>& blocks, u128 first, u128 last) {
        return std::any_of(blocks.begin(), blocks.end(),
                           [&](const Block& b) { return b.first <= first && last <= b.last; });
    };
    const auto v4 = [](const char* text) {
        in_addr a{};
        ::inet_pton(AF_INET, text, &a);
        // Converted to host order, to match the numbers decodeGeoIp builds with the first byte on
        // top.
        return u128{ntohl(a.s_addr)};
    };
    const std::vector<Block>& private4 = geo.v4["PRIVATE"];
    EXPECT_TRUE(covers(private4, v4("10.0.0.0"), v4("10.255.255.255")));
    EXPECT_TRUE(covers(private4, v4("127.0.0.0"), v4("127.255.255.255")));
    EXPECT_TRUE(covers(private4, v4("172.16.0.0"), v4("172.31.255.255")));
    EXPECT_TRUE(covers(private4, v4("192.168.0.0"), v4("192.168.255.255")));
    EXPECT_TRUE(covers(private4, v4("169.254.0.0"), v4("169.254.255.255")));
    EXPECT_FALSE(covers(private4, v4("8.8.8.8"), v4("8.8.8.8")));
    const std::vector<Block>& private6 = geo.v6["PRIVATE"];
    EXPECT_TRUE(covers(private6, 1, 1));                                            // ::1
    // The first 16 bits of the address sit at bit 112 and up, and a range ends one below the next
    // prefix: fc00::/7 runs to just before fe00::, and fe80::/10 to just before fec0::.
    EXPECT_TRUE(covers(private6, u128{0xfc00} << 112, (u128{0xfe00} << 112) - 1));  // fc00::/7
    EXPECT_TRUE(covers(private6, u128{0xfe80} << 112, (u128{0xfec0} << 112) - 1));  // fe80::/10

    struct Case {
        const char* path;
        bool ipv6;
        std::string country;
    };
    const std::vector<Case> cases = {
        {"/usr/share/tor/geoip", false, "CN"},
        {"/usr/share/tor/geoip6", true, "CN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (" " + c.country));
        const std::vector<Block> tor = joined(torRanges(c.path, c.ipv6, c.country));
        // Without this, a missing Tor file would leave nothing to compare against.
        ASSERT_FALSE(tor.empty());
        const std::vector<Block>& blocks = (c.ipv6 ? geo.v6 : geo.v4)[c.country];
        // Every block lies inside a Tor range, the blocks do not overlap, and together
        // they hold as many addresses as the ranges: the ranges exactly.
        const std::vector<Block> together = joined(blocks);
        EXPECT_EQ(addressCount(together), addressCount(blocks));
        EXPECT_TRUE(addressCount(tor) == addressCount(blocks));
        for (const Block& b : blocks) {
            // The joined Tor ranges are sorted and apart: only the last one starting at or
            // before the block can hold it.
            const auto after = std::upper_bound(tor.begin(), tor.end(), b.first,
                                                [](u128 address, const Block& r) { return address < r.first; });
            // With ranges 10-19 and 30-39, a block 32-35 is checked against 30-39 and fits, while
            // a block 5-8 starts before every range and fails. The test against begin has to come
            // first, as there is no element before it to look at.
            ASSERT_TRUE(after != tor.begin() && b.last <= std::prev(after)->last);
        }
    }
}

// The file a rule for any other country reads: every country of the Tor data, and the groups
// of geoip.dat with the very same blocks.
TEST(GeoData, GeoIpAllHoldsEveryCountryAndGeoIpsGroupsUnchanged) {
    GeoIp all, small;
    const QString folder = Paths::installedResourcesPath() + QStringLiteral("/v2ray-core/");
    ASSERT_TRUE(decodeGeoIp(readResource(folder + QStringLiteral("geoip-all.dat")), all));
    ASSERT_TRUE(decodeGeoIp(readResource(folder + QStringLiteral("geoip.dat")), small));
    EXPECT_GT(all.v4.size(), 200u);
    // Compares lengths and then blocks pair by pair, so the order has to agree as well.
    const auto same = [](const std::vector<Block>& a, const std::vector<Block>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Block& x, const Block& y) { return x.first == y.first && x.last == y.last; });
    };
    for (const char* code : {"PRIVATE", "CN"}) {
        SCOPED_TRACE(code);
        // operator[] gives an empty list for an absent code, and two empty lists would compare as
        // the same.
        ASSERT_FALSE(small.v4[code].empty());
        EXPECT_TRUE(same(all.v4[code], small.v4[code]) && same(all.v6[code], small.v6[code]));
    }
    for (const auto& [path, ipv6] : {std::pair{"/usr/share/tor/geoip", false}, {"/usr/share/tor/geoip6", true}}) {
        SCOPED_TRACE(path);
        const std::vector<Block>& us = (ipv6 ? all.v6 : all.v4)["US"];
        const std::vector<Block> tor = joined(torRanges(path, ipv6, "US"));
        ASSERT_FALSE(tor.empty());
        EXPECT_EQ(addressCount(joined(us)), addressCount(us));  // no block overlaps another
        // A range that is not a single prefix is stored as several blocks: addresses 1 to 6 need
        // 1, 2-3, 4-5 and 6. The blocks are therefore joined before they are compared with Tor's
        // ranges.
        EXPECT_TRUE(same(joined(us), tor));
    }
}

TEST(GeoData, GeoSiteHoldsTheCnDomainAndEverythingBelowIt) {
    const QByteArray file = readResource(Paths::installedResourcesPath() + QStringLiteral("/v2ray-core/geosite.dat"));
    std::vector<ProtoField> entries;
    ASSERT_TRUE(readFields(std::string_view(file.constData(), file.size()), entries));
    // A single entry, so the file holds the CN list and no other. Its two fields are the code and
    // one domain, which is itself a nested message.
    ASSERT_EQ(entries.size(), 1u);
    std::vector<ProtoField> site;
    ASSERT_TRUE(readFields(entries[0].bytes, site));
    ASSERT_EQ(site.size(), 2u);
    EXPECT_EQ(site[0].number, 1u);
    EXPECT_EQ(site[0].bytes, "CN");
    std::vector<ProtoField> domain;
    ASSERT_TRUE(readFields(site[1].bytes, domain));
    ASSERT_EQ(domain.size(), 2u);
    EXPECT_EQ(domain[0].number, 1u);
    EXPECT_EQ(domain[0].varint, 2u);  // a domain and its sub-domains, not a substring
    EXPECT_EQ(domain[1].bytes, "cn");
}

// The rules of each routing preset, as the configuration builder writes them: a direct rule
// for the preset's domains and one for its addresses.
TEST(GeoData, RoutingPresetsPassTheCoresOwnCheck) {
    testsupport::ScopedHome home;
    ASSERT_TRUE(ResourcesFolder::layOut());
    struct Case {
        const char* name;
        std::vector<std::string> domains, ips;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"LAN", {"localhost"}, {"geoip:private"}, true},
        {"Cn", {"geosite:cn"}, {"geoip:cn"}, true},
        {"LANAndCn", {"localhost", "geosite:cn"}, {"geoip:private", "geoip:cn"}, true},
        // The check reads the data: a list the data lacks fails.
        {"a site list that does not exist", {"geosite:nowhere"}, {}, false},
        {"a country geoip.dat lacks", {}, {"geoip:us"}, false},
        {"the same country from the file with every country", {}, {"ext:geoip-all.dat:us"}, true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With -test the core only loads and checks the configuration, so fixed ports are enough
        // here: nothing listens on them.
        nlohmann::ordered_json config = testsupport::coreConfig(10809, 10807);
        config["outbounds"].push_back({{"protocol", "blackhole"}, {"tag", "block"}});
        auto& rules = config["routing"]["rules"];
        // Domains and addresses go into separate rules because the core requires all conditions
        // within one rule to hold, and a connection should match on either. An empty list gets no
        // rule.
        if (!c.domains.empty()) rules.push_back({{"type", "field"}, {"domain", c.domains}, {"outboundTag", "direct"}});
        if (!c.ips.empty()) rules.push_back({{"type", "field"}, {"ip", c.ips}, {"outboundTag", "direct"}});
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QFile f(path);
        // All cases share one path, so the previous, possibly longer, configuration has to be
        // cleared away.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(config.dump()));
        // Closing writes out the buffered bytes before the core reads the file.
        f.close();
        // env sets V2RAY_LOCATION_ASSET for this one process. It names the folder where the core
        // looks up geoip.dat, geosite.dat and the file named in an "ext:" reference.
        const ProcessRunner::Result r = ProcessRunner::runForOutput(
            QStringLiteral("/usr/bin/env"),
            {QStringLiteral("V2RAY_LOCATION_ASSET=") + Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core"),
             Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray"), QStringLiteral("-test"),
             QStringLiteral("-config"), path},
            60s);
        // The exit status and the printed message have to agree, so a run that ends well without
        // really checking the configuration is noticed. The core's output is shown on a mismatch.
        EXPECT_EQ(r.succeeded(), c.valid) << r.output.constData();
        EXPECT_EQ(r.output.contains("Configuration OK"), c.valid);
    }
}

// ---- the data at work in the running core ----------------------------------------------------

class GeoRoutingTest : public testsupport::IsolatedTest {
protected:
    // GoogleTest skips the test body after a fatal failure here but still runs TearDown, so
    // stopCore can be called with no core started.
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_TRUE(ResourcesFolder::layOut());
        V2rayLaunch::writeLaunchAgentPlist();
        socks_ = testsupport::leasedLoopbackPort();
        http_ = testsupport::leasedLoopbackPort();
        // A start fails when its PAC server cannot listen: a PAC port of its own, not the
        // default that tests running beside it would take too.
        UserDefaults::standard().setString(QStringLiteral("localPacPort"),
                                           QString::number(testsupport::leasedLoopbackPort()));
    }
    // The core is stopped before the base class takes its environment down.
    void TearDown() override {
        V2rayLaunch::stopCore();
        IsolatedTest::TearDown();
    }

    // Everything that no rule sends elsewhere is dropped: the first outbound is the default.
    nlohmann::ordered_json dropByDefault() const {
        nlohmann::ordered_json config = testsupport::coreConfig(socks_, http_);
        // Replaces the whole outbound list instead of adding to it. Tests append their own
        // outbounds after this, so the blackhole stays first.
        config["outbounds"] = {
            {{"protocol", "blackhole"}, {"tag", "block"}, {"settings", nlohmann::ordered_json::object()}}};
        return config;
    }

    // The old core is stopped first; otherwise the wait could be met by the previous case's core,
    // still listening on the same port with the old rules. False means that the configuration was
    // not written or that the SOCKS port did not accept within 90 seconds.
    bool start(const nlohmann::ordered_json& config) {
        V2rayLaunch::stopCore();
        if (!testsupport::writeCoreConfig(config)) return false;
        V2rayLaunch::startCore();
        return testsupport::waitUntil([this] { return testsupport::portAccepts(socks_); }, 90s);
    }

    // Leased once in SetUp and used again by each start within a test.
    quint16 socks_ = 0;
    quint16 http_ = 0;
};

TEST_F(GeoRoutingTest, APrivateRuleSendsALoopbackFetchDirect) {
    testsupport::LocalOrigin origin("direct");
    struct Case {
        const char* name;
        bool withRule;
    };
    // The second case shows that traffic really is dropped by default, so the success of the first
    // is owed to the rule.
    for (const Case& c : {Case{"rule to direct for geoip:private", true}, Case{"no rule: dropped", false}}) {
        SCOPED_TRACE(c.name);
        nlohmann::ordered_json config = dropByDefault();
        config["outbounds"].push_back(
            {{"protocol", "freedom"}, {"tag", "direct"}, {"settings", nlohmann::ordered_json::object()}});
        if (c.withRule)
            config["routing"]["rules"].push_back(
                {{"type", "field"}, {"ip", {"geoip:private"}}, {"outboundTag", "direct"}});
        ASSERT_TRUE(start(config));
        // The origin serves both cases, so the hits are taken as a difference.
        const int hitsBefore = origin.hits();
        const std::optional<QByteArray> body = testsupport::fetchThroughSocks(socks_, origin.url());
        EXPECT_EQ(body.has_value() && *body == origin.body(), c.withRule);
        EXPECT_EQ(origin.hits() - hitsBefore, c.withRule ? 1 : 0);
    }
}

// A user's rule naming a country outside geoip.dat, as the configuration builder writes it:
// the core comes up with it, and the preset's rules beside it still work.
TEST_F(GeoRoutingTest, AUserRuleForACountryOutsideGeoIpDatStartsTheCore) {
    UserDefaults::standard().set(keyText(SettingsKey::routingRule), QStringLiteral("3"));
    UserDefaults::standard().set(keyText(SettingsKey::routingBlockIps), QStringList{QStringLiteral("geoip:us")});
    V2rayConfig form;
    form.buildCoreConfig();
    // Only the rules are taken from the built configuration, where they sit under
    // routing.settings. Below they become routing.rules of the test's own configuration, whose
    // outbounds provide the tags block and direct.
    const nlohmann::ordered_json rules = form.v2ray.toJson()["routing"]["settings"]["rules"];
    testsupport::LocalOrigin origin("direct");
    nlohmann::ordered_json config = dropByDefault();
    config["outbounds"].push_back(
        {{"protocol", "freedom"}, {"tag", "direct"}, {"settings", nlohmann::ordered_json::object()}});
    config["routing"]["rules"] = rules;
    ASSERT_TRUE(start(config)) << rules.dump();
    // The default outbound drops the fetch, so it succeeds only if one of the built rules sends it
    // to direct.
    const std::optional<QByteArray> body = testsupport::fetchThroughSocks(socks_, origin.url());
    EXPECT_TRUE(body.has_value() && *body == origin.body());
}

TEST_F(GeoRoutingTest, TheCnSiteListMatchesCnAndItsSubDomainsOnly) {
    testsupport::LocalOrigin origin("matched cn");
    nlohmann::ordered_json config = dropByDefault();
    // A match is sent to the local origin whatever name it asked for, so no name is ever
    // looked up and nothing leaves this machine.
    config["outbounds"].push_back({{"protocol", "freedom"},
                                   {"tag", "cn"},
                                   {"settings", {{"redirect", "127.0.0.1:" + std::to_string(origin.port())}}}});
    config["routing"]["rules"].push_back({{"type", "field"}, {"domain", {"geosite:cn"}}, {"outboundTag", "cn"}});
    ASSERT_TRUE(start(config));

    struct Case {
        const char* url;
        bool matched;
    };
    // A match needs the name cn itself or one ending in ".cn". The two unmatched names both
    // contain "cn", so a substring match would wrongly let them through.
    const std::vector<Case> cases = {
        {"http://www.example.cn/", true},
        {"http://cn/", true},
        {"http://cnn.example/", false},
        {"http://example.cn.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<QByteArray> body = testsupport::fetchThroughSocks(socks_, QString::fromLatin1(c.url));
        // No answer and a different answer both count as unmatched.
        EXPECT_EQ(body.has_value() && *body == origin.body(), c.matched);
    }
}

}  // namespace
