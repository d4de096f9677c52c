/*
 * Creates, recognises and checks the local login password kept in _Login. Checking reads the
 * stored value, decides by its form whether it is a hash or plain text, and for a hash derives a
 * key again with the stored salt and iteration count. A plain value that matches is written back
 * as a hash, so a successful check can change the database.
 */
#include "app/LoginPassword.h"

#include "common/Error.h"
#include "store/Sql.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tulvex {

namespace {

// Applies to new hashes only: each hash carries its own count, so raising this leaves existing
// passwords valid.
constexpr int kIterations = 200000;
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
const QString kPrefix = QStringLiteral("pbkdf2-sha256");

QByteArray Derive(const QString& plain, const QByteArray& salt, int iterations)
{
    const QByteArray pass = plain.toUtf8();
    QByteArray key(kKeyBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(key.size()),
                          reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw Error(QStringLiteral("无法计算密码摘要."));
    return key;
}

} // namespace

QString HashLoginPassword(const QString& plain)
{
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1)
        throw Error(QStringLiteral("无法生成随机数."));
    const QByteArray key = Derive(plain, salt, kIterations);
    return QStringList{kPrefix, QString::number(kIterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(key.toBase64())}
        .join(QLatin1Char('$'));
}

// Tests the form only: four parts, the known prefix and a positive count. toInt() gives 0 for text
// that is no number or overflows, which fails the test.
bool IsLoginPasswordHash(const QString& stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    return parts.size() == 4 && parts[0] == kPrefix && parts[1].toInt() > 0;
}

PasswordMatch MatchLoginPassword(const QString& stored, const QString& typed)
{
    if (!IsLoginPasswordHash(stored))
        return stored == typed ? PasswordMatch::YesPlain : PasswordMatch::No;
    const QStringList parts = stored.split(QLatin1Char('$'));
    const int iterations = parts[1].toInt();
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray want = QByteArray::fromBase64(parts[3].toLatin1());
    // The limit bounds how long a stored count can keep the check busy, and a key part that
    // decodes to nothing never matches.
    if (want.isEmpty() || iterations > 10000000)
        return PasswordMatch::No;
    const QByteArray have = Derive(typed, salt, iterations);
    // CRYPTO_memcmp takes a single length for both buffers, so a stored key that is not 32 bytes
    // long has to be refused first.
    if (have.size() != want.size())
        return PasswordMatch::No;
    return CRYPTO_memcmp(have.constData(), want.constData(), size_t(have.size())) == 0 ? PasswordMatch::Yes
                                                                                      : PasswordMatch::No;
}

QString StoredLoginPassword(const QSqlDatabase& db)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("Select Password from _Login Order by Uniqid"));
    return q.next() ? q.value(0).toString() : QString();
}

bool LoginRequired(const QSqlDatabase& db)
{
    return !StoredLoginPassword(db).isEmpty();
}

// With no password stored, empty typed text matches as plain and is accepted, and empty text is
// stored again.
bool CheckLoginPassword(const QSqlDatabase& db, const QString& typed)
{
    switch (MatchLoginPassword(StoredLoginPassword(db), typed)) {
    case PasswordMatch::No:
        return false;
    case PasswordMatch::YesPlain:
        SetLoginPassword(db, typed);
        return true;
    case PasswordMatch::Yes:
        return true;
    }
    return false;
}

void SetLoginPassword(const QSqlDatabase& db, const QString& plain)
{
    // The hash is computed before the transaction starts, so the slow derivation does not hold it
    // open.
    const QString value = plain.isEmpty() ? QStringLiteral("") : HashLoginPassword(plain);
    InTransaction(db, [&] {
        QSqlQuery q = RunQuery(db, QStringLiteral("Select Count(*) from _Login"));
        if (q.next() && q.value(0).toInt() > 0)
            ExecSQL(db, QStringLiteral("Update _Login Set Password=?"), {value});
        else
            ExecSQL(db, QStringLiteral("Insert Into _Login(Password) Values (?)"), {value});
    });
}

} // namespace tulvex
