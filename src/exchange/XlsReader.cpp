#include "exchange/XlsReader.h"

#include "core/AppError.h"

#include <freexl.h>

#include <QDate>
#include <QFile>
#include <QStringList>
#include <QtEndian>
#include <QTime>

#include <cstring>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

quint32 Read32(const QByteArray &bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        return 0xFFFFFFFF;
    quint32 value = 0;
    std::memcpy(&value, bytes.constData() + at, 4);
    return qFromLittleEndian(value);
}

quint16 Read16(const QByteArray &bytes, qint64 at)
{
    if (at < 0 || at + 2 > bytes.size())
        return 0;
    quint16 value = 0;
    std::memcpy(&value, bytes.constData() + at, 2);
    return qFromLittleEndian(value);
}

// The "Workbook" stream of an OLE2 compound file, just enough of the format to
// reach the workbook's global records; empty when the file is not as expected.
QByteArray WorkbookStream(const QByteArray &file)
{
    constexpr quint32 kEnd = 0xFFFFFFFE;
    if (file.size() < 512)
        return {};
    const int sectorShift = Read16(file, 0x1E);
    if (sectorShift != 9 && sectorShift != 12)
        return {};
    const qint64 sectorSize = qint64(1) << sectorShift;
    const auto sectorAt = [&](quint32 sector) { return (qint64(sector) + 1) * sectorSize; };
    const qint64 sectorCount = file.size() / sectorSize;

    // The allocation table: its sectors are listed in the header (enough for files up to ~7 MB
    // with 512-byte sectors) and in the chain of further list sectors.
    std::vector<quint32> fatSectors;
    for (int i = 0; i < 109; ++i)
        if (const quint32 s = Read32(file, 0x4C + 4 * i); s < sectorCount)
            fatSectors.push_back(s);
    quint32 difat = Read32(file, 0x44);
    for (int guard = 0; difat < sectorCount && guard < 100000; ++guard) {
        const qint64 at = sectorAt(difat);
        const int perSector = int(sectorSize / 4) - 1;
        for (int i = 0; i < perSector; ++i)
            if (const quint32 s = Read32(file, at + 4 * i); s < sectorCount)
                fatSectors.push_back(s);
        difat = Read32(file, at + 4 * perSector);
    }
    std::vector<quint32> fat;
    for (quint32 s : fatSectors)
        for (qint64 i = 0; i < sectorSize / 4; ++i)
            fat.push_back(Read32(file, sectorAt(s) + 4 * i));
    const auto chain = [&](quint32 first, qint64 limit) {
        QByteArray data;
        for (quint32 s = first; s != kEnd && s < fat.size() && data.size() < limit; s = fat[s]) {
            if (sectorAt(s) + sectorSize > file.size() || data.size() > file.size())
                return QByteArray();
            data.append(file.constData() + sectorAt(s), sectorSize);
        }
        return data;
    };

    const QByteArray directory = chain(Read32(file, 0x30), file.size());
    const quint32 miniCutoff = Read32(file, 0x38);
    for (qint64 entry = 0; entry + 128 <= directory.size(); entry += 128) {
        const int nameBytes = std::min<int>(Read16(directory, entry + 0x40), 64);
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(directory.constData() + entry),
                                                std::max(0, nameBytes / 2 - 1));
        if (name != u"Workbook"_s && name != u"Book"_s)
            continue;
        const quint32 start = Read32(directory, entry + 0x74);
        const quint32 size = Read32(directory, entry + 0x78);
        if (size >= miniCutoff)
            return chain(start, size).left(size);
        // A small stream lives in 64-byte pieces inside the root entry's own stream.
        const QByteArray miniStream = chain(Read32(directory, 0x74), Read32(directory, 0x78));
        const QByteArray miniFatBytes = chain(Read32(file, 0x3C), file.size());
        QByteArray data;
        for (quint32 s = start; s != kEnd && qint64(s) * 4 + 4 <= miniFatBytes.size() && data.size() < size;
             s = Read32(miniFatBytes, qint64(s) * 4)) {
            if ((qint64(s) + 1) * 64 > miniStream.size())
                return {};
            data.append(miniStream.constData() + qint64(s) * 64, 64);
        }
        return data.left(size);
    }
    return {};
}

QString BiffSheetName(const QByteArray &record, qint64 at)
{
    const int length = quint8(record.size() > at ? record[at] : 0);
    const bool wide = record.size() > at + 1 && (record[at + 1] & 1);
    const QByteArray chars = record.mid(at + 2, wide ? 2 * length : length);
    if (wide)
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(chars.constData()), chars.size() / 2);
    return QString::fromLatin1(chars);
}

// The workbook's sheets in tab order and the one selected, from its global records.
struct XlsSheets {
    bool locked = false;   // the workbook is encrypted with a password
    QStringList names;
    std::vector<quint32> offsets;   // where each sheet's records start in the stream
    int selected = -1;
};

XlsSheets ReadXlsSheets(const QByteArray &stream)
{
    XlsSheets sheets;
    for (qint64 at = 0; at + 4 <= stream.size();) {
        const quint16 type = Read16(stream, at);
        const quint16 length = Read16(stream, at + 2);
        const QByteArray record = stream.mid(at + 4, length);
        if (type == 0x003D && record.size() >= 12) {   // WINDOW1: the selected sheet tab
            sheets.selected = Read16(record, 10);
        } else if (type == 0x0085 && record.size() >= 8) {   // BOUNDSHEET
            sheets.names << BiffSheetName(record, 6);
            sheets.offsets.push_back(Read32(record, 0));
        } else if (type == 0x002F) {   // FILEPASS: what follows is encrypted
            sheets.locked = true;
            break;
        } else if (type == 0x000A) {   // the end of the global records
            break;
        }
        at += 4 + length;
    }
    return sheets;
}

