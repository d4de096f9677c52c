#pragma once

#include <QByteArray>
#include <QString>

namespace tulvex {

// The program's 6-bit text encoding: Base64 bit order over an alphabet of our own,
// no padding. One fixed alphabet for the whole system.
extern const char SixBitAlphabet[65];
QByteArray EncodeSixBit(const QByteArray& text);
// Stops at the first character that is not in the alphabet; never fails.
QByteArray DecodeSixBit(const QByteArray& text);

// DES-ECB over NUL-padded 8-byte blocks. The key is the first 8 bytes of keyText,
// NUL-padded. A plain text ending in NUL is refused ("Error: the last char is NULL char.").
QByteArray DesEncryptText(const QByteArray& plain, const QByteArray& keyText);
// Decrypts every whole block and strips trailing NUL bytes.
QByteArray DesDecryptText(const QByteArray& cipher, const QByteArray& keyText);
// As DesEncryptText, written as lower-case hexadecimal.
QByteArray DesEncryptHex(const QByteArray& plain, const QByteArray& keyText);
// Reads hexadecimal pairs (either case; a last odd digit is ignored), then DesDecryptText.
QByteArray DesDecryptHex(const QByteArray& hex, const QByteArray& keyText);

// MD5 as 32 upper-case hex digits; an empty text gives an empty text.
QByteArray Md5Hex(const QByteArray& text);

// CRC-32 (IEEE 802.3) of a file's content, read in blocks of 65521 bytes.
quint32 FileCrc32(const QString& path);

} // namespace tulvex
