#pragma once

#include "exchange/SheetReader.h"

#include <functional>
#include <vector>

// What the process that reads one price list may use before it is stopped.
struct SheetReadLimits {
    qint64 memoryBytes = qint64(1) << 30;   // address space
    int seconds = 120;                      // by the clock, and as much processor time
};

// The read was stopped by the user; nothing was read.
class SheetReadStopped : public AppError {
public:
    SheetReadStopped() : AppError(QStringLiteral("Чтение файла остановлено")) {}
};

// Reads the price list at path as ReadSheetFile does, but in a process of its own
// (vitrella-sheet-reader, beside the running program) under the limits: whatever a
// file does to a reader or a library inside it (a crash, an abort, memory or time
// running out) costs only that process.
// keepWaiting, when given, is called about every 50 ms while the reader works; false
// stops it and throws SheetReadStopped. A file the reader refuses throws the reader's
// own SheetReadError; a reader that dies or passes a limit throws SheetReadError
// "Файл «…» не удалось прочитать: он повреждён или слишком велик", with the cause
// as the detail.
SheetTable ReadSheetFileApart(const QString &path, const SheetReadLimits &limits = {},
                              const std::function<bool()> &keepWaiting = {});

// The same read, with each row handed to takeRow as soon as it has arrived, in the order of
// the sheet (the first call is row 1), so that the table is never held here whole. Returns the
// table's column count. Throws as ReadSheetFileApart does, also after rows were handed over:
// those belong to no whole read then and are to be dropped.
int ReadSheetRowsApart(const QString &path, const std::function<void(std::vector<QString> &&row)> &takeRow,
                       const SheetReadLimits &limits = {}, const std::function<bool()> &keepWaiting = {});

// The reading process itself: "vitrella-sheet-reader FILE MEMORY_BYTES SECONDS" puts
// the limits on itself, reads FILE with ReadSheetFile and writes the table or the
// refusal to its standard output for ReadSheetFileApart.
int RunSheetReaderProcess(int argc, char **argv);
