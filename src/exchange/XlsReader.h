#pragma once

#include "exchange/SheetReader.h"

#include <QByteArray>

// Reads the selected sheet of an Excel workbook of the 97-2003 format (BIFF8) or of
// Excel 5.0/95 (BIFF5, texts in the workbook's code page). What it costs follows the
// cells actually present, never what the file declares. Throws SheetReadError, and
// nothing else, when the file is no such workbook, is damaged, is protected by a
// password or passes SheetLimits; the message names the file.
SheetTable ReadXlsFile(const QString &path);

// The same over a file's bytes already in memory; path only names the file in messages.
SheetTable ReadXlsBytes(const QByteArray &bytes, const QString &path);
