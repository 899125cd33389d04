#pragma once

#include "exchange/SheetReader.h"

#include <QByteArray>

// Reads the active sheet of an Excel 97-2003 (.xls) workbook. Throws AppError when
// the file cannot be read as one (damaged, protected by a password, not a workbook).
SheetTable ReadXlsFile(const QString &path);

// The name of the sheet that was open when the workbook was saved, read from the
// workbook's own window record; empty when it cannot be told.
QString XlsActiveSheetName(const QByteArray &file);
