/*
 * Turns a price list file into rows of text cells. ReadSheetFileRows reads the file and tells its
 * kind from its first bytes. A csv file it parses itself, handing each row to the sink as the row
 * ends. Workbook bytes go to the xlsx/ods or xls reader, and that reader's finished table is then
 * passed on row by row. The csv path decodes the text, picks a separator from the first lines and
 * feeds the fields through SheetRowStream, which trims rows the way SheetTable does. The number,
 * date and message helpers give the cell texts and the refusals that the other readers share.
 */
#include "exchange/SheetReader.h"

#include "core/AppError.h"
#include "core/TextFile.h"
#include "exchange/WorkbookReader.h"
#include "exchange/XlsReader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <array>

using namespace Qt::StringLiterals;

QString SheetTable::cell(int row, int column) const
{
    // A negative or too large row gives empty text. So does any column past a row's stored cells,
    // because appendRow trims the empty cells off each row's end.
    if (row < 0 || row >= rowCount() || column < 0)
        return {};
    const std::vector<QString> &cells = rows[size_t(row)];
    return column < int(cells.size()) ? cells[size_t(column)] : QString();
}

void SheetTable::appendRow(std::vector<QString> row)
{
    // Trimming first keeps columnCount at the last non-empty cell: a row "a", "", "" stores one
    // cell and counts one column.
    while (!row.empty() && row.back().isEmpty())
        row.pop_back();
    columnCount = std::max(columnCount, int(row.size()));
    rows.push_back(std::move(row));
}

void SheetTable::dropEmptyRowsAtEnd()
{
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
}

QString SheetNumberText(double value)
{
    if (!std::isfinite(value))
        return {};
    // Fifteen significant digits drop the binary artefacts; the shortest plain
    // decimal that gives that number back is the text.
    char rounded[32];
    // Worked: 12.499999999999998 prints as "12.5" at 15 significant digits and parses back to
    // 12.5, which fixed to_chars writes as "12.5"; 1.25e5 becomes "125000".
    std::snprintf(rounded, sizeof rounded, "%.15g", value);
    const double clean = std::strtod(rounded, nullptr);
    char text[400];
    // Negative zero compares equal to 0 and is written as 0.0, so it reads "0". The 400 chars hold
    // the fixed form of any finite double, whose integer part has at most 309 digits.
    const auto result = std::to_chars(text, text + sizeof text, clean == 0 ? 0.0 : clean, std::chars_format::fixed);
    return QString::fromLatin1(text, result.ptr - text);
}

QString SheetDateText(int year, int month, int day, int hour, int minute, double second)
{
    const QDate date(year, month, day);
    // Seconds are rounded and then clamped, so 59.6 gives 59 rather than an invalid 60.
    const QTime time(hour, minute, std::clamp(int(std::lround(second)), 0, 59));
    // Day zero of either origin, or a date QDate rejects, means the cell holds only a time.
    const bool timeOnly = date == QDate(1899, 12, 30) || date == QDate(1899, 12, 31) || !date.isValid();
    if (timeOnly)
        return time.toString(u"HH:mm:ss"_s);
    // Midnight counts as no time of day, so only the date is shown.
    if (QTime(0, 0) == time)
        return date.toString(u"dd.MM.yyyy"_s);
    return date.toString(u"dd.MM.yyyy"_s) + u' ' + time.toString(u"HH:mm:ss"_s);
}

QString SheetDateFromSerial(double serial, const QDate &origin)
{
    // Negative, non-finite or very large serials are shown as plain numbers instead of dates.
    if (!std::isfinite(serial) || serial < 0 || serial > 3e6)
        return SheetNumberText(serial);
    const qint64 days = qint64(std::floor(serial));
    // Worked: 45000.75 gives 45000 days and 64800 seconds, so 18:00:00 on the 45000th day after
    // origin. A fraction that rounds up to 86400 seconds moves the date to the next day at
    // 00:00:00, through the division and remainder below.
    const qint64 seconds = std::llround((serial - double(days)) * 86400.0);
    const QDate date = origin.addDays(days + seconds / 86400);
    const int inDay = int(seconds % 86400);
    return SheetDateText(date.year(), date.month(), date.day(), inDay / 3600, inDay / 60 % 60, inDay % 60);
}

