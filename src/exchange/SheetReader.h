#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>
#include <vector>

// The used area of a spreadsheet's active sheet, from A1, every cell as text the
// way a reader of the sheet sees it: a number as its shortest exact decimal
// ("12.5", "125000", never "1.25E+5"), a text as it stands, a formula as its last
// computed value. Rows and columns count from 0 here; row r is sheet row r + 1.
struct SheetTable {
    std::vector<std::vector<QString>> rows;
    int columnCount = 0;

    int rowCount() const { return int(rows.size()); }
    // Empty for a cell outside the used area.
    QString cell(int row, int column) const;

    // Adds the next row; empty cells at its end add no columns.
    void appendRow(std::vector<QString> row);
    // Empty rows at the end are outside the used area.
    void dropEmptyRowsAtEnd();
};

// A number cell as the sheet's reader sees it: at most 15 significant digits, as
// a spreadsheet keeps them (so 12.499999999999998 reads as 12.5), in plain
// decimals ("125000", never "1.25E+5"), with a point.
QString SheetNumberText(double value);
// A date cell: "dd.MM.yyyy", with " HH:mm:ss" when it has a time of day; a time
// alone (on the spreadsheets' day zero) as "HH:mm:ss".
QString SheetDateText(int year, int month, int day, int hour, int minute, double second);
// A number stored with a date format: days since the workbook's origin.
QString SheetDateFromSerial(double serial, const QDate &origin);

// Why a price list could not be read: one Russian sentence for the user, and what was
// found (a record, a limit, a library's or the system's own text) behind "Подробнее >>".
class SheetReadError : public AppError {
public:
    SheetReadError(const QString &message, const QString &detail) : AppError(message, detail) {}
};

// What reading one price list may cost. Price lists come from anywhere: a file beyond
// these is refused with a message instead of being read until memory runs out.
namespace SheetLimits {
inline constexpr qint64 FileBytes = qint64(256) << 20;      // the file itself
inline constexpr qint64 MemberBytes = qint64(256) << 20;    // one member of a zip package, inflated
inline constexpr qint64 PackageBytes = qint64(512) << 20;   // all members of a package, inflated
inline constexpr qint64 Cells = 5'000'000;                  // rows x columns of the used area
} // namespace SheetLimits

// How messages name a price list: «Прайс.xlsx».
QString SheetFileName(const QString &path);
// "Файл «…» не удалось прочитать: он повреждён", with what was found as the detail.
SheetReadError DamagedSheet(const QString &path, const QString &detail);
// "Файл «…» слишком велик для чтения: " + what (a Russian phrase: "лист в 2000 строк
// и 16384 колонки, больше 5000000 ячеек"), with the detail behind it.
SheetReadError OversizedSheet(const QString &path, const QString &what, const QString &detail = {});
// Throws OversizedSheet when a used area of rows x columns passes SheetLimits::Cells.
void CheckSheetArea(const QString &path, qint64 rows, qint64 columns);

// What a file holds, told by its first bytes, never by its name.
enum class SheetFormat { Xlsx, Ods, Xls, Csv, Unknown };
SheetFormat DetectSheetFormat(const QByteArray &head);

// A csv export: Windows-1251 or UTF-8 (a BOM or valid UTF-8 with letters beyond
// ASCII), ';' or ',' or tab as the separator (the one that splits the first lines
// most evenly), fields in double quotes with "" for a quote and line ends inside.
// More than SheetLimits::Cells fields is refused (path names the file in the message).
SheetTable ReadCsv(const QByteArray &bytes, const QString &path = {});

// Reads the file's active sheet. Throws AppError when the file cannot be read or
// holds no sheet the program reads.
SheetTable ReadSheetFile(const QString &path);

// Rows handed on one at a time, in the order of the sheet, as SheetTable holds them.
using SheetRowSink = std::function<void(std::vector<QString> &&row)>;

// Passes rows on as SheetTable::appendRow and dropEmptyRowsAtEnd leave them: without the
// empty cells at a row's end, and without the empty rows at the sheet's end (an empty row
// is held back until a row with something in it follows).
class SheetRowStream {
public:
    explicit SheetRowStream(const SheetRowSink &sink) : m_sink(sink) {}
    void add(std::vector<QString> row);
    int columnCount() const { return m_columnCount; }
    qint64 added() const { return m_added; }   // rows given to add(), the held back ones too

private:
    const SheetRowSink &m_sink;
    int m_columnCount = 0;
    qint64 m_added = 0;
    qint64 m_emptyHeld = 0;
};

// ReadCsv with each row handed on as soon as it is read, so that the table is never held
// whole. Returns the column count.
int ReadCsvRows(const QByteArray &bytes, const QString &path, const SheetRowSink &sink);
// ReadSheetFile with the rows handed on: a csv file's as they are read, a workbook's once
// its reader has them, each let go as it is handed on. Returns the column count.
int ReadSheetFileRows(const QString &path, const SheetRowSink &sink);
