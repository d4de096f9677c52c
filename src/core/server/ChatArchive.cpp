/*
 * Builds the SQL for archived WeCom conversations, runs it on the remote server and turns the
 * answers into paging and conversation lines. A request goes through RunChatRequest, which blocks
 * the calling thread and returns a ChatAnswer with rows or an error text. ChatConversation makes
 * the conversation requests and later takes their rows; in between it keeps the marker and the row
 * counts that stop a polled row from appearing twice. The serial copied from request to answer
 * lets a caller recognise an answer to a conversation since closed or replaced. Sending a reply is
 * a separate step, done before the Record request that archives it.
 */
#include "server/ChatArchive.h"

#include "common/Error.h"
#include "send/WxSenders.h"
#include "server/remote/Remote.h"
#include "wecom/Media.h"
#include "store/Sql.h"
#include "store/Text.h"

namespace tulvex::server {

namespace {

QString tagText(ChatTag tag)
{
    // The enum's own number is written, so ChatTag::Page gives 1000; renumbering the enum changes
    // the result text.
    return QStringLiteral("<tag>") + QString::number(static_cast<int>(tag)) + QStringLiteral("</tag>");
}

QString quoted(const QString& text)
{
    // Keeps the SQLQuote call and the enclosing quotes together. Text joined to a statement
    // without this could end its literal early.
    return QLatin1Char('\'') + SQLQuote(text) + QLatin1Char('\'');
}

QString element(const char* name, qint64 value)
{
    const QString n = QLatin1String(name);
    return QLatin1Char('<') + n + QLatin1Char('>') + QString::number(value) + QStringLiteral("</") + n + QLatin1Char('>');
}

// What tells two rows of the same second apart.
QString fingerprint(const Dataset& d)
{
    // The separator keeps the field borders: without it, sender "ab" with receiver "c" would give
    // the same print as "a" with "bc".
    return d.asText(QStringLiteral("FromUserName")) + QChar(0x1F) + d.asText(QStringLiteral("ToUserName")) + QChar(0x1F)
           + d.asText(QStringLiteral("msgtype")) + QChar(0x1F) + d.asText(QStringLiteral("Content"));
}

} // namespace

const QList<ChatPeriod>& ChatPeriods()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<ChatPeriod> periods = {
        {QStringLiteral("最近 3 天消息"), 3},     {QStringLiteral("最近 7 天消息"), 7},
        {QStringLiteral("最近 15 天消息"), 15},   {QStringLiteral("最近 1 个月消息"), 30},
        {QStringLiteral("最近 3 个月消息"), 90},  {QStringLiteral("最近半年消息"), 180},
        {QStringLiteral("最近1年消息"), 365}};
    return periods;
}

QString ChatTypeText(const QString& msgType, const QString& content)
{
    if (msgType == QLatin1String("text"))
        return content;
    // A type that is not in this table yields an empty text, because QHash::value then returns a
    // default QString. The lookup is exact, including case.
    static const QHash<QString, QString> texts = {{QStringLiteral("image"), QStringLiteral("[图片]")},
                                                  {QStringLiteral("file"), QStringLiteral("[文件]")},
                                                  {QStringLiteral("voice"), QStringLiteral("[语音]")},
                                                  {QStringLiteral("video"), QStringLiteral("[视频]")},
                                                  {QStringLiteral("postition"), QStringLiteral("[位置]")}};
    return texts.value(msgType);
}

bool IsAutoMessage(const QString& msgType)
{
    return msgType.contains(QStringLiteral("-auto"));
}

QString ChatCountSql(const QString& corpId, int days)
{
    return QStringLiteral("exec sp_chat_wx_messages_from_rows ") + quoted(corpId) + QLatin1Char(',')
           + QString::number(days);
}

QString ChatPageSql(const QString& corpId, int days, int first, int last)
{
    return QStringLiteral("exec sp_chat_wx_messages_from ") + quoted(corpId) + QLatin1Char(',') + QString::number(days)
           + QLatin1Char(',') + QString::number(first) + QLatin1Char(',') + QString::number(last);
}

QString ChatConversationSql(const QString& corpId, int days, int first, int last, const QString& member,
                            const QString& application, qint64 marker)
{
    // The procedure's arguments are passed by position, so their order here must match its
    // parameters.
    return QStringLiteral("exec sp_chat_wx_messages_from_username ") + quoted(corpId) + QLatin1Char(',')
           + QString::number(days) + QLatin1Char(',') + QString::number(first) + QLatin1Char(',')
           + QString::number(last) + QLatin1Char(',') + quoted(member) + QLatin1Char(',') + quoted(application)
           + QLatin1Char(',') + QString::number(marker);
}

