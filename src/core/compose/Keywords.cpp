/*
 * Fills the keywords in message texts and turns bodies of "label:value" lines into HTML tables.
 * Personalise works on one text for one recipient and takes its mode from the extra content: "{/}"
 * in it marks a field list. For the tables, ApplyHtmlTemplate picks a layout by index; the layouts
 * share labelLines for cutting the body, and the two coloured ones also share tableTemplate and
 * differ only in the rule that colours a cell. The functions keep no state between calls.
 */
#include "compose/Keywords.h"

#include "net/Between.h"
#include "store/Text.h"

#include <functional>

namespace tulvex {

namespace {

// One body line: the text before the colon goes to the left cell, the text after it to the right
// cell.
struct LabelLine {
    QString left;
    QString right;
};

// Lines of a body, each cut at its first colon. Editors hand over "\n" where
// the stored text has CR LF; both end a line.
QList<LabelLine> labelLines(const QString& text)
{
    QString t = text;
    // Done before the split: otherwise each line of a CR LF text would keep its CR at the end of
    // the right half and carry it into the cell.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QList<LabelLine> out;
    for (const QString& line : SplitTextMax(t, QStringLiteral("\n"), 9999)) {
        // "time:10:30" gives left "time" and right "10:30", so a value may hold colons itself.
        out.append({Between(line, QString(), QStringLiteral(":")), Between(line, QStringLiteral(":"), QString())});
    }
    return out;
}

// Both colours are pasted into the style as written, so they must be valid CSS colours. `label`
// only makes the text bold; the background is chosen by the caller.
QString tableCell(const QString& background, const QString& border, const QString& value, bool label)
{
    // `open` and `close` both stop inside a style attribute. The code that appends them adds the
    // remaining font properties and the closing quote, so neither is complete markup alone.
    const QString open = label ? QStringLiteral("<strong><span style=\"font-family:宋体;")
                               : QStringLiteral("<span style=\"font-family:宋体;");
    const QString close = label ? QStringLiteral("</span></strong><span style=\"font-family:宋体;")
                                : QStringLiteral("</span><span style=\"font-family:宋体;");
    QString s;
    s += QStringLiteral("<td valign=\"top\" style=\"width:213.05pt;");
    s += QStringLiteral("background:") + background + QStringLiteral(";");
    s += QStringLiteral("border-top:solid ") + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("border-left:solid ") + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("border-bottom:solid ") + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("border-right:solid ") + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("padding:0pt 5.4pt 0pt 5.4pt\">");
    s += QStringLiteral("<p class=\"MsoNormal\" style=\"text-align:justify;");
    s += QStringLiteral("text-justify:inter-ideograph\">");
    s += open + QStringLiteral("mso-ascii-font-family:宋体;") + QStringLiteral("mso-fareast-font-family:宋体\">");
    s += value;
    // `close` ends the span with the value and starts a second one that holds only an empty Office
    // paragraph mark.
    s += close + QStringLiteral("mso-ascii-font-family:宋体;")
         + QStringLiteral("mso-fareast-font-family:宋体\"><o:p></o:p></span>");
    s += QStringLiteral("</p>") + QStringLiteral("</td>");
    return s;
}

// `background` is asked once for each cell, with the row counted from 0 and whether it is the
// label cell. This lets one layout serve colouring by row and by column.
QString tableTemplate(const QString& text, const QString& border,
                      const std::function<QString(int row, bool label)>& background)
{
    QString s;
    s += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-left:0.0;border:none;"
                        "border-collapse:collapse;mso-border-top-alt:solid ")
         + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("mso-border-left-alt:solid ") + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("mso-border-bottom-alt:solid ") + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("mso-border-right-alt:solid ") + border + QStringLiteral(" 1.0pt;");
    s += QStringLiteral("mso-padding-alt:0pt 5.4pt 0pt 5.4pt\">");
    s += QStringLiteral("<tbody>");
    const QList<LabelLine> lines = labelLines(text);
    for (int i = 0; i < lines.size(); ++i) {
        s += QStringLiteral("<tr>");
        s += tableCell(background(i, true), border, lines[i].left, true);
        s += tableCell(background(i, false), border, lines[i].right, false);
        s += QStringLiteral("</tr>");
    }
    s += QStringLiteral("</tbody></table>");
    return s;
}

} // namespace

