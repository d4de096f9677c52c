#pragma once

#include <QJsonObject>
#include <QString>

namespace tulvex {

// Parses a reply text as a JSON object; false when it is not one.
bool ParseJsonObject(const QString& text, QJsonObject* out);
// A member read as text: strings as they are, whole numbers without a decimal
// point, other numbers as written by Qt, true/false; missing or null gives "".
QString JsonText(const QJsonObject& object, const QString& key);
QString JsonValueText(const QJsonValue& value);
// JsonValueText, and arrays and objects as compact JSON text ("[1,2]").
QString JsonCompactText(const QJsonValue& value);

} // namespace tulvex