QString ChatRecordSql(const QString& corpId, const QString& application, const QString& recipient,
                      const QString& content, const QString& msgType, const QString& messageId, const QString& body)
{
    bool ok = false;
    // Blanks around the number are accepted, so " 12 " is written as 12. The parsed integer goes
    // into the statement, not the text, which is why it needs no quotes.
    const qint64 agent = application.trimmed().toLongLong(&ok);
    // The statement is built before the request is handed to RunChatRequest, so this error reaches
    // the code that builds it and not that function's handlers.
    if (!ok)
        throw Error(QStringLiteral("应用ID不是数字: ") + application);
    // The select list must follow the column list one for one. The corp ID is written twice, as
    // corpid and as FromUserName; the second is how ChatConversation::take recognises a message
    // from the application. CreateTime comes from the database server's clock, not from this
    // machine's.
    return QStringLiteral("Insert Into wx_messages (corpid,DataTag,CreateTime,MsgId,FromUserName,ToUserName,AgentID,"
                          "Content,MsgType,Id,XMLData) select ")
           + quoted(corpId) + QLatin1Char(',') + QString::number(AppMessage)
           + QStringLiteral(",dbo.UNIX_TIMESTAMP(getdate()),dbo.UNIX_TIMESTAMP(getdate())") + QLatin1Char(',')
           + quoted(corpId) + QLatin1Char(',') + quoted(recipient) + QLatin1Char(',') + QString::number(agent)
           + QLatin1Char(',') + quoted(content) + QLatin1Char(',') + quoted(msgType) + QLatin1Char(',')
           + quoted(messageId) + QLatin1Char(',') + quoted(body);
}

QString ChatMemberLookupSql()
{
    return QStringLiteral("SELECT UserID,Name FROM wx_userlist(nolock)");
}

BrowserParams ChatLogBrowser()
{
    BrowserParams p;
    p.codeId = 20;
    p.kindsUnder = 9800;
    p.table = QStringLiteral("wx_messages");
    p.baseCondition = QStringLiteral("isdel=0");
    p.corpScoped = true;
    p.pageOrder = QStringLiteral("createtime desc");
    p.masterCaption = QStringLiteral("消息中心");
    p.dateKinds = {{QStringLiteral("创建时间"), DateColumn::CreatedSeconds}};
    // AgentID, FromUserName and ToUserName appear twice: once as a plain Like search on the stored
    // ID and once with the Agent or Member search for the name caption.
    p.fields = {{QStringLiteral("数据类型"), QStringLiteral("DataTag"), SearchField::Kind},
                {QStringLiteral("应用ID"), QStringLiteral("AgentID"), SearchField::Like},
                {QStringLiteral("应用名称"), QStringLiteral("AgentID"), SearchField::Agent},
                {QStringLiteral("消息类型"), QStringLiteral("MsgType"), SearchField::Like},
                {QStringLiteral("发方ID"), QStringLiteral("FromUserName"), SearchField::Like},
                {QStringLiteral("发方名称"), QStringLiteral("FromUserName"), SearchField::Member},
                {QStringLiteral("收方ID"), QStringLiteral("ToUserName"), SearchField::Like},
                {QStringLiteral("收方名称"), QStringLiteral("ToUserName"), SearchField::Member},
                {QStringLiteral("原始数据"), QStringLiteral("XMLData"), SearchField::Like},
                {QStringLiteral("消息内容"), QStringLiteral("Content"), SearchField::Like}};
    p.detailsWidth = 7;
    return p;
}

ChatPaging ChatPaging::fromCount(qint64 rows, bool answered)
{
    ChatPaging p;
    // Without an answer page stays 0, while an answer of zero rows gives page 1 of 0, so the two
    // cases can be told apart.
    if (!answered)
        return p;
    p.page = 1;
    p.pageSize = ChatPageSize;
    p.records = rows;
    // Rounds up: 30 rows give 2 pages, 31 rows give 2 + 1 = 3, and 0 rows give 0.
    p.pages = static_cast<int>(rows / ChatPageSize + (rows % ChatPageSize ? 1 : 0));
    return p;
}

void ChatPaging::range(int* first, int* last)
{
    // Both ends of a range are inclusive. With 15 rows a page, page 2 asks for 16 to 30 and page 3
    // for 31 to 45. The page is written back here, so the status text agrees with what is loaded.
    if (page < 2) {
        page = 1;
        *first = 0;
        *last = pageSize;
        return;
    }
    *first = (page - 1) * pageSize + 1;
    *last = page * pageSize;
}

bool ChatPaging::previous()
{
    // Steps first and corrects afterwards: from page 1 it reaches 0, is put back to 1 and reports
    // that no load is needed.
    --page;
    if (page > 0)
        return true;
    page = 1;
    return false;
}

