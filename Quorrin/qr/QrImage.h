#pragma once

#include <QImage>
#include <QString>

// QR codes of share and payment links, drawn black on white with the standard four-module
// quiet zone, as large as whole pixels per module allow inside the requested square.
namespace QrImage {

// The code of `text` in 8-bit mode: the Latin-1 bytes when every character has one, else
// the UTF-8 bytes (a link's name may hold any text, and most readers take unknown bytes as
// UTF-8). A null image when the text is empty or too long for any code, so that the caller
// shows nothing instead of a code that does not scan.
QImage make(const QString& text, int side);

}  // namespace QrImage
