#pragma once

#include "exchange/SheetReader.h"

#include <string_view>

// Reads the active sheet of an Excel 2007+ (.xlsx) or OpenDocument (.ods) workbook.
// Throws AppError when the file cannot be read as one.
SheetTable ReadWorkbookFile(const QString &path, SheetFormat format);

// Whether an Excel number format shows a date or time ("dd.mm.yyyy", "[$-419]d mmm",
// "h:mm"), not a number.
bool IsDateFormatCode(std::string_view code);
