#pragma once

#include <QByteArray>
#include <QString>

namespace tulvex::cli {

// The text of the first QR code found in a picture (zbar); empty when none.
QString ReadQrCode(const QByteArray& picture);

// A QR code of `text` drawn with text blocks, two rows of modules per line,
// with a quiet zone: light modules are blocks, dark ones blanks, so the code
// reads right on a terminal with a dark background. Empty when the text
// cannot be encoded.
QString DrawQrCode(const QString& text);

} // namespace tulvex::cli
