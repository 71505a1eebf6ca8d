#include "support/LibraryPlist.h"

#include "platform/PropertyList.h"

#include <algorithm>
#include <cstdlib>

namespace testsupport {

QByteArray libraryXml(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    QByteArray out(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    return out;
}

QByteArray libraryXml(const QVariant& value) {
    // The node tree the binary writer gives the library, read back by the library.
    const QByteArray binary = PropertyList::toBinary(value);
    if (binary.isEmpty()) return {};
    plist_t node = nullptr;
    plist_from_bin(binary.constData(), static_cast<uint32_t>(binary.size()), &node);
    if (!node) return {};
    QByteArray out = libraryXml(node);
    plist_free(node);
    return out;
}

std::string firstDifference(const QByteArray& actual, const QByteArray& expected) {
    if (actual == expected) return {};
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    const qsizetype lineStart = std::max<qsizetype>(0, actual.lastIndexOf('\n', at - 1) + 1);
    const auto from = [&](const QByteArray& text) { return text.mid(lineStart, 200).toStdString(); };
    return "differ at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + " / " +
           std::to_string(expected.size()) + "\nwritten:\n" + from(actual) + "\nexpected:\n" + from(expected);
}

}  // namespace testsupport
