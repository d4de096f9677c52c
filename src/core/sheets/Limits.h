#pragma once

#include <QString>

#include <cstdint>

namespace tulvex::sheets {

// The most a reader inflates or loads of one part or stream of a workbook.
constexpr std::uint64_t PartLimitBytes = 256ull * 1024 * 1024;

inline QString TooLargeText(const QString& part)
{
    return QStringLiteral("Excel文件过大: %1 超过 256 MB").arg(part);
}

} // namespace tulvex::sheets
