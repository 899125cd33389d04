#pragma once

#include "exchange/SheetReader.h"

// Reads the active sheet of an Excel 97-2003 (.xls) workbook. Throws AppError when
// the file cannot be read as one (damaged, protected by a password, not a workbook).
SheetTable ReadXlsFile(const QString &path);
