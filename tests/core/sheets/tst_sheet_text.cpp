// The rules that turn stored cell contents into the texts the wizards read.
#include "sheets/CellText.h"

#include <QTest>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

using namespace tulvex::sheets;

// Checks, row by row, how stored cell contents become text: numbers, dates, number formats and
// escaped strings, each compared with an exact expected result. Qt Test calls the private slots as
// tests and runs a slot once per row of the slot with the same name plus _data, where the values
// are read back by column name. The slots share no state, so they can run alone or in any order.
// The number shortcut is checked twice, by hand-picked rows and by a sweep over generated decimals
// that has no data slot.
class TestSheetText : public QObject {
    Q_OBJECT
private slots:
    // Expected texts never carry an exponent and keep at most 15 significant digits, with trailing
    // zeros after the point dropped.
    void numberText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("eighth") << 0.125 << "0.125";
        QTest::newRow("whole hundred") << 100.0 << "100";
        // The double sum is 0.30000000000000004. Rounded to 15 digits it is 0.300000000000000, and
        // dropping the trailing zeros leaves 0.3.
        QTest::newRow("sum rounded to 15 digits") << (0.1 + 0.2) << "0.3";
        QTest::newRow("eleven digits") << 12345678901.0 << "12345678901";
        // The sign of a negative zero must not reach the text, which is also why the shortcut
        // below has to refuse "-0".
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("negative") << -12.5 << "-12.5";
        QTest::newRow("small, no exponent") << 1e-7 << "0.0000001";
        QTest::newRow("large, no exponent") << 1.5e20 << "150000000000000000000";
        // The first 15 digits, 123456789012345, are followed by 678, so they round up to
        // 123456789012346 and zeros fill the three remaining places.
        QTest::newRow("beyond 15 digits") << 123456789012345678.0 << "123456789012346000";
        QTest::newRow("rounding carries") << 9.9999999999999999 << "10";
        QTest::newRow("one third") << (1.0 / 3.0) << "0.333333333333333";
        QTest::newRow("negative fraction") << -0.5 << "-0.5";
    }
    void numberText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(NumberText(value), text);
    }

    // The shortcut for stored numbers already in NumberText's form against
    // NumberText of the parsed number: where the shortcut answers, both agree;
    // `taken` pins down where it answers, so it neither grows past the cases
    // proven exact nor quietly stops serving the common ones.
    void storedNumberText_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("taken");
        QTest::newRow("plain fraction") << QByteArray("5001.5") << true;
        QTest::newRow("negative fraction") << QByteArray("-12.5") << true;
        QTest::newRow("whole") << QByteArray("36527") << true;
        QTest::newRow("zero") << QByteArray("0") << true;
        QTest::newRow("one tenth") << QByteArray("0.1") << true;
        QTest::newRow("small, leading zeros") << QByteArray("0.0000001") << true;
        // This row and the next bracket the limit on zeros after the point: one zero more and the
        // shortcut must decline.
        QTest::newRow("20 zeros after the point") << QByteArray("0.000000000000000000001") << true;
        QTest::newRow("21 zeros after the point") << QByteArray("0.0000000000000000000001") << false;
        QTest::newRow("15 digits") << QByteArray("123456789012345") << true;
        QTest::newRow("15 nines, negative") << QByteArray("-999999999999999") << true;
        QTest::newRow("15 digits around the point") << QByteArray("12345678901234.5") << true;
        QTest::newRow("15 digits after 0.") << QByteArray("0.123456789012345") << true;
        QTest::newRow("16 digits") << QByteArray("9999999999999999") << false;
        QTest::newRow("16 digits after 0.") << QByteArray("0.1234567890123456") << false;
        // Shows why 17 digits cannot be passed through: NumberText gives "0.3" for this value, so
        // returning the stored text would change the result.
        QTest::newRow("0.1 + 0.2 as stored") << QByteArray("0.30000000000000004") << false;
        QTest::newRow("beyond 15 digits") << QByteArray("123456789012345678") << false;
        QTest::newRow("negative zero") << QByteArray("-0") << false;
        QTest::newRow("negative zero with point") << QByteArray("-0.0") << false;
        QTest::newRow("exponent") << QByteArray("1E+20") << false;
        QTest::newRow("small exponent") << QByteArray("1e-7") << false;
        QTest::newRow("denormal") << QByteArray("4.9406564584124654E-324") << false;
        // Stands for 5e-323, below the normal range of a double. The + binds tighter than <<, so
        // the text is joined before it goes into the column.
        QTest::newRow("denormal written out") << "0." + QByteArray(322, '0') + "5" << false;
        QTest::newRow("blanks around") << QByteArray("  1 ") << false;
        QTest::newRow("plus sign") << QByteArray("+1") << false;
        // From here on the rows hold spellings NumberText would not produce itself, such as "1.50"
        // for 1.5, so the stored text cannot stand in for its result.
        QTest::newRow("leading zero") << QByteArray("01") << false;
        QTest::newRow("trailing zero") << QByteArray("1.50") << false;
        QTest::newRow("point without fraction") << QByteArray("1.") << false;
        QTest::newRow("fraction without whole") << QByteArray(".5") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("sign alone") << QByteArray("-") << false;
        QTest::newRow("not a number") << QByteArray("nan") << false;
        QTest::newRow("hex") << QByteArray("0x10") << false;
    }
    void storedNumberText()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, taken);
        // The view is given an explicit length, so the check covers exactly the stored bytes,
        // including the empty row.
        QCOMPARE(IsOwnNumberText(std::string_view(stored.constData(), std::size_t(stored.size()))), taken);
        // The texts are compared only where the shortcut answers. Refused rows such as "nan" or
        // "-" need no parsed value; for them the refusal is the whole test.
        if (taken)
            QCOMPARE(QString::fromLatin1(stored), NumberText(stored.toDouble()));
    }
    // The same over many generated decimals: every digit count up to 17 and
    // every place of the point, both signs.
    void storedNumberTextSweep()
    {
        // A fixed seed makes every run generate the same texts, so a failure can be repeated. It
        // must not be zero, because the shifts and xors would then return zero for ever.
        std::uint64_t seed = 0x2545F4914F6CDD1DULL;
        // The seed is captured by reference so that each call advances it; a captured copy could
        // not carry the state back to the outer variable.
        const auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        // Counts the texts the shortcut accepted. Without the check after the loop, a shortcut
        // that refused everything would pass the sweep unnoticed.
        int taken = 0;
        for (int i = 0; i < 20000; ++i) {
            // Gives 1 to 17 digits, going two past the 15 that the shortcut may accept.
            const int digits = int(next() % 17) + 1;
            std::string text = next() % 2 ? "-" : "";
            std::string body;
            for (int d = 0; d < digits; ++d)
                body += char('0' + next() % 10);
            // Ranges from 0 to digits inclusive. With the digits 427, 0 gives "0.427" or up to
            // seven more zeros after the point, 1 gives "4.27", and 3 leaves the whole number
            // "427".
            const int point = int(next() % std::uint64_t(digits + 1));
            if (point == 0)
                body = "0." + std::string(next() % 8, '0') + body;
            else if (point < digits)
                body = body.substr(0, std::size_t(point)) + '.' + body.substr(std::size_t(point));
            text += body;
            double value = 0;
            // Parses without regard to locale and accepts a leading minus. Every generated text is
            // a plain decimal of modest size, so an error here fails the test even for texts the
            // shortcut refuses.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            QVERIFY(ec == std::errc());
            if (!IsOwnNumberText(text))
                continue;
            ++taken;
            // Makes sure the number was read from the whole text; otherwise the comparison below
            // could use the value of a mere prefix.
            QVERIFY2(end == text.data() + text.size(), text.c_str());
            QCOMPARE(QString::fromStdString(text), NumberText(value));
        }
        // the generator reaches the shortcut often enough to test it
        QVERIFY(taken > 2000);
    }

    void dateText_data()
    {
        QTest::addColumn<double>("serial");
        QTest::addColumn<bool>("date1904");
        QTest::addColumn<QString>("text");
        QTest::newRow("first day") << 1.0 << false << "1900-01-01";
        QTest::newRow("before the false leap day") << 59.0 << false << "1900-02-28";
        // Serial 60 is a day the real calendar does not have. It must still be shown, so that 59
        // stays February 28 and 61 becomes March 1.
        QTest::newRow("the false leap day") << 60.0 << false << "1900-02-29";
        QTest::newRow("after it") << 61.0 << false << "1900-03-01";
        QTest::newRow("date only") << 45352.0 << false << "2024-03-01";
        // The fraction times 86400 is just under 30605 seconds, which is 08:30:05. Cutting off
        // instead of rounding would show 08:30:04.
        QTest::newRow("with time") << 45352.354224537 << false << "2024-03-01 08:30:05";
        // The fraction rounds to a full 86400 seconds, so the day must advance too; the time is
        // then midnight and is left out.
        QTest::newRow("time rounds up to next day") << 45352.999999999 << false << "2024-03-02";
        QTest::newRow("half a second rounds up") << (45352.0 + 0.5 / 86400) << false << "2024-03-01 00:00:01";
        // A serial below 1 has no calendar day, so day zero is written as 1900-01-00 in front of
        // the time.
        QTest::newRow("time alone") << 0.5 << false << "1900-01-00 12:00:00";
        QTest::newRow("1904 system day zero") << 0.0 << true << "1904-01-01";
        // The same day as serial 45352 in the other system: the two counts lie 1462 days apart.
        QTest::newRow("1904 system") << 43890.0 << true << "2024-03-01";
        QTest::newRow("last day") << 2958465.0 << false << "9999-12-31";
        // Serials outside the supported days, above 2958465 or negative, fall back to the plain
        // number text instead of failing.
        QTest::newRow("after the last day reads as number") << 2958466.0 << false << "2958466";
        QTest::newRow("negative reads as number") << -1.5 << false << "-1.5";
    }
    void dateText()
    {
        QFETCH(double, serial);
        QFETCH(bool, date1904);
        QFETCH(QString, text);
        QCOMPARE(DateText(serial, date1904), text);
    }

    void isDateFormat_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("date");
        // A null text stands for a format with no stored code, so the id alone has to decide.
        const QString none;
        QTest::newRow("built-in 14") << 14 << none << true;
        QTest::newRow("built-in 22") << 22 << none << true;
        QTest::newRow("built-in 45") << 45 << none << true;
        QTest::newRow("chinese 31") << 31 << none << true;
        QTest::newRow("chinese 57") << 57 << none << true;
        QTest::newRow("built-in 2 is no date") << 2 << none << false;
        QTest::newRow("built-in 23 is no date") << 23 << none << false;
        QTest::newRow("custom date") << 164 << "yyyy-mm-dd" << true;
        QTest::newRow("upper case") << 164 << "YYYY/MM" << true;
        QTest::newRow("time only") << 164 << "hh:mm" << true;
        QTest::newRow("seconds only") << 164 << "ss" << true;
        // Brackets cannot simply be dropped: [h] and [s] are elapsed times and count as dates,
        // while the d in [Red] below must not.
        QTest::newRow("elapsed hours") << 164 << "[h]:mm" << true;
        QTest::newRow("elapsed alone") << 164 << "[s]" << true;
        QTest::newRow("colour has a d, removed") << 164 << "[Red]0.00" << false;
        QTest::newRow("locale section removed") << 164 << "[$-804]0" << false;
        QTest::newRow("currency section removed") << 164 << "[$¥-804]#,##0.00" << false;
        // The d, y and s inside the quotes are literal text; counting them would turn a plain
        // number into a date.
        QTest::newRow("quoted text removed") << 164 << "0 \"days\"" << false;
        QTest::newRow("escaped letter removed") << 164 << "0\\d" << false;
        QTest::newRow("general") << 164 << "General" << false;
        QTest::newRow("exponent") << 164 << "0.00E+00" << false;
        QTest::newRow("percent") << 164 << "0.00%" << false;
        // Only the quoted part is removed; the d after it still makes this a date.
        QTest::newRow("quoted then date") << 164 << "\"at\" d" << true;
    }
    void isDateFormat()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(bool, date);
        QCOMPARE(IsDateFormat(id, text), date);
    }

    void localFormatText_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        const QString none;
        QTest::newRow("id 0") << 0 << none << "G/通用格式";
        // Id 0 wins over any stored text, and so does id 14 further down, where "MM/DD/YY" is
        // ignored in favour of the local form.
        QTest::newRow("id 0 whatever is stored") << 0 << "General" << "G/通用格式";
        QTest::newRow("custom General") << 164 << "General" << "G/通用格式";
        QTest::newRow("custom GENERAL") << 164 << "GENERAL" << "G/通用格式";
        QTest::newRow("unknown id without text") << 200 << none << "G/通用格式";
        QTest::newRow("built-in 1") << 1 << none << "0";
        QTest::newRow("built-in 2") << 2 << none << "0.00";
        QTest::newRow("built-in 3") << 3 << none << "#,##0";
        QTest::newRow("built-in 4") << 4 << none << "#,##0.00";
        QTest::newRow("built-in 9") << 9 << none << "0%";
        QTest::newRow("built-in 10") << 10 << none << "0.00%";
        QTest::newRow("built-in 14") << 14 << none << "yyyy/m/d";
        QTest::newRow("built-in over what a writer stored") << 14 << "MM/DD/YY" << "yyyy/m/d";
        // The whole bracketed section shrinks to its currency sign, and the half-width ¥ becomes
        // the full-width ￥. The next row expects the same replacement inside quotes.
        QTest::newRow("currency section") << 164 << "[$¥-804]#,##0.00" << "￥#,##0.00";
        QTest::newRow("yen sign") << 164 << "\"¥\"#,##0.00;\"¥\"\\-#,##0.00" << "\"￥\"#,##0.00;\"￥\"\\-#,##0.00";
        // Everything else passes through unchanged, including the backslash inside the quotes and
        // the [Red] section.
        QTest::newRow("byte for byte") << 164 << "0.0 \"元\\件\";[Red]-0.0" << "0.0 \"元\\件\";[Red]-0.0";
    }
    void localFormatText()
    {
        QFETCH(int, id);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(LocalFormatText(id, stored), shown);
    }

    void decodeXmlEscapes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("text");
        QTest::newRow("carriage return") << "a_x000D_b" << "a\rb";
        QTest::newRow("upper and lower hex") << "_x004a__x004A_" << "JJ";
        // Decoding must be a single pass: _x005F_ yields an underscore, and that underscore must
        // not join the following x000D_ to form a new escape.
        QTest::newRow("escaped underscore") << "_x005F_x000D_" << "_x000D_";
        QTest::newRow("not hex") << "_x00zz_" << "_x00zz_";
        QTest::newRow("too short") << "_x41_" << "_x41_";
        // Without the closing underscore the sequence is ordinary text and must stay as it is,
        // even at the end of the string.
        QTest::newRow("at the end, unclosed") << "ab_x0041" << "ab_x0041";
        QTest::newRow("chinese") << "_x5DE5__x8D44_" << "工资";
    }
    void decodeXmlEscapes()
    {
        QFETCH(QString, stored);
        QFETCH(QString, text);
        QCOMPARE(DecodeXmlEscapes(stored), text);
    }
};

// Runs the tests with a core application only, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file rather than a header.
QTEST_GUILESS_MAIN(TestSheetText)
#include "tst_sheet_text.moc"
