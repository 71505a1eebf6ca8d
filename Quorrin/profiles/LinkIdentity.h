#pragma once

#include <QString>

// What the import's duplicate checks compare of a share link. A "vmess://" link comes in
// two forms: the base64 of a JSON document (what our own share writes) and the base64 of
// security ":" id "@" address ":" port with parameters. A vmess link that reads in either
// form stands for every value the import takes from it, so a link and the link our share
// makes of the profile imported from it are one, and so are two JSON documents that differ
// only in key order or in a port written as a number or as text; links that differ in any
// value the import uses stay apart. Every other text stands for itself, up to canonical
// equivalence (two normal forms of one text are one link).
namespace LinkIdentity {

QString of(const QString& link);

}  // namespace LinkIdentity