bool ChatPaging::next()
{
    // The same pattern at the upper end: on page 3 of 3 it reaches 4, returns to 3 and gives
    // false.
    ++page;
    if (page > pages) {
        page = pages;
        return false;
    }
    return true;
}

QString ChatPaging::statusText() const
{
    return QStringLiteral("成员消息 - 第 ") + QString::number(page) + QStringLiteral(" 页 共 ") + QString::number(pages)
           + QStringLiteral(" 页  [总记录数: ") + QString::number(records) + QLatin1Char(']');
}

ChatAnswer RunChatRequest(const ChatRequest& r)
{
    ChatAnswer a;
    a.tag = r.tag;
    // Copied before anything can fail, so an error answer can also be matched to the conversation
    // that asked.
    a.conversation = r.conversation;
    QString sql;
    try {
        switch (r.tag) {
        case ChatTag::Count: {
            sql = ChatCountSql(r.corpId, r.days);
            Dataset d = RemoteQuery(sql, r.host, r.port);
            d.first();
            // A dataset without a row counts as no answer, and the "rows" column is not read then.
            const bool answered = !d.isNull() && !d.eof();
            a.paging = ChatPaging::fromCount(answered ? d.asInteger(QStringLiteral("rows")) : 0, answered);
            a.resultText = tagText(r.tag) + QStringLiteral("<response>") + sql + QStringLiteral("\r\n")
                           + element("page", a.paging.page) + element("pagesize", a.paging.pageSize)
                           + element("recordcount", a.paging.records) + element("pages", a.paging.pages)
                           + QStringLiteral("</response>");
            return a;
        }
        case ChatTag::Page:
            sql = ChatPageSql(r.corpId, r.days, r.first, r.last);
            a.rows = RemoteQuery(sql, r.host, r.port);
            a.resultText = tagText(r.tag) + QStringLiteral("<response>") + sql + QStringLiteral("\r\nrows:")
                           + QString::number(a.rows.recordCount()) + QStringLiteral("</response>");
            return a;
        case ChatTag::Record:
            // The reply has already been sent at this point, so a failure to archive it must not
            // prevent the reload. The inner handler keeps the error in recordError and lets
            // control go on to the load.
            try {
                RemoteExecConfirmed(r.recordSql, r.host, r.port);
            } catch (const Error& e) {
                a.recordError = e.text();
            }
            // Loading after the insert lets the archived reply come back as an ordinary row of the
            // conversation.
            [[fallthrough]];
        case ChatTag::Conversation:
            sql = ChatConversationSql(r.corpId, r.days, r.first, r.last, r.member, r.application, r.marker);
            a.rows = RemoteQuery(sql, r.host, r.port);
            a.resultText = tagText(r.tag) + (a.recordError.isEmpty()
                                                 ? QStringLiteral("<response>")
                                                 : QStringLiteral("<error_response>") + a.recordError
                                                       + QStringLiteral("</error_response>"));
            return a;
        }
    } catch (const Error& e) {
        // Reached when the query itself fails. recordError is left as it was, so after a failed
        // archive and a failed reload both texts are set.
        a.error = e.text();
    } catch (const std::exception& e) {
        a.error = QString::fromUtf8(e.what());
    }
    // An answer with an error carries no rows, so a caller cannot show a partial result.
    a.rows = Dataset();
    a.resultText = tagText(r.tag) + QStringLiteral("<error_response>") + a.error + QStringLiteral("</error_response>");
    return a;
}

QString SendChatReply(const ChatSendTarget& target, const QString& application, const QString& userId,
                      const QString& kind, const QString& payload)
{
    // A conversation that names no application, or just blanks, is answered as the target's own
    // application.
    const QString agent = application.trimmed().isEmpty() ? target.agentId : application.trimmed();
    WxMessageSender sender(nullptr, {target.apiBase, target.accessToken, agent});
    sender.addressAsUser = true;
    if (kind == QLatin1String("text"))
        return sender.wxapi_message_send_text(userId, payload, false);
    QString mediaId;
    try {
        mediaId = UploadMedia(payload, target.accessToken, kind);
    } catch (const Error& e) {
        // Failures come back as the result text, in the place where the sender's answer would be,
        // so the caller has one string to examine.
        return e.text();
    }
    // a media id is one word; anything else is the upload's failure
    if (mediaId.isEmpty() || mediaId.contains(QLatin1Char('{')) || mediaId.contains(QLatin1Char(':'))
        || mediaId.contains(QLatin1Char(' ')) || mediaId.contains(QLatin1Char('\n')))
        return QStringLiteral("上传失败: ") + mediaId;
    // Every kind other than "text" and "image" is sent as a file, using the media ID from the
    // upload above.
    return kind == QLatin1String("image") ? sender.wxapi_message_send_image(userId, mediaId, false)
                                          : sender.wxapi_message_send_file(userId, mediaId, false);
}

