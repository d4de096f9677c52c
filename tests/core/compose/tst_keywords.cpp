/*
 * Pins down the exact output of message personalisation and of the HTML templates. Each test
 * passes literal text to a free function and mostly compares the full result, so a change in a
 * space, a line end or the order of attributes fails. The helpers rebuild the long table markup
 * from pieces, which keeps the differences between the templates, colours and bold labels, visible
 * in the tests. No state is shared between tests.
 */
#include "compose/Keywords.h"

#include <QtTest>

using namespace tulvex;

namespace {

// One cell of the table templates, written out piece by piece.
QString cell(const QString& bg, const QString& value, bool label)
{
    // Cells differ only in background, value and the strong element around a label; the borders
    // and the empty closing span are the same for both sorts.
    const QString b = "#7BA0CD";
    return "<td valign=\"top\" style=\"width:213.05pt;background:" + bg + ";border-top:solid " + b
           + " 1.0pt;border-left:solid " + b + " 1.0pt;border-bottom:solid " + b + " 1.0pt;border-right:solid " + b
           + " 1.0pt;padding:0pt 5.4pt 0pt 5.4pt\"><p class=\"MsoNormal\" style=\"text-align:justify;"
             "text-justify:inter-ideograph\">"
           + (label ? "<strong><span style=\"font-family:宋体;" : "<span style=\"font-family:宋体;")
           + "mso-ascii-font-family:宋体;mso-fareast-font-family:宋体\">" + value
           + (label ? "</span></strong><span style=\"font-family:宋体;" : "</span><span style=\"font-family:宋体;")
           + "mso-ascii-font-family:宋体;mso-fareast-font-family:宋体\"><o:p></o:p></span></p></td>";
}

QString tableHead()
{
    // Ends with the body open: the caller adds the rows and the closing tags.
    return "<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-left:0.0;border:none;"
           "border-collapse:collapse;mso-border-top-alt:solid #7BA0CD 1.0pt;mso-border-left-alt:solid #7BA0CD 1.0pt;"
           "mso-border-bottom-alt:solid #7BA0CD 1.0pt;mso-border-right-alt:solid #7BA0CD 1.0pt;"
           "mso-padding-alt:0pt 5.4pt 0pt 5.4pt\"><tbody>";
}

} // namespace

