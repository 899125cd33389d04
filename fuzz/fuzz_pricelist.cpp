// The price-list readers' own code: csv, the .xls reader, and every check and mending
// done to an .xlsx or .ods file before liborcus reads it. liborcus itself runs only in
// the reading process, where a fault of its own costs nothing but that process.

#include "core/AppError.h"
#include "exchange/SheetReader.h"
#include "exchange/WorkbookReader.h"
#include "exchange/XlsReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = QStringLiteral("fuzz");
    try {
        switch (const SheetFormat format = DetectSheetFormat(bytes.left(4096))) {
        case SheetFormat::Csv:
            ReadCsv(bytes, path);
            break;
        case SheetFormat::Xls:
            ReadXlsBytes(bytes, path);
            break;
        case SheetFormat::Xlsx:
        case SheetFormat::Ods:
            PrepareWorkbook(bytes, format, path);
            break;
        case SheetFormat::Unknown:
            break;
        }
    } catch (const AppError &) {
        // A refused file is the right answer to most inputs.
    }
    return 0;
}
