#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tulvex {

// Keywords a message text may hold.
inline const QString KeywordName = QStringLiteral("{收信人名称}");
inline const QString KeywordExtra = QStringLiteral("{附加消息内容}");

// Fills the keywords of one field for one recipient. With a field list as
// extra content ("{name}value{/}..."), "{附加消息内容}" is removed and the
// custom keywords are filled; otherwise "{附加消息内容}" becomes the extra
// content. "{附加消息内容}" is replaced before "{收信人名称}", so a name keyword
// inside plain extra content is filled too. Case-sensitive.
QString Personalise(const QString& text, const QString& name, const QString& extra);

// The custom keywords ("{name}") offered for a recipient's extra content, in
// order; empty when the extra content is not a field list.
QStringList CustomKeywords(const QString& extra);

// HTML news templates: index 0 "文本格式" (as written), 1 "列表格式",
// 2 "表格格式-1", 3 "表格格式-2". Each line "label:value" becomes a row.
QString mpHtml_Text2ListTPL(const QString& text);
QString mpHtml_Text2List2TPL(const QString& text, const QString& first, const QString& border, const QString& second);
QString mpHtml_Text2List3TPL(const QString& text, const QString& first, const QString& border, const QString& second);
QString ApplyHtmlTemplate(int index, const QString& text);
const QStringList& HtmlTemplateCaptions();

// The record posted to the link storage service: "<title>…</title><content>…</content>" in UTF-8.
QByteArray CustomServer2Data(const QString& title, const QString& content);

} // namespace tulvex
