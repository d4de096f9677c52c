/*
 * Converts between the text kept in a ParameterStore and flags, whole numbers and trimmed text.
 * The Read functions fetch and then parse, and malformed numbers come back as no value instead of
 * zero.
 */
#include "store/NamedParameters.h"

#include "store/ParameterStore.h"

#include <limits>

namespace tulvex {

// Only "1" counts as on; "true", "01" and empty text are off.
bool ParaFlagValue(const QString& stored)
{
    return stored.trimmed() == QLatin1String("1");
}

std::optional<qint64> ParaInt64Value(const QString& stored)
{
    bool ok = false;
    const qint64 v = stored.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Parsed as 64 bits first, so "3000000000" gives no value instead of wrapping.
std::optional<int> ParaIntValue(const QString& stored)
{
    const std::optional<qint64> v = ParaInt64Value(stored);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

QString ReadParaText(ParameterStore& store, int nm)
{
    return store.get(nm).trimmed();
}

bool ReadParaFlag(ParameterStore& store, int nm)
{
    return ParaFlagValue(store.get(nm));
}

std::optional<int> ReadParaInt(ParameterStore& store, int nm)
{
    return ParaIntValue(store.get(nm));
}

// With 0..100 a stored "500" gives 100, while the fallback is returned unclamped, also for numbers
// too large for int.
int ReadParaInt(ParameterStore& store, int nm, int fallback, int lo, int hi)
{
    const std::optional<int> v = ReadParaInt(store, nm);
    return v ? qBound(lo, *v, hi) : fallback;
}

std::optional<qint64> ReadParaInt64(ParameterStore& store, int nm)
{
    return ParaInt64Value(store.get(nm));
}

void WriteParaFlag(ParameterStore& store, int nm, bool on)
{
    store.set(nm, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void WriteParaInt(ParameterStore& store, int nm, qint64 value)
{
    store.set(nm, QString::number(value));
}

void WriteParaText(ParameterStore& store, int nm, const QString& value)
{
    store.set(nm, value);
}

} // namespace tulvex
