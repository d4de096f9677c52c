/*
 * Turns stored parameters and stored messages into the plain values a send run works with, and
 * decides from those values whether the run may go ahead. The three checks share one convention:
 * an empty string means accepted, and other text is the reason to show the user. FromStored and
 * ValidateSendMessage both branch on the message kind, so a new kind needs a look at both
 * switches. Nothing is kept between calls.
 */
#include "send/SendOptions.h"

#include "compose/Keywords.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"

namespace tulvex {

SendOptions SendOptions::FromParameters(ParameterStore& s)
{
    SendOptions o;
    // The field's own initialiser is passed as the default, so defaults are changed in the struct
    // alone. The last two arguments are the limits: a stored splitChars of 20 comes back as 50.
    o.pauseSeconds = ReadParaInt(s, ParaNo::PauseSeconds, o.pauseSeconds, 0, 3600);
    o.autoResend = ReadParaFlag(s, ParaNo::AutoResend);
    o.resendSeconds = ReadParaInt(s, ParaNo::ResendSeconds, o.resendSeconds, 1, 9999);
    o.safe = ReadParaFlag(s, ParaNo::SafeMessages);
    o.split = ReadParaFlag(s, ParaNo::SplitTexts);
    o.splitChars = ReadParaInt(s, ParaNo::SplitChars, o.splitChars, 50, 9999);
    o.urlMaxLen = ReadParaInt(s, ParaNo::UrlMaxLen, o.urlMaxLen, 200, 9999);
    o.batch = ReadParaFlag(s, ParaNo::BatchSends);
    return o;
}

void SendOptions::save(ParameterStore& s) const
{
    // Values go out without a range check here; the limits are applied on reading.
    WriteParaInt(s, ParaNo::PauseSeconds, pauseSeconds);
    WriteParaFlag(s, ParaNo::AutoResend, autoResend);
    WriteParaInt(s, ParaNo::ResendSeconds, resendSeconds);
    WriteParaFlag(s, ParaNo::SafeMessages, safe);
    WriteParaFlag(s, ParaNo::SplitTexts, split);
    WriteParaInt(s, ParaNo::SplitChars, splitChars);
    WriteParaInt(s, ParaNo::UrlMaxLen, urlMaxLen);
    WriteParaFlag(s, ParaNo::BatchSends, batch);
}

// The first obstacle found is the one reported, from the channel down to the single recipient.
QString BatchRefusal(SendChannel channel, const SendMessage& m, const QList<Recipient>& pending)
{
    const QString head = QStringLiteral("合并发送只用于没有个性化内容的消息:");
    if (channel == SendChannel::Personal)
        return head + QStringLiteral("个人微信号通道不能合并发送.");
    if (m.kind == KindFile || (m.kind == KindPicture && m.pictureType == 2))
        return head + QStringLiteral("图片或文件取自收信人的附加内容，请取消\"合并发送\".");
    // A new personalised text must join this list, or its keywords would go out unreplaced to a
    // whole batch.
    for (const QString* text : {&m.held.content, &m.held.title, &m.held.description, &m.held.url, &m.held.author,
                                &m.held.sourceUrl})
        if (text->contains(KeywordName) || text->contains(KeywordExtra))
            return head + QStringLiteral("消息中含有关键字，请取消\"合并发送\".");
    // Unticked recipients take no part in the run, so their extra content does not block batching.
    for (const Recipient& r : pending)
        if (r.ticked && !r.extra.isEmpty())
            return head + QStringLiteral("收信人(") + r.name + QStringLiteral(")有附加内容，请取消\"合并发送\".");
    return {};
}

// Fields that a kind does not use keep their defaults. The column isdescription has two meanings:
// 1 switches the summary on for news but selects template 1 for HTML news.
SendMessage SendMessage::FromStored(const SmsMessage& m)
{
    SendMessage s;
    s.kind = m.kind;
    s.held.content = m.content;
    switch (m.kind) {
    case KindNews:
        s.held.title = m.title;
        s.held.description = m.description;
        s.held.url = m.url;
        s.useSummary = m.isdescription == 1;
        s.picture = m.picurl;
        break;
    case KindHtmlNews:
        s.held.title = m.title;
        s.held.description = m.description;
        // The same stored url is the link of a news message but the source link here.
        s.held.sourceUrl = m.url;
        s.held.author = m.author;
        s.htmlTemplate = m.isdescription;
        s.picture = m.picurl;
        break;
    case KindPicture:
        s.pictureType = m.imagetype;
        s.pictureStyle = m.imagestyle;
        s.picture = m.picurl;
        // a given picture has no title
        s.held.title = m.imagetype == 1 ? QString() : m.title;
        break;
    default:
        break;
    }
    return s;
}

QString ValidateSendMessage(const SendMessage& m)
{
    switch (m.kind) {
    case KindText:
        if (m.held.content.trimmed().isEmpty())
            return QStringLiteral("不允许发送空消息，请新建或编辑消息内容");
        break;
    case KindNews:
        if (m.held.title.isEmpty())
            return QStringLiteral("图文消息标题不能为空.");
        // useSummary decides which text is required: when set, an empty content passes.
        if (m.useSummary && m.held.description.isEmpty())
            return QStringLiteral("摘要不能为空．请取消指定摘要或输入摘要内容.");
        if (!m.useSummary && m.held.content.isEmpty())
            return QStringLiteral("正文不能为空.请输入正文内容或指定摘要.");
        break;
    case KindHtmlNews:
        if (m.held.title.isEmpty())
            return QStringLiteral("标题不能为空.");
        if (m.held.description.isEmpty())
            return QStringLiteral("摘要不能为空．请输入摘要内容.");
        if (m.held.content.isEmpty())
            return QStringLiteral("正文(HTML)不能为空.请输入正文内容.");
        break;
    // Picture and file messages are accepted here whatever their fields hold.
    default:
        break;
    }
    return {};
}

QString PersonalKindRefusal(int kind)
{
    switch (kind) {
    case KindNews:
        return QStringLiteral("仅企业号支持图文消息，[个人微信号]请切换成文本消息");
    case KindPicture:
        return QStringLiteral("仅企业号支持图片消息，[个人微信号]请切换成文本消息");
    case KindFile:
        return QStringLiteral("仅企业号支持文件消息，[个人微信号]请切换成文本消息");
    default:
        return {};
    }
}

} // namespace tulvex