QString SheetFileName(const QString &path)
{
    return u"«"_s + QFileInfo(path).fileName() + u"»"_s;
}

SheetReadError DamagedSheet(const QString &path, const QString &detail)
{
    return SheetReadError(u"Файл "_s + SheetFileName(path) + u" не удалось прочитать: он повреждён"_s, detail);
}

SheetReadError OversizedSheet(const QString &path, const QString &what, const QString &detail)
{
    return SheetReadError(u"Файл "_s + SheetFileName(path) + u" слишком велик для чтения: "_s + what, detail);
}

void CheckSheetArea(const QString &path, qint64 rows, qint64 columns)
{
    // Both sides must be positive, and the product is taken in 64 bits. For example, 2000 rows by
    // 16384 columns is 32768000 cells, which is over the limit, so this throws.
    if (rows > 0 && columns > 0 && rows * columns > SheetLimits::Cells)
        throw OversizedSheet(path, u"лист в %1 строк и %2 колонок, больше %3 ячеек"_s.arg(rows).arg(columns).arg(SheetLimits::Cells),
                             u"rows=%1 columns=%2"_s.arg(rows).arg(columns));
}

SheetFormat DetectSheetFormat(const QByteArray &head)
{
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return SheetFormat::Xls;   // an OLE2 compound file: Excel 97-2003
    // A zip package is ods only when that mimetype text lies within the head the caller passes;
    // any other zip is taken as xlsx.
    if (head.startsWith("PK\x03\x04")) {
        // An OpenDocument file names its kind in the first member, "mimetype".
        if (head.contains("application/vnd.oasis.opendocument.spreadsheet"))
            return SheetFormat::Ods;
        return SheetFormat::Xlsx;
    }
    // Text without NUL bytes is taken as csv.
    if (!head.isEmpty() && !head.contains('\0'))
        return SheetFormat::Csv;
    return SheetFormat::Unknown;
}

namespace {

QString DecodeCsvText(const QByteArray &bytes)
{
    // A UTF-8 BOM settles the encoding. Otherwise the whole text must decode as UTF-8 without a
    // single error, or it is read as Windows-1251.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return DecodeWin1251(bytes);
}

// The separator that splits the first lines into the same, largest number of fields.
QChar DetectSeparator(const QString &text)
{
    const std::array<QChar, 3> candidates{u';', u'\t', u','};
    QChar best = u';';
    int bestScore = -1;
    // Only a strictly higher score replaces the best. So ties, and a text with no candidate
    // separator at all, keep ';'.
    for (QChar separator : candidates) {
        std::vector<int> counts;
        int count = 0;
        bool quoted = false;
        // Only the first 20 line ends are counted, and quote toggling keeps separators inside
        // quoted fields out of the counts.
        for (qsizetype i = 0; i < text.size() && counts.size() < 20; ++i) {
            const QChar c = text[i];
            if (c == u'"')
                quoted = !quoted;
            else if (!quoted && c == separator)
                ++count;
            else if (!quoted && c == u'\n') {
                counts.push_back(count);
                count = 0;
            }
        }
        if (counts.empty())
            counts.push_back(count);
        const int lowest = *std::min_element(counts.begin(), counts.end());
        const int highest = *std::max_element(counts.begin(), counts.end());
        // Even splits count most; a separator that never appears counts nothing.
        const int score = highest == 0 ? 0 : (lowest == highest ? 1000 : 0) + lowest * 10 + highest;
        if (score > bestScore) {
            bestScore = score;
            best = separator;
        }
    }
    return best;
}

} // namespace

void SheetRowStream::add(std::vector<QString> row)
{
    ++m_added;
    while (!row.empty() && row.back().isEmpty())
        row.pop_back();
    // An empty row is only counted here, and it reaches the sink just before the next non-empty
    // row. The caller therefore needs no closing call to drop empty rows at the end.
    if (row.empty()) {
        ++m_emptyHeld;
        return;
    }
    for (; m_emptyHeld > 0; --m_emptyHeld)
        m_sink({});
    m_columnCount = std::max(m_columnCount, int(row.size()));
    m_sink(std::move(row));
}