QString ChatSendFailureText(const QString& kind, const QString& result)
{
    // A kind that is neither "image" nor "file" is reported as text.
    const QString what = kind == QLatin1String("image") ? QStringLiteral("图片")
                         : kind == QLatin1String("file") ? QStringLiteral("文件")
                                                         : QStringLiteral("文本");
    return QStringLiteral("发送") + what + QStringLiteral("消息失败.\r\n原因:") + result;
}

void ChatConversation::open(const QString& member, const QString& name, const QString& application)
{
    member_ = member;
    name_ = name;
    application_ = application;
    // The serial grows even when the same member is opened again, so answers to the earlier
    // opening no longer match. Marker and counts are reset together, since the counts describe
    // rows of the marker's second.
    ++serial_;
    marker_ = 0;
    shownAtMarker_.clear();
}

ChatRequest ChatConversation::request(ChatTag tag, const QString& corpId) const
{
    // Statement, host and port are left at their defaults; for Record the caller must still add
    // the statement.
    ChatRequest r;
    r.tag = tag;
    r.corpId = corpId;
    r.days = ConversationDays;
    r.first = 1;
    r.last = ConversationRows;
    r.member = member_;
    r.application = application_;
    r.marker = requestMarker();
    r.conversation = serial_;
    return r;
}

void ChatConversation::close()
{
    // Going through open() raises the serial too, so an answer still under way does not match
    // after closing, and the empty member makes isOpen() false.
    open(QString(), QString(), QString());
}

QList<ChatLine> ChatConversation::take(Dataset rows, const QString& corpId)
{
    struct Row {
        qint64 time;
        QString print;
        ChatLine line;
        bool automatic;
    };
    QList<Row> all;
    // Rows are copied out first because the dataset is read forward, while the comparison below
    // has to run backward and the counting needs a second pass.
    for (rows.first(); !rows.eof(); rows.next()) {
        Row r;
        r.time = rows.asInteger(QStringLiteral("CreateTime"));
        r.print = fingerprint(rows);
        const QString type = rows.asText(QStringLiteral("msgtype"));
        r.automatic = IsAutoMessage(type);
        r.line.fromUser = rows.asText(QStringLiteral("FromUserName"));
        // Any sender other than the corp ID is shown under the name given to open().
        r.line.fromApplication = r.line.fromUser == corpId;
        r.line.sender = r.line.fromApplication ? QStringLiteral("企业微信") : name_;
        r.line.time = UnixToText(r.time);
        r.line.text = ChatTypeText(type, rows.asText(QStringLiteral("Content")));
        all.append(std::move(r));
    }
    QList<ChatLine> lines;
    // A working copy, used up row by row. If "hi" was shown once in the marker's second and the
    // answer holds it twice, the first match lowers the count to 0 and the second is shown as new.
    QHash<QString, int> stillShown = shownAtMarker_;
    qint64 newest = marker_;
    // the answer is newest first: walk it from the oldest row
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        // Done before any row is skipped, so an "-auto" row moves the marker as well although it
        // is not displayed.
        newest = std::max(newest, it->time);
        // The request asks from one second before the marker, so older rows can come back; they
        // were dealt with earlier.
        if (it->time < marker_)
            continue;
        if (it->time == marker_ && stillShown.value(it->print) > 0) {
            --stillShown[it->print];
            continue;
        }
        if (!it->automatic)
            lines.append(it->line);
    }
    QHash<QString, int> atNewest;
    // Counts the "-auto" rows of the newest second too, so the counts cover what was received and
    // not just what was displayed.
    for (const Row& r : all)
        if (r.time == newest)
            ++atNewest[r.print];
    // A newer second makes the old counts useless, so they are replaced. Otherwise the larger
    // count wins: with 2 rows known and a late answer holding 1, the count stays 2 and the next
    // poll does not repeat a row.
    if (newest > marker_) {
        shownAtMarker_ = atNewest;
    } else {
        // an answer holding nothing newer (an older poll overtaken by a newer one)
        // never forgets rows already shown
        for (auto it = atNewest.cbegin(); it != atNewest.cend(); ++it)
            shownAtMarker_[it.key()] = std::max(shownAtMarker_.value(it.key()), it.value());
    }
    // Set last, because the comparisons above need the previous marker.
    marker_ = newest;
    return lines;
}

} // namespace tulvex::server
