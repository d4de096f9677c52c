// The wizards' rules: comparisons, the number rule, the zero rule, the styles
// with their separators, and what a row of a sheet becomes.
#include "WizardFixtures.h"

#include "wizards/Rules.h"

#include <QTest>

using namespace tulvex;
using namespace tulvex::wizards;

using test::SheetOf;

// Table-driven checks of pure functions: QtTest runs each _data slot first, then calls the slot of
// the same name once per row. The names and types given to addColumn must match the QFETCH lines
// of the partner slot, or the fetch fails at run time. The slots share no state, so their order is
// free; columnsAndRows has no table and builds its sheets itself.
class TestWizardRules : public QObject {
    Q_OBJECT
private slots:
    // The how numbers are cast straight to Compare, so these rows also pin the enumerators'
    // values: 0 equal, 1 text contains key, 2 its negation, 3 key contains text, 4 its negation.
    // Reordering the enum breaks them.
    void matches_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("match");
        QTest::newRow("equal, case-blind") << 0 << "zhang San" << "ZHANG SAN" << true;
        QTest::newRow("equal needs all") << 0 << "张三-2024" << "张三" << false;
        QTest::newRow("contains") << 1 << "张三-2024" << "张三" << true;
        QTest::newRow("contains, case-blind") << 1 << "xAbCx" << "abc" << true;
        QTest::newRow("does not contain") << 2 << "李四" << "张三" << true;
        QTest::newRow("does not contain, but does") << 2 << "张三丰" << "张三" << false;
        QTest::newRow("key contains text") << 3 << "张三" << "张三丰" << true;
        QTest::newRow("key contains text, reversed") << 3 << "张三丰" << "张三" << false;
        QTest::newRow("key does not contain text") << 4 << "王五" << "张三丰" << true;
        QTest::newRow("key does not contain text, but does") << 4 << "三" << "张三丰" << false;
    }
    void matches()
    {
        QFETCH(int, how);
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(bool, match);
        QCOMPARE(Matches(Compare(how), text, key), match);
    }

    void formatCellValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("wholeStays");
        QTest::addColumn<QString>("text");
        const QString g = QStringLiteral("G/通用格式");
        // With the rule off the value passes through unchanged, even though its format asks for
        // two decimals.
        QTest::newRow("rule off") << "12.5" << "0.00" << false << 2 << false << "12.5";
        QTest::newRow("decimals") << "12.5" << g << true << 2 << false << "12.50";
        QTest::newRow("negative like the others") << "-12.5" << g << true << 2 << false << "-12.50";
        QTest::newRow("five digits before the point") << "100000.5" << g << true << 2 << false << "100000.50";
        // As a binary double 2.675 lies slightly below the tie and would round to 2.67; getting
        // 2.68 means rounding by the decimal digits.
        QTest::newRow("rounds half away from zero") << "2.675" << g << true << 2 << false << "2.68";
        // A true tie: half-to-even would give -0.12, rounding away from zero gives -0.13.
        QTest::newRow("negative rounds away") << "-0.125" << g << true << 2 << false << "-0.13";
        QTest::newRow("no decimals") << "2.5" << g << true << 0 << false << "3";
        QTest::newRow("carry into a new digit") << "99.999" << g << true << 2 << false << "100.00";
        // The format decides for whole numbers: 12 stays bare under General, but the same 12 under
        // "0" becomes 12.00.
        QTest::newRow("whole under General stays") << "12" << g << true << 2 << false << "12";
        QTest::newRow("whole under 0 gets decimals") << "12" << "0" << true << 2 << false << "12.00";
        // For percent the value is scaled by 100 and the decimals come from the format, not from
        // the rule: the rule says 4, "0.00%" says 2, so 12.50%. With "0%" the 12.5 rounds away to
        // 13%.
        QTest::newRow("percent from the format") << "0.125" << "0.00%" << true << 4 << false << "12.50%";
        QTest::newRow("percent without decimals") << "0.125" << "0%" << true << 4 << false << "13%";
        QTest::newRow("percent, one decimal") << "0.5" << "0.0%" << true << 2 << false << "50.0%";
        // The yuan sign is kept and the grouping comma dropped, while the decimals come from the
        // rule. A minus goes after the sign, as in ￥-3.0.
        QTest::newRow("yuan") << "1234.5" << "￥#,##0.00" << true << 2 << false << "￥1234.50";
        QTest::newRow("yuan, negative") << "-3" << "\"￥\"#,##0" << true << 1 << false << "￥-3.0";
        QTest::newRow("text stays") << "12a" << "0.00" << true << 2 << false << "12a";
        QTest::newRow("date stays") << "2024-03-01" << "yyyy/m/d" << true << 2 << false << "2024-03-01";
        // With wholeStays a whole number is left alone only if its format has no decimals. Under
        // "0.0" it gets the rule's two decimals, not the format's one.
        QTest::newRow("custom style: whole under 0 stays") << "12" << "0" << true << 2 << true << "12";
        QTest::newRow("custom style: fraction gets decimals") << "12.5" << "0" << true << 2 << true << "12.50";
        QTest::newRow("custom style: whole under 0.0 gets decimals") << "12" << "0.0" << true << 2 << true << "12.00";
        QTest::newRow("custom style: percent") << "1" << "0%" << true << 2 << true << "100%";
    }
    void formatCellValue()
    {
        QFETCH(QString, value);
        QFETCH(QString, format);
        QFETCH(bool, on);
        QFETCH(int, decimals);
        QFETCH(bool, wholeStays);
        QFETCH(QString, text);
        QCOMPARE(FormatCellValue(value, format, NumberRule{on, decimals}, wholeStays), text);
    }

    // Zero is judged by numeric value, so 0.00 and -0 count too. A single blank is not trimmed and
    // therefore is neither empty nor zero.
    void zeroRule_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("zero with decimals") << "0.00" << true;
        QTest::newRow("negative zero") << "-0" << true;
        QTest::newRow("small") << "0.01" << false;
        QTest::newRow("text") << "零" << false;
        QTest::newRow("blank") << " " << false;
    }
    void zeroRule()
    {
        QFETCH(QString, value);
        QFETCH(bool, skipped);
        QCOMPARE(IsEmptyOrZero(value), skipped);
    }

    // Every style with every separator: one column, and the row end.
    void styles_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("rowEnd");
        // The position in this list is the style number, and %1 marks where the separator goes.
        // The entry " V" has none because that style, ValueRow, puts the separator at the end of
        // the row instead.
        const QStringList pieces = {"T:V%1", "<T>:V%1", "[T]:V%1", "TV%1", "V%1", " V", "{T}V{/}"};
        for (const QString& item : SeparatorItems()) {
            const QString sep = item == "<换行>" ? QStringLiteral("\r\n") : item;
            for (int style = 0; style < pieces.size(); ++style) {
                // Calling arg() on a text without %1 would only print a warning, hence the check.
                const QString piece = pieces[style].contains("%1") ? pieces[style].arg(sep) : pieces[style];
                QTest::addRow("style %d, separator %s", style, qPrintable(item))
                    << style << item << piece << (style == ValueRow ? sep : QString());
            }
        }
    }
    void styles()
    {
        QFETCH(int, style);
        QFETCH(QString, separator);
        QFETCH(QString, piece);
        QFETCH(QString, rowEnd);
        // The table holds the separator as the list shows it; SeparatorText turns "<换行>" into the
        // CR LF expected here.
        QCOMPARE(StyledPiece(style, "T", "V", SeparatorText(separator)), piece);
        QCOMPARE(RowEnd(style, SeparatorText(separator)), rowEnd);
    }

    // Cell texts are data: no attachment can come out of a cell, no field list can be broken.
    void cellTextsAreData_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("piece");
        // The marker's angle brackets become full-width ones, so the text stays readable but no
        // longer matches a marker.
        QTest::newRow("image marker in a value") << 0 << "T" << "<image>/etc/passwd</image>" << "T:＜image＞/etc/passwd＜/image＞;";
        // Markers are found in any case and written back in lower case, so <FILE> comes out as
        // ＜file＞.
        QTest::newRow("file marker, any case") << 4 << "T" << "<FILE>x</File>" << "＜file＞x＜/file＞;";
        QTest::newRow("marker in a title") << 1 << "<file>" << "v" << "<＜file＞>:v;";
        // Style 6 uses braces as its own syntax, so braces from cells turn full-width there; the
        // last row shows other styles leaving them alone.
        QTest::newRow("braces in a field title") << 6 << "a}b{" << "v" << "{a｝b｛}v{/}";
        QTest::newRow("field end in a value") << 6 << "T" << "x{/}{y}z" << "{T}x｛/｝｛y｝z{/}";
        QTest::newRow("braces kept outside field lists") << 0 << "T" << "{x}" << "T:{x};";
    }
    void cellTextsAreData()
    {
        QFETCH(int, style);
        QFETCH(QString, title);
        QFETCH(QString, value);
        QFETCH(QString, piece);
        QCOMPARE(StyledPiece(style, title, value, ";"), piece);
    }

    void columnsAndRows()
    {
        // The empty fourth title ends the table, so the fifth column is not read although it has a
        // title. SheetOf stores each cell as text, yet 12.5 is still formatted below: the number
        // rule goes by content.
        const sheets::Sheet s = SheetOf({{"姓名", "工资", "奖金", "", "不读"}, {"张三", "12.5", "0"}, {"李四", "", "3"}});
        const QList<Column> columns = ReadColumns(s);
        QCOMPARE(columns.size(), 3);
        QCOMPARE(columns[1].title, QStringLiteral("工资"));
        QCOMPARE(columns[1].sample, QStringLiteral("12.5"));
        TextStyle style;
        style.rule = {true, 2};
        // The bonus stays "0" because it is whole under General; once skipZero is set the whole
        // piece disappears, title and separator included.
        QCOMPARE(SampleText(columns, style), QStringLiteral("姓名:张三;工资:12.50;奖金:0;"));
        style.skipZero = true;
        QCOMPARE(SampleText(columns, style), QStringLiteral("姓名:张三;工资:12.50;"));
        // The row number counts from 1 with the titles as row 1, so 3 is 李四. Her empty wage is
        // skipped.
        QCOMPARE(RowText(s, 3, columns, style), QStringLiteral("姓名:李四;奖金:3;"));
        style.style = ValueRow;
        style.separator = "<换行>";
        // Dropping the first column does not shift the others: each Column still reads its own
        // place in the sheet. The empty wage is skipped, leaving " 3" and one row end.
        QCOMPARE(RowText(s, 3, columns.mid(1), style), QStringLiteral(" 3\r\n"));
        // a title of blanks ends the table only where the wizard trims
        const sheets::Sheet blank = SheetOf({{"a", " ", "c"}});
        QCOMPARE(ReadColumns(blank).size(), 3);
        // Trimmed, the blank second title counts as empty and ends the table after "a".
        QCOMPARE(ReadColumns(blank, true).size(), 1);
        QCOMPARE(ReadColumns(SheetOf({{"", "b"}})).size(), 0);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestWizardRules)
#include "tst_wizard_rules.moc"
