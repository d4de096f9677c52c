/*
 * Pins down the byte-level output of the codecs: the six-bit text code, DES, MD5, the CRC-32 of
 * files and the code page conversions. Fixed known answers are combined with random round trips
 * and with second calculations made here or by Qt and zlib, so an encoder and decoder that share a
 * mistake cannot confirm each other. The edge cases fix what is dropped silently, what is replaced
 * and what throws Error.
 */
#include "codecs/Codecs.h"
#include "codecs/Gbk.h"
#include "common/Error.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

using namespace tulvex;

namespace {

// The six-bit code is Base64's bit layout over another alphabet.
QByteArray viaBase64(const QByteArray& bytes)
{
    // Looks up the position of each Base64 character and takes the character at that position in
    // the program's alphabet. "A" is "QQ" in Base64, Q has position 16, and position 16 here is f,
    // which gives "ff".
    static const QByteArray std64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The padding must go: '=' is not in std64, so indexOf would return -1 and the lookup would
    // read before the alphabet.
    QByteArray b = bytes.toBase64(QByteArray::OmitTrailingEquals);
    for (char& c : b)
        c = SixBitAlphabet[std64.indexOf(c)];
    return b;
}

QByteArray randomBytes(int n)
{
    // The bytes differ from run to run, so tests that use them must hold for any content.
    QByteArray b(n, '\0');
    for (char& c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

} // namespace

class TestCodecs : public QObject {
    Q_OBJECT
private slots:
    void sixBitAlphabetIsDistinctPrintable()
    {
        // A repeated character would make the set smaller than 64 and decoding ambiguous. The
        // blank has to stay outside the alphabet because another test uses it to end the decoding.
        QSet<char> seen;
        for (int i = 0; i < 64; ++i) {
            const char c = SixBitAlphabet[i];
            QVERIFY2(c > ' ' && c < 127, "alphabet must be printable ASCII without blank");
            seen.insert(c);
        }
        QCOMPARE(seen.size(), 64);
    }

    void sixBitLengthsAndRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        // The length is the bit count divided by six, rounded up, with no padding characters: 4
        // bytes are 32 bits and need 6 characters, 10 bytes are 80 bits and need 14.
        QTest::addColumn<int>("encodedLength");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("1 byte") << QByteArray("A") << 2;
        QTest::newRow("2 bytes") << QByteArray("AB") << 3;
        QTest::newRow("3 bytes") << QByteArray("ABC") << 4;
        QTest::newRow("NUL and high bytes") << QByteArray("\x00\xff\x80\x01", 4) << 6;
        QTest::newRow("GBK text") << ToGbk(QStringLiteral("数据库密码")) << 14;
    }
    void sixBitLengthsAndRoundTrip()
    {
        QFETCH(QByteArray, plain);
        QFETCH(int, encodedLength);
        const QByteArray enc = EncodeSixBit(plain);
        QCOMPARE(enc.size(), encodedLength);
        QCOMPARE(enc, viaBase64(plain));
        QCOMPARE(DecodeSixBit(enc), plain);
    }

    // Fixed encodings worked out by hand from the six-bit rule (Base64's bit
    // order) and the program's one alphabet, position 0 to 63:
    //   0aZ1bY2cX3dW4eV5fU6gT7hS8iR9jQkPlOmNnMoLpKqJrIsHtGuFvEwDxCyBzA-_
    // Stored passwords and keys are written with that table, so any change to
    // it (two characters swapped) must fail here, whatever the code computes.
    void sixBitGoldenEncodings_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encoded");
        // 0x41 = 010000|01 -> 16, 16 (last group filled with zero bits)
        QTest::newRow("one byte") << QByteArray("A") << QByteArray("ff");
        // 4D 61 6E = 010011 010110 000101 101110 -> 19 22 5 46
        QTest::newRow("three bytes") << QByteArray("Man") << QByteArray("ghYs");
        // 4D 61 = 010011 010110 0001|00 -> 19, 22, 4. The last group differs from that of "Man"
        // because zero bits stand where the third byte would begin.
        QTest::newRow("two bytes") << QByteArray("Ma") << QByteArray("ghb");
        QTest::newRow("login id") << QByteArray("sa") << QByteArray("jwb");
        // This row and the next fix the two ends of the table, value 0 as '0' and value 63 as '_'.
        QTest::newRow("all zero bits") << QByteArray(3, '\0') << QByteArray("0000");
        QTest::newRow("all one bits") << QByteArray("\xff\xff\xff") << QByteArray("____");
        QTest::newRow("GBK 中文") << QByteArray("\xd6\xd0\xce\xc4") << QByteArray("EI1VG0");
        QTest::newRow("password") << QByteArray("P@ssw0rd!") << QByteArray("TbaFjDjtjofO");
        QTest::newRow("text with blank") << QByteArray("Tulvex 1.0") << QByteArray("7c7rQo7xX1bs40");
        // the 48 bytes whose 64 groups are the values 0, 1, ..., 63 in order:
        // their encoding is the alphabet itself, position by position
        QTest::newRow("every value once")
            << QByteArray::fromHex("00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf3dfbf")
            << QByteArray("0aZ1bY2cX3dW4eV5fU6gT7hS8iR9jQkPlOmNnMoLpKqJrIsHtGuFvEwDxCyBzA-_");
    }
    void sixBitGoldenEncodings()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encoded);
        // Both directions are compared with the fixed text. A round trip alone would still pass if
        // encoder and decoder used the same changed table.
        QCOMPARE(EncodeSixBit(plain), encoded);
        QCOMPARE(DecodeSixBit(encoded), plain);
    }

    void sixBitMatchesBase64LayoutOnRandomInput()
    {
        // Lengths 0 to 199 cover the empty input and every remainder modulo three, which decides
        // how many bits the last group has to fill.
        for (int n = 0; n < 200; ++n) {
            const QByteArray b = randomBytes(n);
            QCOMPARE(EncodeSixBit(b), viaBase64(b));
            QCOMPARE(DecodeSixBit(EncodeSixBit(b)), b);
        }
    }

    void sixBitDecodeStopsAtForeignCharacter()
    {
        const QByteArray enc = EncodeSixBit("hello world!");
        // a blank after 8 characters: exactly six bytes were complete before it
        QCOMPARE(DecodeSixBit(enc.left(8) + ' ' + enc.mid(8)), QByteArray("hello "));
        // With a foreign character in first place nothing was complete, so the result is empty and
        // no error is raised.
        QCOMPARE(DecodeSixBit(" " + enc), QByteArray());
        // Three characters carry 18 bits, enough for two bytes; the two bits left over are
        // dropped. Base64's '=' is as foreign here as a blank.
        QCOMPARE(DecodeSixBit(enc.left(3) + '=' + enc.mid(3)), QByteArray("he"));
    }

    void desKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipherHex");
        QTest::newRow("classic worked example") << QByteArray::fromHex("133457799BBCDFF1")
                                                << QByteArray::fromHex("0123456789ABCDEF") << QByteArray("85e813540f0ab405");
        // 24 bytes fill three blocks exactly, so the cipher text has 48 hex digits and no block
        // for padding.
        QTest::newRow("ECB three blocks") << QByteArray::fromHex("0123456789abcdef")
                                          << QByteArray("Now is the time for all ")
                                          << QByteArray("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
    }
    void desKnownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipherHex);
        // Hex output is in lower case, but decryption takes either case.
        QCOMPARE(DesEncryptHex(plain, key), cipherHex);
        QCOMPARE(DesEncryptText(plain, key), QByteArray::fromHex(cipherHex));
        QCOMPARE(DesDecryptHex(cipherHex, key), plain);
        QCOMPARE(DesDecryptHex(cipherHex.toUpper(), key), plain);
    }

    void desPaddingAndKeyRules()
    {
        // Padding fills up the last block only: 8 bytes stay 8, 9 become 16, and empty text gives
        // no block at all. In the comparison with written-out NULs, the final x keeps the text
        // from ending in NUL, which would be refused, and left(8) then cuts off the block that
        // holds it.
        const QByteArray key = "secret-key";
        QCOMPARE(DesEncryptText("", key), QByteArray());
        QCOMPARE(DesEncryptText("12345678", key).size(), 8);
        QCOMPARE(DesEncryptText("123456789", key).size(), 16);
        // a padded block equals the plain text with NULs written out
        QCOMPARE(DesEncryptText("abc", key), DesEncryptText(QByteArray("abc\0\0\0\0\0x", 9), key).left(8));
        // keys: only the first eight bytes count; short keys are NUL-padded
        QCOMPARE(DesEncryptText("plain", "12345678"), DesEncryptText("plain", "12345678-and-more"));
        QCOMPARE(DesEncryptText("plain", "abc"), DesEncryptText("plain", QByteArray("abc\0\0\0\0\0", 8)));
        QCOMPARE(DesEncryptText("plain", ""), DesEncryptText("plain", QByteArray(8, '\0')));
        // the low bit of each key byte is parity and ignored; any other bit counts
        QCOMPARE(DesEncryptText("plain", "12345678"), DesEncryptText("plain", "12345679"));
        // '1' is 0x31 and '2' is 0x32, so they differ above the parity bit as well. '8' and '9' in
        // the line before are 0x38 and 0x39 and differ in that bit alone.
        QVERIFY(DesEncryptText("plain", "12345678") != DesEncryptText("plain", "22345678"));
    }

    void desRoundTripKeepsInnerNulAndHighBytes()
    {
        const QByteArray key = "k";
        // Starts at 1 and runs past several block boundaries, so full and padded last blocks both
        // occur.
        for (int n = 1; n < 40; ++n) {
            QByteArray plain = randomBytes(n);
            // A random text may end in NUL, which encryption refuses; NULs further inside must
            // survive the round trip.
            if (plain.endsWith('\0'))
                plain[plain.size() - 1] = 'x';
            QCOMPARE(DesDecryptText(DesEncryptText(plain, key), key), plain);
            QCOMPARE(DesDecryptHex(DesEncryptHex(plain, key), key), plain);
        }
        const QByteArray gbk = ToGbk(QStringLiteral("服务器密码"));
        QCOMPARE(DesDecryptText(DesEncryptText(gbk, key), key), gbk);
    }

    void desRefusesTrailingNul()
    {
        // Decryption strips the NULs at the end as padding, so a real one there could not be
        // restored. The try block is used because the message is compared too; QFAIL returns from
        // the slot and is not caught below.
        try {
            DesEncryptText(QByteArray("abc\0", 4), "k");
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QStringLiteral("Error: the last char is NULL char."));
        }
        QVERIFY_THROWS_EXCEPTION(Error, DesEncryptHex(QByteArray(1, '\0'), "k"));
    }

    void desDecryptEdgeCases()
    {
        const QByteArray key = "key";
        // Ten characters are padded to 16 bytes, so the three extra bytes below cannot form a
        // third block.
        const QByteArray cipher = DesEncryptText("0123456789", key);
        // a trailing incomplete block is ignored
        QCOMPARE(DesDecryptText(cipher + "xyz", key), QByteArray("0123456789"));
        // a last single hex digit is ignored
        QCOMPARE(DesDecryptHex(cipher.toHex() + "f", key), QByteArray("0123456789"));
        // a wrong key gives other bytes, no error
        QVERIFY(DesDecryptText(cipher, "other") != QByteArray("0123456789"));
        QCOMPARE(DesDecryptHex("", key), QByteArray());
        // A character that is not a hex digit throws, unlike a single digit left over at the end,
        // which is ignored.
        QVERIFY_THROWS_EXCEPTION(Error, DesDecryptHex("00112g33", key));
        QVERIFY_THROWS_EXCEPTION(Error, DesDecryptHex("zz", key));
    }

    void md5_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("digest");
        // Empty text gives an empty result here and not the MD5 digest of zero bytes. The other
        // digests are in upper case.
        QTest::newRow("empty gives empty") << QByteArray() << QByteArray();
        QTest::newRow("a") << QByteArray("a") << QByteArray("0CC175B9C0F1B6A831C399E269772661");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983CD24FB0D6963F7D28E17F72");
        QTest::newRow("message digest") << QByteArray("message digest") << QByteArray("F96B697D7CB7938D525A2F31AAF161D0");
        QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                                  << QByteArray("C3FCD3D76192E4007DFB496CCA67E13B");
        QTest::newRow("alphanumeric") << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                      << QByteArray("D174AB98D277D9F5A5611C2C9F419D9F");
        QTest::newRow("digits x8") << QByteArray("1234567890").repeated(8)
                                   << QByteArray("57EDF4A22BE3C955AC49DA2E2107B67A");
    }
    void md5()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, digest);
        QCOMPARE(Md5Hex(text), digest);
    }

    void crc32()
    {
        QTemporaryDir dir;
        // The file object ends with the lambda, which flushes and closes the file before FileCrc32
        // reads it.
        auto write = [&](const QString& name, const QByteArray& data) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        write("check", "123456789");
        write("empty", "");
        // 0xCBF43926 is the usual check value of CRC-32 for these nine digits.
        QCOMPARE(FileCrc32(dir.filePath("check")), 0xCBF43926u);
        QCOMPARE(FileCrc32(dir.filePath("empty")), 0u);

        // longer than one 65521-byte block: the blocks chain into one value
        QByteArray big = randomBytes(65521 * 2 + 77);
        // 131119 bytes make two full blocks and a rest of 77, so the running value has to be
        // carried across two boundaries.
        write("big", big);
        QCOMPARE(FileCrc32(dir.filePath("big")), quint32(::crc32(0, reinterpret_cast<const Bytef*>(big.constData()), uInt(big.size()))));
        // an independent check of the block boundary: the same value as a
        // bitwise CRC-32 computed here
        quint32 reg = 0xFFFFFFFFu;
        for (const char ch : big) {
            // The cast keeps a byte from 0x80 up from being sign-extended, which would also flip
            // the upper 24 bits of the register.
            reg ^= static_cast<unsigned char>(ch);
            // Handles one bit per step, lowest first. 0u - (reg & 1u) is all ones if the low bit
            // is set and zero otherwise, so the polynomial is applied only for a set bit.
            for (int k = 0; k < 8; ++k)
                reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
        }
        QCOMPARE(FileCrc32(dir.filePath("big")), reg ^ 0xFFFFFFFFu);

        // A missing file throws, since returning 0 would look like the result for an empty one.
        QVERIFY_THROWS_EXCEPTION(Error, FileCrc32(dir.filePath("missing")));
    }

    void gbk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QStringLiteral("abc 123") << QByteArray("abc 123");
        QTest::newRow("chinese") << QStringLiteral("中文") << QByteArray::fromHex("d6d0cec4");
        QTest::newRow("full-width colon") << QStringLiteral("原因：") << QByteArray::fromHex("d4add2f2a3ba");
        // The emoji takes two UTF-16 units but gives a single '?', so the encoded length is 3 and
        // not 4.
        QTest::newRow("emoji is unmappable") << QStringLiteral("a\U0001F600b") << QByteArray("a?b");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void gbk()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ToGbk(text), bytes);
        // GbkLength counts bytes and not characters: "中文" has length 4.
        QCOMPARE(GbkLength(text), bytes.size());
        // A '?' may stand for a character that GBK lacks, so the original text cannot be recovered
        // from it.
        if (!bytes.contains('?'))
            QCOMPARE(FromGbk(bytes), text);
    }

    void gbkDecodeOfBrokenBytes()
    {
        // a lone lead byte at the end and an invalid pair become default characters
        QCOMPARE(FromGbk(QByteArray("ab\xd6", 3)), QStringLiteral("ab?"));
        // D6 D0 is 中. FF 41 is no valid pair: only FF is replaced, and 41 is read again by itself
        // as 'A'.
        QCOMPARE(FromGbk(QByteArray::fromHex("d6d0ff41")), QStringLiteral("中?A"));
    }

    void otherCodePages()
    {
        // The same function serves other code pages by number: 1252 gives one byte per character
        // here, 65001 is UTF-8 and gives three for 中. An unknown number throws and does not fall
        // back to another page.
        QCOMPARE(ToCodePage(QStringLiteral("é€"), 1252), QByteArray("\xe9\x80"));
        QCOMPARE(ToCodePage(QStringLiteral("中"), 65001), QByteArray("\xe4\xb8\xad"));
        QVERIFY_THROWS_EXCEPTION(Error, ToCodePage(QStringLiteral("x"), 99999));
    }
};

// No window is needed, so the tests also run on a machine without a display.
QTEST_GUILESS_MAIN(TestCodecs)
#include "tst_codecs.moc"
