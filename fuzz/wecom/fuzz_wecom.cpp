// libFuzzer target: what the client reads of WeCom's replies. The first input byte
// picks the reader, the rest is the input:
//   0  a request envelope: "<response>", "<error_response>" and "<cookie>" parts, the
//      error explanation, Set-Cookie header lines under both cookie rules
//   1  a reply's error text, token and lifetime
//   2  the department list reply of the directory sync
//   3  the member list reply of the directory sync
//   4  department and member records of the member tree, from any JSON object's
//      "department" and "userlist" arrays
#include "common/Error.h"
#include "contacts/DirectorySync.h"
#include "contacts/Members.h"
#include "net/Between.h"
#include "wecom/Http.h"
#include "wecom/Json.h"
#include "wecom/Tokens.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    using namespace tulvex;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 5) {
    case 0: {
        const QString response = Between(text, QStringLiteral("<response>"), QStringLiteral("</response>"));
        const QString error = Between(response, QStringLiteral("<error_response>"), QStringLiteral("</error_response>"));
        (void)ErrorResponseText(error);
        (void)IsTransportFailure(error);
        const QList<QByteArray> lines = HeaderLinesOf(Between(text, QStringLiteral("<cookie>"), QStringLiteral("</cookie>")));
        (void)CollectSetCookies(lines, CookieRule::WholeWithoutSemicolon);
        (void)CollectSetCookies(lines, CookieRule::WebLogin);
        break;
    }
    case 1:
        (void)WxReplyError(text);
        (void)TokenOf(text);
        (void)ExpiresInOf(text);
        break;
    case 2:
        try {
            (void)ParseDepartmentList(bytes);
        } catch (const Error&) {
        }
        break;
    case 3:
        try {
            (void)ParseUserList(bytes);
        } catch (const Error&) {
        }
        break;
    case 4: {
        QJsonObject object;
        if (!ParseJsonObject(text, &object))
            break;
        for (const QJsonValue& d : object.value(QStringLiteral("department")).toArray())
            (void)DepartmentRecord(d.toObject());
        for (const QJsonValue& u : object.value(QStringLiteral("userlist")).toArray())
            for (int captionMode = 0; captionMode < 3; ++captionMode)
                (void)MemberRecord(u.toObject(), JsonText(object, QStringLiteral("id")), captionMode);
        break;
    }
    }
    return 0;
}