QString Personalise(const QString& text, const QString& name, const QString& extra)
{
    QString r = text;
    if (extra.contains(QStringLiteral("{/}"))) {
        r.replace(KeywordExtra, QString());
        // The name goes in before the field values, so a custom keyword inside the name is still
        // seen by ApplyFieldValues.
        r.replace(KeywordName, name);
        return ApplyFieldValues(r, extra);
    }
    // With extra "Hello {收信人名称}" and name "Li", the text "{附加消息内容}!" first becomes "Hello
    // {收信人名称}!" and then "Hello Li!".
    r.replace(KeywordExtra, extra);
    r.replace(KeywordName, name);
    return r;
}

// "{a}1{/}{b}2{/}" is split at "{/}" into "{a}1" and "{b}2" and gives "{a}", "{b}". A name used
// twice is listed twice.
QStringList CustomKeywords(const QString& extra)
{
    QStringList out;
    if (!extra.contains(QStringLiteral("{/}")))
        return out;
    for (const QString& piece : SplitTextMax(extra, QStringLiteral("{/}"), 9999)) {
        const QString name = Between(piece.trimmed(), QStringLiteral("{"), QStringLiteral("}")).trimmed();
        if (!name.isEmpty())
            out << QLatin1Char('{') + name + QLatin1Char('}');
    }
    return out;
}

// Each line makes two table rows: four cells of 5, 45, 45 and 5 percent, then a grey rule across
// all four. The table itself starts with such a rule, so each text row lies between two.
QString mpHtml_Text2ListTPL(const QString& text)
{
    QString rows;
    for (const LabelLine& l : labelLines(text)) {
        rows += QStringLiteral("<tr>\r\n<td width=5% height=24><div style=text-align:left></div></td> \r\n"
                               "<td width=45%><div style=text-align:left>")
                + l.left
                + QStringLiteral("</div></td>\r\n<td width=45%><div style=text-align:right>") + l.right
                + QStringLiteral("</div></td>\r\n<td width=5%>&nbsp;</td>\r\n</tr>\r\n"
                                 "<tr style=background-color:#C0C0C0>\r\n<td height=1 colspan=4></td>\r\n</tr>\r\n");
    }
    return QStringLiteral("<table width=100% border=0 cellspacing=0 cellpadding=0>\r\n<tr style=background-color:#C0C0C0>"
                          "\r\n<td height=1 colspan=4></td>\r\n</tr>")
           + rows + QStringLiteral("</table>");
}

QString mpHtml_Text2List2TPL(const QString& text, const QString& first, const QString& border, const QString& second)
{
    // Rows 0, 2, 4 take `first` and rows 1, 3, 5 take `second`; both cells of a row match.
    return tableTemplate(text, border, [&](int row, bool) { return row % 2 == 0 ? first : second; });
}

QString mpHtml_Text2List3TPL(const QString& text, const QString& first, const QString& border, const QString& second)
{
    // Here the colour follows the column: label cells take `first`, value cells `second`, in every
    // row.
    return tableTemplate(text, border, [&](int, bool label) { return label ? first : second; });
}

// A caption's position is the index ApplyHtmlTemplate expects, so the two must be changed
// together.
const QStringList& HtmlTemplateCaptions()
{
    static const QStringList captions = {QStringLiteral("文本格式"), QStringLiteral("列表格式"),
                                         QStringLiteral("表格格式-1"), QStringLiteral("表格格式-2")};
    return captions;
}

QString ApplyHtmlTemplate(int index, const QString& text)
{
    switch (index) {
    case 1:
        return mpHtml_Text2ListTPL(text);
    case 2:
        return mpHtml_Text2List2TPL(text, QStringLiteral("#D3DFEE"), QStringLiteral("#7BA0CD"), QStringLiteral("#A7BFDE"));
    case 3:
        return mpHtml_Text2List3TPL(text, QStringLiteral("#A7BFDE"), QStringLiteral("#7BA0CD"), QStringLiteral("#D3DFEE"));
    // Index 0 and any index without a template return the text unchanged.
    default:
        return text;
    }
}

QByteArray CustomServer2Data(const QString& title, const QString& content)
{
    return "<title>" + title.toUtf8() + "</title>" + "<content>" + content.toUtf8() + "</content>";
}

} // namespace tulvex
