#include "support/LibraryPlist.h"

#include <algorithm>
#include <cstdlib>

namespace testsupport {

namespace {

// The library's own node tree of a value, built straight from the library's constructors.
plist_t libraryNode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray:
        return plist_new_data(value.toByteArray().constData(), static_cast<uint64_t>(value.toByteArray().size()));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList())
            if (plist_t node = libraryNode(item)) plist_array_append_item(array, node);
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (plist_t node = libraryNode(it.value())) plist_dict_set_item(dict, it.key().toUtf8().constData(), node);
        return dict;
    }
    default:
        return nullptr;
    }
}

}  // namespace

QByteArray libraryXml(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    QByteArray out(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    return out;
}

QByteArray libraryXml(const QVariant& value) {
    plist_t node = libraryNode(value);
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
