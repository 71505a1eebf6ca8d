// Writes the V2Ray core's routing data files, geoip.dat and geosite.dat, from data that
// Debian ships, so the routing presets ("geoip:private", "geoip:cn", "geosite:cn") work
// with the system's core, which comes without them.
//
//   generate_geodata <tor geoip (IPv4)> <tor geoip6 (IPv6)> <output folder> [<countries>]
//
// geoip.dat holds the special-purpose address blocks as "PRIVATE" and one entry per country
// of the Tor GeoIP database (tor-geoipdb): "start,end,CC" lines, IPv4 addresses as
// integers, IPv6 ones as text; with <countries> ("CN,DE"), those countries only. The core
// reads the whole file again for every "geoip:" reference of a configuration: with every
// country (18 MB) that takes it seconds per reference, with the ones in use a few
// milliseconds. geoip-all.dat holds the same with every country, for the rare rule that
// names another one ("ext:geoip-all.dat:us"). geosite.dat holds "CN" with the "cn" domain
// and its sub-domains.
//
// The core reads both files as protocol buffers:
//   GeoIPList   { repeated GeoIP entry = 1; }
//   GeoIP       { string country_code = 1; repeated CIDR cidr = 2; }
//   CIDR        { bytes ip = 1; uint32 prefix = 2; }
//   GeoSiteList { repeated GeoSite entry = 1; }
//   GeoSite     { string country_code = 1; repeated Domain domain = 2; }
//   Domain      { Type type = 1; string value = 2; }  Type: Plain 0, Regex 1, Domain 2, Full 3
// The encoding is simple enough to write by hand, which keeps the build free of a
// protobuf toolchain.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using u128 = unsigned __int128;

// ---- protocol buffer wire format -------------------------------------------------------

void putVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Wire types: 0 varint, 2 length-delimited.
void putTag(std::string& out, unsigned field, unsigned wireType) { putVarint(out, (field << 3) | wireType); }

void putBytes(std::string& out, unsigned field, std::string_view bytes) {
    putTag(out, field, 2);
    putVarint(out, bytes.size());
    out.append(bytes);
}

// proto3 leaves fields holding their default (0) out of the encoding.
void putUint(std::string& out, unsigned field, std::uint64_t v) {
    if (v == 0) return;
    putTag(out, field, 0);
    putVarint(out, v);
}

// ---- address blocks ------------------------------------------------------------------

struct Range {
    u128 first = 0;
    u128 last = 0;
};

struct Cidr {
    std::string ip;  // 4 or 16 bytes, network order
    unsigned prefix = 0;
};

std::string addressBytes(u128 value, unsigned bits) {
    std::string out(bits / 8, '\0');
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<char>(static_cast<unsigned char>(value & 0xff));
        value >>= 8;
    }
    return out;
}

