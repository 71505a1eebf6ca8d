#pragma once

#include <QByteArray>

#include <vector>

// Binary property lists made by hand, for readers that must refuse them before the parsing
// library sees them. Each object is an array of references to other objects; an object
// without references is an empty array.
namespace testsupport {

// Object 0 is the root. References are indexes into `objects`; they are written as given,
// so cycles and references past the end can be made too.
QByteArray binaryPlistOfArrays(const std::vector<std::vector<quint64>>& objects);

// `depth` arrays, each holding the next: the root counts as one level, the innermost empty
// array as the last. 100 000 levels make a file of about 700 KB.
QByteArray nestedArraysPlist(int depth);

}  // namespace testsupport
