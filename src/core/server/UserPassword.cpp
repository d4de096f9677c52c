/*
 * Enciphers user passwords for storage and checks a typed one against the stored text; both ways
 * derive the key through keyFor, so they have to be given the same user ID and key text.
 */
#include "server/UserPassword.h"

#include "codecs/Codecs.h"
#include "codecs/Gbk.h"
#include "common/AppContext.h"

#include <QRandomGenerator>

namespace tulvex::server {

namespace {

QByteArray keyFor(const QString& userId, const QString& keyText)
{
    // Upper-casing makes the case of the typed ID irrelevant.
    return ToGbk(keyText + userId.toUpper());
}

} // namespace

QString ServerUserKeyText()
{
    return App().settings.text(QStringLiteral("server/user_key_text"), QStringLiteral("Qm7#tLvx-SrvUsr"));
}

QString EncipherServerPassword(const QString& userId, const QString& password, const QString& keyText)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray plain;
    // The random start makes equal passwords encipher differently. sizeof counts the closing zero,
    // hence the -1.
    for (int i = 0; i < 4; ++i)
        plain.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    plain.append(Md5Hex(ToGbk(password)));
    return QString::fromLatin1(DesEncryptHex(plain, keyFor(userId, keyText)));
}

bool ServerPasswordMatches(const QString& userId, const QString& password, const QString& stored, const QString& keyText)
{
    const QByteArray plain = DesDecryptHex(stored.toLatin1(), keyFor(userId, keyText));
    // Skips the four random characters; a shorter result never matches.
    return plain.size() > 4 && plain.mid(4) == Md5Hex(ToGbk(password));
}

} // namespace tulvex::server
