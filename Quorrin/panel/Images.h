#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The panel's artwork by the names the screens use ("img_eye1", "logo-128", ...): our own
// SVG drawings under resources/images/, rendered once at their natural size and cached. An
// unknown name gives an empty pixmap, so a missing drawing leaves a blank, never a crash.
namespace Images {

QPixmap named(const QString& name);
QIcon icon(const QString& name);

}  // namespace Images
