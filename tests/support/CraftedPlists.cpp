/*
 * Builds binary property lists byte by byte from arrays of references. The objects are written
 * first while their offsets are noted, then the offset table, then the trailer that tells a reader
 * how to find both.
 */
#include "support/CraftedPlists.h"

namespace testsupport {

namespace {

void appendBigEndian(QByteArray& out, quint64 value, int size) {
    for (int i = size - 1; i >= 0; --i) out.append(char((value >> (8 * i)) & 0xff));
}

// The size limit also keeps the shift below 64 bits, beyond which it is undefined. 0 to 255 take 1
// byte, 256 takes 2.
int bytesFor(quint64 largest) {
    int size = 1;
    while (size < 8 && (largest >> (8 * size)) != 0) ++size;
    return size;
}

}  // namespace

QByteArray binaryPlistOfArrays(const std::vector<std::vector<quint64>>& objects) {
    quint64 largestRef = objects.size();
    for (const auto& refs : objects)
        for (quint64 r : refs) largestRef = std::max(largestRef, r);
    // One width serves every reference in the file, so a reference past the end widens them all.
    const int refSize = bytesFor(largestRef);

    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const auto& refs : objects) {
        offsets.push_back(quint64(out.size()));
        if (refs.size() < 15) {
            out.append(char(0xA0 | refs.size()));
        } else {
            out.append(char(0xAF));
            out.append(char(0x13));  // the count as an 8-byte integer
            appendBigEndian(out, refs.size(), 8);
        }
        for (quint64 r : refs) appendBigEndian(out, r, refSize);
    }
    const quint64 tableOffset = quint64(out.size());
    const int offsetSize = bytesFor(tableOffset);
    for (quint64 o : offsets) appendBigEndian(out, o, offsetSize);
    // The trailer is 32 bytes: 6 + 1 + 1 + 8 + 8 + 8.
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

QByteArray nestedArraysPlist(int depth) {
    std::vector<std::vector<quint64>> objects(static_cast<size_t>(depth));
    // Depth 3 gives {1}, {2}, {}: the last array stays empty and ends the chain.
    for (int i = 0; i + 1 < depth; ++i) objects[static_cast<size_t>(i)] = {quint64(i + 1)};
    return binaryPlistOfArrays(objects);
}

}  // namespace testsupport