class TestKeywords : public QObject {
    Q_OBJECT
private slots:
    void personalise_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name and plain extra") << "{收信人名称}: {附加消息内容}" << "张三" << "本月工资 5000"
                                              << "张三: 本月工资 5000";
        // The extra text is a list of fields, "{name}value" separated by "{/}", and the last one
        // needs no separator. Each field fills its own keyword in the text, and the keyword for
        // the extra text itself then comes out empty.
        QTest::newRow("field list") << "{收信人名称}/{姓名}/{部门}{附加消息内容}" << "Z" << "{姓名}张三{/}{部门}销售"
                                    << "Z/张三/销售";
        // "{Name}" stays because field names must match in case, and the field "{other}" is
        // dropped because the text has no place for it.
        QTest::newRow("case-sensitive field names") << "{Name}/{name}" << "x" << "{name}a{/}{other}b"
                                                    << "{Name}/a";
        // Plain extra text is itself searched for the name keyword once it is in place.
        QTest::newRow("name keyword inside plain extra") << "{附加消息内容}" << "李四" << "您好{收信人名称}"
                                                         << "您好李四";
        // Unlike plain extra text, a field's value is put in as it stands, so a name keyword
        // inside it survives.
        QTest::newRow("keyword inside a field value") << "{a}" << "王五" << "{a}<{收信人名称}>{/}"
                                                      << "<{收信人名称}>";
        QTest::newRow("every occurrence") << "{收信人名称}{收信人名称}" << "N" << "" << "NN";
        QTest::newRow("empty extra removes the keyword") << "a{附加消息内容}b" << "N" << "" << "ab";
    }
    void personalise()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, extra);
        QFETCH(QString, expected);
        QCOMPARE(Personalise(text, name, extra), expected);
    }

    void customKeywords()
    {
        // Spaces inside the braces are trimmed, and the empty "{}" gives no keyword.
        QCOMPARE(CustomKeywords("{姓名}张三{/} { 部门 }销售{/}{}x{/}no braces"), QStringList({"{姓名}", "{部门}"}));
        // A word in braces within plain text does not turn that text into a field list.
        QCOMPARE(CustomKeywords("plain text {姓名}"), QStringList());
    }

    void listTemplateIsExact()
    {
        const QString row1 = "<tr>\r\n<td width=5% height=24><div style=text-align:left></div></td> \r\n"
                             "<td width=45%><div style=text-align:left>姓名</div></td>\r\n"
                             "<td width=45%><div style=text-align:right>张三</div></td>\r\n"
                             "<td width=5%>&nbsp;</td>\r\n</tr>\r\n"
                             "<tr style=background-color:#C0C0C0>\r\n<td height=1 colspan=4></td>\r\n</tr>\r\n";
        // A line is split at its first colon only: "部门:销售:华东" has the label "部门" and the value
        // "销售:华东".
        const QString row2 = QString(row1).replace("姓名", "部门").replace("张三", "销售:华东");
        // The opening rule row has no line end after it, unlike the rule row that closes each
        // entry.
        const QString expected = "<table width=100% border=0 cellspacing=0 cellpadding=0>\r\n"
                                 "<tr style=background-color:#C0C0C0>\r\n<td height=1 colspan=4></td>\r\n</tr>"
                                 + row1 + row2 + "</table>";
        QCOMPARE(ApplyHtmlTemplate(1, "姓名:张三\r\n部门:销售:华东"), expected);
        // editors hand over bare line feeds: the same table
        QCOMPARE(mpHtml_Text2ListTPL("姓名:张三\n部门:销售:华东"), expected);
    }

    void tableTemplatesAreExact()
    {
        const QString text = "姓名:张三\r\n部门:销售\r\nno colon";
        // Template 2 alternates the colour by row, starting with #D3DFEE. A line without a colon
        // still takes up a row, but both its cells are empty.
        QCOMPARE(ApplyHtmlTemplate(2, text),
                 tableHead() + "<tr>" + cell("#D3DFEE", "姓名", true) + cell("#D3DFEE", "张三", false) + "</tr>"
                     + "<tr>" + cell("#A7BFDE", "部门", true) + cell("#A7BFDE", "销售", false) + "</tr>" + "<tr>"
                     + cell("#D3DFEE", "", true) + cell("#D3DFEE", "", false) + "</tr></tbody></table>");
        // Template 3 colours by column instead: labels have #A7BFDE and values #D3DFEE in each
        // row.
        QCOMPARE(ApplyHtmlTemplate(3, "姓名:张三\r\n部门:销售"),
                 tableHead() + "<tr>" + cell("#A7BFDE", "姓名", true) + cell("#D3DFEE", "张三", false) + "</tr>"
                     + "<tr>" + cell("#A7BFDE", "部门", true) + cell("#D3DFEE", "销售", false) + "</tr>"
                     + "</tbody></table>");
    }

    void templatesTakeAnyText()
    {
        const QString markup = "<b>a</b>:<script>x</script>";
        // Template 0 returns the text unchanged; the others place label and value in their cells
        // without escaping, so markup in the text stays markup.
        QCOMPARE(ApplyHtmlTemplate(0, markup), markup);
        QVERIFY(ApplyHtmlTemplate(1, markup).contains("<div style=text-align:left><b>a</b></div>"));
        QVERIFY(ApplyHtmlTemplate(1, markup).contains("<div style=text-align:right><script>x</script></div>"));
        // The captions stand in the order of the template numbers, 0 to 3.
        QCOMPARE(HtmlTemplateCaptions(), QStringList({"文本格式", "列表格式", "表格格式-1", "表格格式-2"}));
    }

    void storageRecord()
    {
        QCOMPARE(CustomServer2Data("标题", "<p>内容</p>"),
                 QByteArray("<title>") + QString("标题").toUtf8() + "</title><content>" + QString("<p>内容</p>").toUtf8()
                     + "</content>");
    }
};

QTEST_GUILESS_MAIN(TestKeywords)
#include "tst_keywords.moc"
