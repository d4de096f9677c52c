/*
 * Turns JSON replies into plain text values. JsonText looks a member up and leaves the conversion
 * to JsonValueText, which JsonCompactText also falls back on for values that are neither array nor
 * object.
 */
#include "wecom/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace tulvex {

bool ParseJsonObject(const QString& text, QJsonObject* out)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.trimmed().toUtf8(), &error);
    // On failure *out keeps its old content, so callers must test the result first.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    if (out)
        *out = doc.object();
    return true;
}

QString JsonValueText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Below 2^53 a double holds every whole number exactly, and the cast to qint64 cannot
        // overflow: 3.0 gives "3". Others get 17 significant digits, so 0.1 gives
        // "0.10000000000000001".
        if (std::floor(d) == d && std::fabs(d) < 9.007199254740992e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
    case QJsonValue::Array:
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QString JsonCompactText(const QJsonValue& v)
{
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return JsonValueText(v);
}

QString JsonText(const QJsonObject& object, const QString& key)
{
    return JsonValueText(object.value(key));
}

} // namespace tulvex
