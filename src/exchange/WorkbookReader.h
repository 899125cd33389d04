#pragma once

#include "exchange/SheetReader.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

// A workbook file as our own checks leave it for liborcus.
struct PreparedWorkbook {
    QByteArray package;                      // the zip package liborcus reads, mended where needed
    std::string activeSheetName;             // ods: the sheet open when it was saved, when named
    std::optional<size_t> activeSheetIndex;  // xlsx: the same, by position, when given
};

// Everything done to an .xlsx or .ods file's bytes before liborcus's spreadsheet readers
// see them (members are inflated by its zip reader, never beyond their stated size).
// Refuses with SheetReadError (naming path) a file or package that would inflate beyond
// SheetLimits, a damaged package, a password-protected ods and XML that would take
// liborcus down; mends what some programs write and liborcus misreads.
PreparedWorkbook PrepareWorkbook(const QByteArray &bytes, SheetFormat format, const QString &path);

// Reads the active sheet of an .xlsx or .ods: PrepareWorkbook, then liborcus. Every
// failure is a SheetReadError, the library's own text as its detail.
SheetTable ReadWorkbookFile(const QString &path, SheetFormat format);
// The same over a file's bytes already in memory; path only names the file in messages.
SheetTable ReadWorkbookBytes(const QByteArray &bytes, SheetFormat format, const QString &path);

// Whether an Excel number format shows a date or time ("dd.mm.yyyy", "[$-419]d mmm",
// "h:mm"), not a number.
bool IsDateFormatCode(std::string_view code);