// The last computed values of the formula cells of the sheet whose records start
// at offset, by row and column; FreeXL gives formula cells no value.
std::map<std::pair<quint32, quint16>, QString> XlsFormulaResults(const QByteArray &stream, quint32 offset)
{
    std::map<std::pair<quint32, quint16>, QString> results;
    std::optional<std::pair<quint32, quint16>> awaitingString;
    for (qint64 at = offset; at + 4 <= stream.size();) {
        const quint16 type = Read16(stream, at);
        const quint16 length = Read16(stream, at + 2);
        const QByteArray record = stream.mid(at + 4, length);
        at += 4 + length;
        if (type == 0x0006 && record.size() >= 14) {   // FORMULA: row, column, format, result
            const std::pair<quint32, quint16> cell{Read16(record, 0), Read16(record, 2)};
            awaitingString.reset();
            if (Read16(record, 12) != 0xFFFF) {
                double value = 0;
                std::memcpy(&value, record.constData() + 6, 8);
                results[cell] = SheetNumberText(value);
            } else if (record[6] == 0) {
                awaitingString = cell;   // the text follows in a STRING record
            } else if (record[6] == 1) {
                results[cell] = record[8] ? u"ИСТИНА"_s : u"ЛОЖЬ"_s;
            }
        } else if (type == 0x0207 && awaitingString && record.size() >= 3) {   // STRING
            const int count = Read16(record, 0);
            const bool wide = record[2] & 1;
            const QByteArray chars = record.mid(3, wide ? 2 * count : count);
            results[*awaitingString] =
                wide ? QString::fromUtf16(reinterpret_cast<const char16_t *>(chars.constData()), chars.size() / 2)
                     : QString::fromLatin1(chars);
            awaitingString.reset();
        } else if (type == 0x000A) {   // the end of the sheet
            break;
        }
    }
    return results;
}

} // namespace

SheetTable ReadXlsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(u"Невозможно открыть файл "_s + path + u": "_s + file.errorString());
    const QByteArray stream = WorkbookStream(file.readAll());
    file.close();
    const XlsSheets sheets = ReadXlsSheets(stream);
    if (sheets.locked)
        throw AppError(u"Книга "_s + path + u" не читается: книга защищена паролем"_s);
    const bool selectedKnown = sheets.selected >= 0 && sheets.selected < sheets.names.size();
    const QString activeName = selectedKnown ? sheets.names[sheets.selected] : QString();
    const auto formulas = selectedKnown ? XlsFormulaResults(stream, sheets.offsets[size_t(sheets.selected)])
                          : !sheets.offsets.empty() ? XlsFormulaResults(stream, sheets.offsets.front())
                                                    : std::map<std::pair<quint32, quint16>, QString>();

    const void *handle = nullptr;
    const QByteArray nativePath = QFile::encodeName(path);
    struct Closer {
        const void *&handle;
        ~Closer() { freexl_close(handle); }
    } closer{handle};
    const auto fail = [&](const QString &why) { return AppError(u"Книга "_s + path + u" не читается: "_s + why); };
    if (freexl_open(nativePath.constData(), &handle) != FREEXL_OK)
        throw fail(u"файл повреждён или не является книгой Excel 97-2003"_s);
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        throw fail(u"книга защищена паролем"_s);
    unsigned int sheetCount = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &info) == FREEXL_OK)
        sheetCount = info;
    if (sheetCount == 0)
        throw AppError(u"В книге "_s + path + u" нет ни одного листа"_s);
    unsigned short active = 0;
    for (unsigned short i = 0; i < sheetCount; ++i) {
        const char *name = nullptr;
        if (freexl_get_worksheet_name(handle, i, &name) == FREEXL_OK && name != nullptr &&
            QString::fromUtf8(name) == activeName)
            active = i;
    }
    if (freexl_select_active_worksheet(handle, active) != FREEXL_OK)
        throw fail(u"лист не выбирается"_s);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK)
        throw fail(u"размеры листа не читаются"_s);

    SheetTable table;
    table.rows.reserve(rows);
    for (unsigned int r = 0; r < rows; ++r) {
        std::vector<QString> row;
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK)
                throw fail(u"ячейка не читается"_s);
            QString text;
            switch (value.type) {
            case FREEXL_CELL_INT:
                text = QString::number(value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                text = SheetNumberText(value.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                text = QString::fromUtf8(value.value.text_value);
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME: {
                // "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS"
                const QString iso = QString::fromLatin1(value.value.text_value);
                const QDate date = QDate::fromString(iso.left(10), u"yyyy-MM-dd"_s);
                const QTime time = QTime::fromString(iso.right(8), u"HH:mm:ss"_s);
                text = SheetDateText(date.isValid() ? date.year() : 1899, date.isValid() ? date.month() : 12,
                                     date.isValid() ? date.day() : 30, time.isValid() ? time.hour() : 0,
                                     time.isValid() ? time.minute() : 0, time.isValid() ? time.second() : 0);
                break;
            }
            default:
                if (const auto formula = formulas.find({r, c}); formula != formulas.end())
                    text = formula->second;
                break;
            }
            row.push_back(text);
        }
        table.appendRow(std::move(row));
    }
    table.dropEmptyRowsAtEnd();
    return table;
}
