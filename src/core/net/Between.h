#pragma once

#include <QByteArray>
#include <QString>

namespace tulvex {

// The text between the first `start` and the first `end` after it.
// Empty `start`: from the beginning; empty `end`: to the end of the text.
// A missing marker gives an empty text. Case-sensitive.
QString Between(const QString& text, const QString& start, const QString& end);
QByteArray Between(const QByteArray& text, const QByteArray& start, const QByteArray& end);

} // namespace tulvex
