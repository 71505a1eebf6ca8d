#pragma once

#include <QPixmap>
#include <QString>

namespace panel {

// The flag of an area code: a rounded badge with the code's letters on a colour made from
// the code, so every code the backend sends gets a stable picture of its own. An empty code
// gives an empty pixmap.
QPixmap flagImage(const QString& area);

}  // namespace panel
