// libFuzzer target of one workbook reader: fuzz_xlsx feeds the input to the
// .xlsx reader, fuzz_xls to the .xls reader, whatever its first bytes say.
// Every input must end in a sheet or a tulvex::Error; anything else (a crash,
// a sanitizer report, a leak, a hang) is a fault of the reader.
#include "common/Error.h"
#include "sheets/Sheet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
#ifdef FUZZ_XLSX
        const tulvex::sheets::Sheet sheet = tulvex::sheets::ReadXlsx(bytes);
#else
        const tulvex::sheets::Sheet sheet = tulvex::sheets::ReadXls(bytes);
#endif
        (void)tulvex::sheets::DumpText(sheet);
    } catch (const tulvex::Error&) {
    }
    return 0;
}