unsigned trailingZeros(u128 v, unsigned bits) {
    if (v == 0) return bits;
    unsigned n = 0;
    while ((v & 1) == 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

// The fewest blocks that cover [first, last] exactly, in address order.
void appendBlocks(const Range& r, unsigned bits, std::vector<Cidr>& out) {
    u128 start = r.first;
    for (;;) {
        // The largest block that starts at `start` and ends at or before `last`.
        unsigned size = trailingZeros(start, bits);
        while (size > 0) {
            if (size == bits) {
                if (start == 0 && r.last == (bits == 128 ? ~u128{0} : (u128{1} << bits) - 1)) break;
            } else if (r.last - start >= (u128{1} << size) - 1) {
                break;
            }
            --size;
        }
        out.push_back({addressBytes(start, bits), bits - size});
        if (size == bits) return;
        const u128 end = start + ((u128{1} << size) - 1);
        if (end >= r.last) return;
        start = end + 1;
    }
}

// Sorts, joins overlapping and adjacent ranges.
std::vector<Range> merged(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> out;
    for (const Range& r : ranges) {
        if (!out.empty() && (r.first <= out.back().last || r.first - out.back().last == 1)) {
            out.back().last = std::max(out.back().last, r.last);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

std::optional<u128> parseIpv6(const std::string& text) {
    unsigned char buf[16];
    if (::inet_pton(AF_INET6, text.c_str(), buf) != 1) return std::nullopt;
    u128 v = 0;
    for (unsigned char b : buf) v = (v << 8) | b;
    return v;
}

std::optional<u128> parseIpv4Integer(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xffffffffULL) return std::nullopt;
    return v;
}

bool isCountryCode(const std::string& code) {
    return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}

struct Family {
    unsigned bits;
    std::map<std::string, std::vector<Range>> byCountry;
};

// Reads "first,last,CC" lines; comments, unknown countries ("??") and malformed lines
// are skipped. False when the file cannot be read.
bool readTorGeoip(const char* path, bool ipv6, Family& family, std::size_t& lines) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t c1 = line.find(',');
        const std::size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string a = line.substr(0, c1), b = line.substr(c1 + 1, c2 - c1 - 1), code = line.substr(c2 + 1);
        if (!isCountryCode(code)) continue;
        const auto first = ipv6 ? parseIpv6(a) : parseIpv4Integer(a);
        const auto last = ipv6 ? parseIpv6(b) : parseIpv4Integer(b);
        if (!first || !last || *first > *last) continue;
        family.byCountry[code].push_back({*first, *last});
        ++lines;
    }
    return !in.bad();
}

// Addresses that never belong to a country: this-network, private, shared (carrier NAT),
// loopback, link-local, documentation, benchmarking, multicast and reserved blocks.
const char* const kPrivateBlocks[] = {
    "0.0.0.0/8",     "10.0.0.0/8",      "100.64.0.0/10",  "127.0.0.0/8",    "169.254.0.0/16",
    "172.16.0.0/12", "192.0.0.0/24",    "192.0.2.0/24",   "192.88.99.0/24", "192.168.0.0/16",
    "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4",    "240.0.0.0/4",
    "::/127",        "fc00::/7",        "fe80::/10",      "ff00::/8",
};

std::optional<Cidr> parseCidr(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string address = text.substr(0, slash);
    const unsigned prefix = static_cast<unsigned>(std::stoul(text.substr(slash + 1)));
    unsigned char buf[16];
    if (::inet_pton(AF_INET, address.c_str(), buf) == 1 && prefix <= 32)
        return Cidr{std::string(reinterpret_cast<char*>(buf), 4), prefix};
    if (::inet_pton(AF_INET6, address.c_str(), buf) == 1 && prefix <= 128)
        return Cidr{std::string(reinterpret_cast<char*>(buf), 16), prefix};
    return std::nullopt;
}

std::string geoipEntry(const std::string& code, const std::vector<Cidr>& cidrs) {
    std::string entry;
    putBytes(entry, 1, code);
    for (const Cidr& c : cidrs) {
        std::string cidr;
        putBytes(cidr, 1, c.ip);
        putUint(cidr, 2, c.prefix);
        putBytes(entry, 2, cidr);
    }
    return entry;
}

std::string geositeEntry(const std::string& code, const std::vector<std::pair<unsigned, std::string>>& domains) {
    std::string entry;
    putBytes(entry, 1, code);
    for (const auto& [type, value] : domains) {
        std::string domain;
        putUint(domain, 1, type);
        putBytes(domain, 2, value);
        putBytes(entry, 2, domain);
    }
    return entry;
}

// Writes beside the target and renames, so a failed run never leaves half a file.
bool writeFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

constexpr unsigned kDomainTypeDomain = 2;  // the name and every name below it

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: generate_geodata <tor geoip> <tor geoip6> <output folder> [<countries>]\n";
        return 2;
    }
    // The countries to keep, upper case; none named: all of them.
    std::vector<std::string> wanted;
    if (argc == 5) {
        std::string list = argv[4];
        std::transform(list.begin(), list.end(), list.begin(), [](unsigned char c) { return std::toupper(c); });
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string code = list.substr(start, comma - start);
            if (!code.empty()) {
                if (!isCountryCode(code)) {
                    std::cerr << "generate_geodata: not a country code: " << code << "\n";
                    return 2;
                }
                wanted.push_back(code);
            }
            start = comma + 1;
        }
    }
    Family v4{32, {}}, v6{128, {}};
    std::size_t lines = 0;
    if (!readTorGeoip(argv[1], false, v4, lines) || !readTorGeoip(argv[2], true, v6, lines)) {
        std::cerr << "generate_geodata: cannot read the Tor GeoIP files " << argv[1] << ", " << argv[2] << "\n";
        return 1;
    }
    if (lines == 0) {
        std::cerr << "generate_geodata: the Tor GeoIP files hold no ranges\n";
        return 1;
    }

    std::string geoip, geoipAll;
    std::vector<Cidr> privateBlocks;
    for (const char* text : kPrivateBlocks) privateBlocks.push_back(*parseCidr(text));
    putBytes(geoip, 1, geoipEntry("PRIVATE", privateBlocks));
    putBytes(geoipAll, 1, geoipEntry("PRIVATE", privateBlocks));

    std::map<std::string, std::vector<Cidr>> countries;
    for (Family* family : {&v4, &v6}) {
        for (auto& [code, ranges] : family->byCountry) {
            std::vector<Cidr>& out = countries[code];
            for (const Range& r : merged(std::move(ranges))) appendBlocks(r, family->bits, out);
        }
    }
    std::size_t kept = 0, blocks = 0;
    for (const auto& [code, cidrs] : countries) {
        const std::string entry = geoipEntry(code, cidrs);
        putBytes(geoipAll, 1, entry);
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), code) == wanted.end()) continue;
        putBytes(geoip, 1, entry);
        ++kept;
        blocks += cidrs.size();
    }

    std::string geosite;
    putBytes(geosite, 1, geositeEntry("CN", {{kDomainTypeDomain, "cn"}}));

    const std::string folder = argv[3];
    if (!writeFile(folder + "/geoip.dat", geoip) || !writeFile(folder + "/geoip-all.dat", geoipAll) ||
        !writeFile(folder + "/geosite.dat", geosite)) {
        std::cerr << "generate_geodata: cannot write into " << folder << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << "generate_geodata: " << kept << " countries, " << blocks << " blocks, " << geoip.size()
              << " bytes; every country: " << geoipAll.size() << " bytes\n";
    return 0;
}
