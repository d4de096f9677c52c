/*
 * Converts between QR codes and text in both directions. Reading decodes the picture with Qt,
 * reduces it to tightly packed grey bytes and lets zbar search them. Drawing encodes with
 * libqrencode and packs two module rows into each line of half-block characters. The two functions
 * share no state, and both report failure as an empty string.
 */
#include "cli/TerminalQr.h"

#include <QImage>

#include <qrencode.h>
#include <zbar.h>

namespace tulvex::cli {

QString ReadQrCode(const QByteArray& picture)
{
    using namespace zbar; // the C interface, which zbar.h places in a namespace for C++
    const QImage image = QImage::fromData(picture).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    // zbar wants the grey bytes without line padding
    QByteArray grey;
    grey.reserve(qsizetype(image.width()) * image.height());
    // QImage pads each scan line to a multiple of four bytes, so a picture 5 pixels wide has
    // 8-byte lines; only the first 5 are copied.
    for (int y = 0; y < image.height(); ++y)
        grey.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // Everything is switched off first and QR alone switched on after; in the reverse order
    // nothing would be recognised.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* z = zbar_image_create();
    zbar_image_set_format(z, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(z, unsigned(image.width()), unsigned(image.height()));
    // Without a cleanup handler zbar does not free the bytes, so grey must stay alive and
    // unchanged until the image is destroyed.
    zbar_image_set_data(z, grey.constData(), unsigned(grey.size()), nullptr);
    QString text;
    if (zbar_scan_image(scanner, z) > 0) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(z);
        if (symbol)
            text = QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
    }
    zbar_image_destroy(z);
    zbar_image_scanner_destroy(scanner);
    return text;
}

QString DrawQrCode(const QString& text)
{
    QRcode* code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code)
        return {};
    // A 21-module code gives size 25, drawn as 13 lines.
    const int quiet = 2, w = code->width, size = w + 2 * quiet;
    const auto dark = [&](int x, int y) {
        x -= quiet;
        y -= quiet;
        return x >= 0 && y >= 0 && x < w && y < w && (code->data[y * w + x] & 1);
    };
    // light modules are drawn as blocks, dark ones as blanks: the usual dark terminal shows the code
    QString out;
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            // With an odd size the last line has no lower row; bottom is then false and that half
            // stays blank.
            const bool top = !dark(x, y), bottom = y + 1 < size ? !dark(x, y + 1) : false;
            out += top && bottom ? QStringLiteral("█")
                : top            ? QStringLiteral("▀")
                : bottom         ? QStringLiteral("▄")
                                 : QStringLiteral(" ");
        }
        out += QLatin1Char('\n');
    }
    QRcode_free(code);
    return out;
}

} // namespace tulvex::cli