SheetTable ReadCsv(const QByteArray &bytes, const QString &path)
{
    SheetTable table;
    // The stream has already trimmed the rows and held back the empty ones at the end, so they go
    // into the table as they are, without appendRow.
    table.columnCount = ReadCsvRows(bytes, path, [&](std::vector<QString> &&row) { table.rows.push_back(std::move(row)); });
    return table;
}

int ReadCsvRows(const QByteArray &bytes, const QString &path, const SheetRowSink &sink)
{
    const QString text = DecodeCsvText(bytes);
    const QChar separator = DetectSeparator(text);
    SheetRowStream table(sink);
    std::vector<QString> row;
    QString field;
    bool quoted = false;
    bool rowStarted = false;
    qint64 cells = 0;
    // Throws on the first field past the limit and names row added() + 1. That is the row being
    // read, since added() counts the rows already handed over, empty ones too.
    const auto endField = [&] {
        // Every field costs memory, empty or not: a file of separators alone is bounded too.
        if (++cells > SheetLimits::Cells)
            throw OversizedSheet(path, u"в нём больше %1 ячеек"_s.arg(SheetLimits::Cells),
                                 u"row %1"_s.arg(table.added() + 1));
        row.push_back(field);
        field.clear();
    };
    // Ending a row also ends its last field, so "a;\n" gives "a" and "", which the stream trims to
    // "a".
    const auto endRow = [&] {
        endField();
        table.add(std::move(row));
        row.clear();
        rowStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes, "" is one literal quote and a lone quote closes the quoted part.
        // Separators and line ends inside quotes stay in the field as text.
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // Any character outside quotes marks the row as begun, so a last line without a line end
        // is still kept.
        rowStarted = true;
        // A quote opens quoting only at a field's start, and text after a closing quote joins the
        // same field. CR LF is one line end, because the CR is skipped; a lone CR ends a row as LF
        // does.
        if (c == u'"' && field.isEmpty())
            quoted = true;
        else if (c == separator)
            endField();
        else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        else if (c == u'\n' || c == u'\r')
            endRow();
        else
            field += c;
    }
    // A text ending in a line end adds no extra empty row here, and an empty text gives no rows
    // and a column count of 0.
    if (rowStarted || !field.isEmpty() || !row.empty())
        endRow();
    return table.columnCount();
}

SheetTable ReadSheetFile(const QString &path)
{
    SheetTable table;
    table.columnCount = ReadSheetFileRows(path, [&](std::vector<QString> &&row) { table.rows.push_back(std::move(row)); });
    return table;
}

int ReadSheetFileRows(const QString &path, const SheetRowSink &sink)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetReadError(u"Невозможно открыть файл "_s + SheetFileName(path), file.errorString());
    // The size is checked before readAll, so a file over the limit is refused without being
    // loaded. The megabytes in the message are rounded down by the shift.
    if (file.size() > SheetLimits::FileBytes)
        throw OversizedSheet(path, u"%1 МБ, больше %2 МБ"_s.arg(file.size() >> 20).arg(SheetLimits::FileBytes >> 20));
    const QByteArray bytes = file.readAll();
    SheetTable table;
    switch (const SheetFormat format = DetectSheetFormat(bytes.left(4096))) {
    case SheetFormat::Csv:
        // Csv rows reach the sink as they are parsed. Workbooks are read whole first, and each row
        // is then moved out of that table.
        return ReadCsvRows(bytes, path, sink);
    case SheetFormat::Xlsx:
    case SheetFormat::Ods:
        table = ReadWorkbookBytes(bytes, format, path);
        break;
    case SheetFormat::Xls:
        table = ReadXlsBytes(bytes, path);
        break;
    case SheetFormat::Unknown:
        throw SheetReadError(u"Файл "_s + SheetFileName(path) + u" не является таблицей: это не книга Excel или OpenDocument и не текст csv"_s, path);
    }
    for (std::vector<QString> &row : table.rows)
        sink(std::move(row));
    return table.columnCount;
}
