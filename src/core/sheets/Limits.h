#pragma once

#include <QString>

#include <cstdint>

namespace tulvex::sheets {

// The most a reader inflates or loads of one part or stream of a workbook.
constexpr std::uint64_t PartLimitBytes = 256ull * 1024 * 1024;

// The most cells a reader makes room for in advance from what a file says it
// holds (the cells themselves are limited by the part's size only).
constexpr std::uint64_t MaxReservedCells = 4ull * 1024 * 1024;

inline QString TooLargeText(const QString& part)
{
    return QStringLiteral("Excel文件过大: %1 超过 256 MB").arg(part);
}

} // namespace tulvex::sheets
