#include "exchange/XlsReader.h"

#include "exchange/WorkbookReader.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

// What was found wrong inside the file; the reader's edge makes it a DamagedSheet, which
// needs the file's name that the parts below have no use for.
struct XlsDamage {
    QString detail;
};

[[noreturn]] void Damaged(const QString &detail)
{
    throw XlsDamage{detail};
}

quint8 Read8(const QByteArray &bytes, qint64 at)
{
    return at >= 0 && at < bytes.size() ? quint8(bytes[at]) : 0;
}

quint16 Read16(const QByteArray &bytes, qint64 at)
{
    return at >= 0 && at + 2 <= bytes.size() ? qFromLittleEndian<quint16>(bytes.constData() + at) : 0;
}

// Beyond the bytes: a free sector, which no chain may hold.
quint32 Read32(const QByteArray &bytes, qint64 at)
{
    return at >= 0 && at + 4 <= bytes.size() ? qFromLittleEndian<quint32>(bytes.constData() + at) : 0xFFFFFFFF;
}

double ReadDouble(const QByteArray &bytes, qint64 at)
{
    const quint64 bits = at >= 0 && at + 8 <= bytes.size() ? qFromLittleEndian<quint64>(bytes.constData() + at) : 0;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QString Hex(quint32 value)
{
    return u"0x"_s + QString::number(value, 16).rightJustified(4, u'0').toUpper();
}

// ---- The compound file ------------------------------------------------------------------

constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSector = 0xFFFFFFFF;
constexpr qint64 kMiniSectorSize = 64;
constexpr qint64 kEntrySize = 128;

// A chain's start as a header states it; writers mark "none" either way.
quint32 ChainStart(quint32 sector)
{
    return sector == kFreeSector ? kEndOfChain : sector;
}

// Follows a chain of count possible units (sectors or mini sectors) from first, handing each
// to take until the chain ends or take says it has enough. A unit beyond count or met a second
// time is damage: a chain that loops would otherwise be followed until memory runs out.
template <typename Next, typename Take>
void FollowChain(quint32 first, qint64 count, const QString &what, Next next, Take take)
{
    std::vector<bool> met(static_cast<size_t>(count));
    for (quint32 unit = first; unit != kEndOfChain; unit = next(unit)) {
        if (unit >= count)
            Damaged(u"%1: sector %2 is beyond the %3 sectors there are"_s.arg(what).arg(unit).arg(count));
        if (met[unit])
            Damaged(u"%1: the sector chain loops back to sector %2"_s.arg(what).arg(unit));
        met[unit] = true;
        if (!take(unit))
            return;
    }
}

// The bytes of a chain of units of unitSize laid out in source from base on: size bytes, or
// the whole chain when size is negative. No chain gives more than source holds.
template <typename Next>
QByteArray ReadChain(const QByteArray &source, qint64 base, qint64 unitSize, quint32 first, qint64 size,
                     const QString &what, Next next)
{
    if (size > source.size() - base)
        Damaged(u"%1 claims %2 bytes, more than the %3 there are"_s.arg(what).arg(size).arg(source.size() - base));
    QByteArray data;
    if (size == 0)
        return data;
    if (size > 0)
        data.reserve(size);
    const qint64 count = (source.size() - base + unitSize - 1) / unitSize;   // a last unit cut short counts
    FollowChain(first, count, what, next, [&](quint32 unit) {
        const qint64 at = base + qint64(unit) * unitSize;
        data.append(source.constData() + at, std::min(unitSize, source.size() - at));
        return size < 0 || data.size() < size;
    });
    if (data.size() < size)
        Damaged(u"%1: the sector chain ends after %2 of its %3 bytes"_s.arg(what).arg(data.size()).arg(size));
    if (size >= 0)
        data.truncate(size);
    return data;
}

// An OLE2 compound file: its streams by name, every chain followed with loops and indexes
// beyond the file refused, every declared size checked against what the file holds.
class CompoundFile {
public:
    explicit CompoundFile(const QByteArray &file);
    // The stream of that name (in any case of letters), or nothing when there is none.
    std::optional<QByteArray> stream(QStringView name) const;

private:
    quint32 nextSector(quint32 sector) const;
    QByteArray sectorChain(quint32 first, qint64 size, const QString &what) const;
    QString entryName(qint64 at) const;

    const QByteArray &m_file;
    qint64 m_sectorSize = 512;
    std::vector<quint32> m_fatSectors;   // where each piece of the allocation table lies
    QByteArray m_directory;
    QByteArray m_miniFat;
    QByteArray m_miniStream;
    quint32 m_miniCutoff = 4096;
};

CompoundFile::CompoundFile(const QByteArray &file) : m_file(file)
{
    if (!file.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        Damaged(u"no compound file signature"_s);
    const int sectorShift = Read16(file, 0x1E);
    if (sectorShift != 9 && sectorShift != 12)
        Damaged(u"sector size 2^%1"_s.arg(sectorShift));
    m_sectorSize = qint64(1) << sectorShift;
    if (file.size() <= m_sectorSize)
        Damaged(u"the file ends within its header (%1 bytes)"_s.arg(file.size()));
    const qint64 sectorCount = (file.size() - 1) / m_sectorSize;
    const qint64 perSector = m_sectorSize / 4;

    // The allocation table's sectors: 109 named in the header, the rest in the DIFAT chain.
    // Only those that cover sectors of the file are kept.
    const qint64 needed = (sectorCount + perSector - 1) / perSector;
    const auto keep = [&](quint32 sector) {
        if (qint64(m_fatSectors.size()) < needed)
            m_fatSectors.push_back(sector);
    };
    for (int i = 0; i < 109; ++i)
        keep(Read32(file, 0x4C + 4 * i));
    const auto sectorStart = [&](quint32 sector) { return (qint64(sector) + 1) * m_sectorSize; };
    FollowChain(
        ChainStart(Read32(file, 0x44)), sectorCount, u"DIFAT"_s,
        [&](quint32 sector) { return ChainStart(Read32(file, sectorStart(sector) + m_sectorSize - 4)); },
        [&](quint32 sector) {
            for (qint64 i = 0; i + 1 < perSector; ++i)
                keep(Read32(file, sectorStart(sector) + 4 * i));
            return true;
        });

    m_directory = sectorChain(ChainStart(Read32(file, 0x30)), -1, u"directory"_s);
    if (m_directory.size() < kEntrySize)
        Damaged(u"the directory is empty"_s);
    m_miniCutoff = Read32(file, 0x38);
    m_miniFat = sectorChain(ChainStart(Read32(file, 0x3C)), -1, u"mini allocation table"_s);
    // Version 3 files keep only the low half of a size; the high half may hold anything there.
    m_miniStream = sectorChain(Read32(m_directory, 0x74), Read32(m_directory, 0x78), u"mini stream"_s);
}

quint32 CompoundFile::nextSector(quint32 sector) const
{
    const qint64 perSector = m_sectorSize / 4;
    const size_t piece = sector / perSector;
    if (piece >= m_fatSectors.size() || (qint64(m_fatSectors[piece]) + 1) * m_sectorSize >= m_file.size())
        Damaged(u"the allocation table has no place for sector %1"_s.arg(sector));
    return Read32(m_file, (qint64(m_fatSectors[piece]) + 1) * m_sectorSize + 4 * (sector % perSector));
}

QByteArray CompoundFile::sectorChain(quint32 first, qint64 size, const QString &what) const
{
    return ReadChain(m_file, m_sectorSize, m_sectorSize, first, size, what,
                     [this](quint32 sector) { return nextSector(sector); });
}

QString CompoundFile::entryName(qint64 at) const
{
    const qint64 length = std::min<qint64>(Read16(m_directory, at + 0x40), 64) / 2 - 1;   // without its 0
    QString name(std::max<qint64>(length, 0), Qt::Uninitialized);
    qFromLittleEndian<quint16>(m_directory.constData() + at, name.size(), name.data());
    return name;
}

std::optional<QByteArray> CompoundFile::stream(QStringView name) const
{
    constexpr quint8 kStreamEntry = 2;
    for (qint64 at = 0; at + kEntrySize <= m_directory.size(); at += kEntrySize) {
        if (Read8(m_directory, at + 0x42) != kStreamEntry || entryName(at).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const quint32 first = Read32(m_directory, at + 0x74);
        const qint64 size = Read32(m_directory, at + 0x78);
        const QString what = u"stream "_s + name.toString();
        if (size >= m_miniCutoff)
            return sectorChain(first, size, what);
        // A small stream lies in 64-byte pieces inside the mini stream.
        return ReadChain(m_miniStream, 0, kMiniSectorSize, first, size, what,
                         [this](quint32 sector) { return Read32(m_miniFat, 4 * qint64(sector)); });
    }
    return std::nullopt;
}

// ---- BIFF records -------------------------------------------------------------------------

namespace Biff {
enum : quint16 {
    Bof = 0x0809, Eof = 0x000A, Continue = 0x003C, FilePass = 0x002F, CodePage = 0x0042, DateMode = 0x0022,
    Format = 0x041E, Xf = 0x00E0, Sst = 0x00FC, BoundSheet = 0x0085, Window1 = 0x003D,
    Number = 0x0203, Rk = 0x027E, MulRk = 0x00BD, LabelSst = 0x00FD, Label = 0x0204, RString = 0x00D6,
    BoolErr = 0x0205, Formula = 0x0006, String = 0x0207,
};
constexpr int kColumns = 256;   // A to IV: a cell beyond is outside any sheet of the format
} // namespace Biff

struct Record {
    quint16 type = 0;
    qint64 data = 0;   // where its data starts in the stream
    qint64 length = 0;
    qint64 end() const { return data + length; }
};

Record RecordAt(const QByteArray &stream, qint64 at)
{
    const Record record{Read16(stream, at), at + 4, Read16(stream, at + 2)};
    if (record.end() > stream.size())
        Damaged(u"record %1 at offset %2 runs past the stream's end"_s.arg(Hex(record.type)).arg(at));
    return record;
}

void RequireLength(const Record &record, qint64 length)
{
    if (record.length < length)
        Damaged(u"record %1 at offset %2 has %3 bytes, fewer than %4"_s.arg(Hex(record.type))
                    .arg(record.data - 4).arg(record.length).arg(length));
}

// Reads a record's data, and that of the CONTINUE records after it, as one run of bytes. Only
// a text's characters notice where one record ends: they go on after an option byte that says
// again whether they are one or two bytes wide.
class RecordReader {
public:
    RecordReader(const QByteArray &stream, const Record &record, qint64 from, bool continued) : m_stream(stream)
    {
        m_pieces.push_back({std::min(record.data + from, record.end()), record.end()});
        for (qint64 at = record.end(); continued && Read16(stream, at) == Biff::Continue && at + 4 <= stream.size();) {
            const Record next = RecordAt(stream, at);
            m_pieces.push_back({next.data, next.end()});
            at = next.end();
        }
        m_at = m_pieces.front().first;
    }

    bool atEnd() { return !moveToData(); }
    quint8 byte()
    {
        if (!moveToData())
            Damaged(u"a record ends inside its data at offset %1"_s.arg(m_at));
        return quint8(m_stream[m_at++]);
    }
    quint16 u16()
    {
        const quint16 low = byte();
        return quint16(low | byte() << 8);
    }
    quint32 u32()
    {
        const quint32 low = u16();
        return low | quint32(u16()) << 16;
    }
    void skip(qint64 count)
    {
        for (; count > 0; count -= step(count))
            if (!moveToData())
                Damaged(u"a record ends inside its data at offset %1"_s.arg(m_at));
    }
    // count bytes appended to bytes.
    void appendBytes(qint64 count, QByteArray &bytes)
    {
        for (; count > 0; count -= step(count, &bytes))
            if (!moveToData())
                Damaged(u"a text runs past its record at offset %1"_s.arg(m_at));
    }
    // count characters, each one byte (the low half of UTF-16) or two wide, appended to text.
    void appendChars(qint64 count, bool wide, QString &text)
    {
        for (;;) {
            const qint64 width = wide ? 2 : 1;
            const qint64 take = std::min(count, (m_pieces[m_piece].second - m_at) / width);
            const char *from = m_stream.constData() + m_at;
            if (wide) {
                const qsizetype start = text.size();
                text.resize(start + take);
                qFromLittleEndian<quint16>(from, take, text.data() + start);
            } else {
                text.append(QLatin1StringView(from, take));
            }
            m_at += take * width;
            count -= take;
            if (count == 0)
                return;
            if (m_piece + 1 >= m_pieces.size())
                Damaged(u"a text runs past its record at offset %1"_s.arg(m_at));
            m_at = m_pieces[++m_piece].first;
            wide = byte() & 0x01;
        }
    }

private:
    // Moves on to the next piece when this one is read; false at the end of the last one.
    bool moveToData()
    {
        while (m_at == m_pieces[m_piece].second && m_piece + 1 < m_pieces.size())
            m_at = m_pieces[++m_piece].first;
        return m_at < m_pieces[m_piece].second;
    }
    // Passes up to count bytes of this piece (appending them to bytes when given).
    qint64 step(qint64 count, QByteArray *bytes = nullptr)
    {
        const qint64 taken = std::min(count, m_pieces[m_piece].second - m_at);
        if (bytes)
            bytes->append(m_stream.constData() + m_at, taken);
        m_at += taken;
        return taken;
    }

    const QByteArray &m_stream;
    std::vector<std::pair<qint64, qint64>> m_pieces;   // [start, end) in the stream
    size_t m_piece = 0;
    qint64 m_at = 0;
};

// How the workbook keeps its texts: Excel 97 and later in Unicode, Excel 5.0/95 in a code page.
class TextEncoding {
public:
    bool unicode = true;

    void setCodePage(quint16 codePage)
    {
        m_codePage = codePage;
        m_decoder.reset();
    }
    QString decode(const QByteArray &bytes)
    {
        if (!m_decoder)
            m_decoder.emplace(DecoderOf(m_codePage));
        return m_decoder->decode(bytes);
    }

private:
    // Windows-1251 where the workbook names none or one unknown here.
    static QStringDecoder DecoderOf(quint16 codePage)
    {
        QByteArray name = "windows-1251";
        if ((codePage >= 1250 && codePage <= 1258) || codePage == 874 || (codePage >= 932 && codePage <= 950))
            name = "windows-" + QByteArray::number(codePage);
        else if (codePage == 866)
            name = "IBM866";
        else if (codePage == 20866)
            name = "KOI8-R";
        else if (codePage == 10000 || codePage == 0x8000)
            name = "macintosh";
        else if (codePage == 367 || codePage == 0x8001)
            name = "windows-1252";
        QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
        return decoder.isValid() ? std::move(decoder) : QStringDecoder("windows-1251", QStringDecoder::Flag::Stateless);
    }

    quint16 m_codePage = 1251;
    std::optional<QStringDecoder> m_decoder;
};

// One text of the workbook: its length in lengthBytes bytes, then, from Excel 97 on, an option
// byte, the characters and the rich-text runs and phonetic block that may follow (skipped);
// in Excel 5.0/95, bytes in the workbook's code page. Appended to text.
void ReadText(RecordReader &in, int lengthBytes, TextEncoding &encoding, QString &text)
{
    const quint16 length = lengthBytes == 2 ? in.u16() : in.byte();
    if (!encoding.unicode) {
        QByteArray bytes;
        in.appendBytes(length, bytes);
        text += encoding.decode(bytes);
        return;
    }
    const quint8 options = in.byte();
    const quint16 runs = options & 0x08 ? in.u16() : 0;
    const quint32 phonetic = options & 0x04 ? in.u32() : 0;
    in.appendChars(length, options & 0x01, text);
    in.skip(4 * qint64(runs));
    in.skip(phonetic);
}

QString ReadText(RecordReader &in, int lengthBytes, TextEncoding &encoding)
{
    QString text;
    ReadText(in, lengthBytes, encoding, text);
    return text;
}

// Texts kept end to end in one string, so that many short texts cost little more than their
// characters.
class TextPool {
public:
    quint32 size() const { return quint32(m_spans.size()); }
    bool isEmpty(quint32 index) const { return m_spans[index].second == 0; }
    QString text(quint32 index) const { return m_chars.mid(m_spans[index].first, m_spans[index].second); }

    // Adds the text that read(chars) appends to chars; its number.
    template <typename Read>
    quint32 add(Read read)
    {
        const qsizetype start = m_chars.size();
        read(m_chars);
        m_spans.push_back({quint32(start), quint32(m_chars.size() - start)});
        return size() - 1;
    }

private:
    QString m_chars;
    std::vector<std::pair<quint32, quint32>> m_spans;   // start, length
};

// ---- The workbook's global records ------------------------------------------------------

struct SheetTab {
    quint32 offset = 0;   // where the sheet's records start in the stream
    bool worksheet = false;
};

struct Workbook {
    TextEncoding encoding;
    bool locked = false;   // encrypted with a password
    bool date1904 = false;
    std::vector<SheetTab> sheets;
    int selected = -1;                       // the tab selected when the workbook was saved
    std::vector<quint16> xfFormats;          // the number format of each cell format
    std::map<quint16, bool> formatIsDate;    // the number formats the workbook defines
    TextPool sharedStrings;

    bool isDateFormat(quint16 xf) const
    {
        if (xf >= xfFormats.size())
            return false;
        const quint16 format = xfFormats[xf];
        if (const auto defined = formatIsDate.find(format); defined != formatIsDate.end())
            return defined->second;
        return (format >= 14 && format <= 22) || (format >= 45 && format <= 47);   // the built-in dates
    }

    // The sheet selected when the workbook was saved, or the first worksheet when that is none.
    quint32 selectedWorksheet() const
    {
        if (selected >= 0 && selected < int(sheets.size()) && sheets[size_t(selected)].worksheet)
            return sheets[size_t(selected)].offset;
        for (const SheetTab &sheet : sheets)
            if (sheet.worksheet)
                return sheet.offset;
        Damaged(u"none of the workbook's %1 sheets is a worksheet"_s.arg(sheets.size()));
    }
};

// The shared strings; their stated count is taken only as an upper bound.
void ReadSharedStrings(const QByteArray &stream, const Record &record, Workbook &book)
{
    RecordReader in(stream, record, 0, true);
    in.u32();   // how often they are used
    const quint32 count = in.u32();
    for (quint32 i = 0; i < count && !in.atEnd(); ++i)
        book.sharedStrings.add([&](QString &chars) { ReadText(in, 2, book.encoding, chars); });
}

Workbook ReadGlobals(const QByteArray &stream)
{
    Workbook book;
    const Record bof = RecordAt(stream, 0);
    if (bof.type != Biff::Bof)
        Damaged(u"the workbook stream starts with record %1, not BOF"_s.arg(Hex(bof.type)));
    RequireLength(bof, 4);
    const quint16 version = Read16(stream, bof.data);
    if (version != 0x0600 && version != 0x0500)
        Damaged(u"BIFF version %1, neither 8 (0x0600) nor 5 (0x0500)"_s.arg(Hex(version)));
    book.encoding.unicode = version == 0x0600;
    const int nameLengthBytes = book.encoding.unicode ? 2 : 1;
    for (qint64 at = bof.end(); at + 4 <= stream.size();) {
        const Record record = RecordAt(stream, at);
        at = record.end();
        switch (record.type) {
        case Biff::FilePass:   // what follows is encrypted
            book.locked = true;
            return book;
        case Biff::Eof:
            return book;
        case Biff::CodePage:
            RequireLength(record, 2);
            book.encoding.setCodePage(Read16(stream, record.data));
            break;
        case Biff::DateMode:
            RequireLength(record, 2);
            book.date1904 = Read16(stream, record.data) == 1;
            break;
        case Biff::Format: {
            RequireLength(record, 2);
            RecordReader in(stream, record, 2, false);
            const QByteArray code = ReadText(in, nameLengthBytes, book.encoding).toUtf8();
            book.formatIsDate[Read16(stream, record.data)] = IsDateFormatCode({code.constData(), size_t(code.size())});
            break;
        }
        case Biff::Xf:
            RequireLength(record, 4);
            book.xfFormats.push_back(Read16(stream, record.data + 2));
            break;
        case Biff::Sst:
            ReadSharedStrings(stream, record, book);
            break;
        case Biff::BoundSheet:
            RequireLength(record, 6);
            book.sheets.push_back({Read32(stream, record.data), Read8(stream, record.data + 5) == 0});
            break;
        case Biff::Window1:
            RequireLength(record, 12);
            if (book.selected < 0)
                book.selected = Read16(stream, record.data + 10);
            break;
        default:
            break;
        }
    }
    return book;
}

// ---- The sheet's cells --------------------------------------------------------------------

// A cell as its record states it; it becomes text once the used area is known.
struct RawCell {
    enum Kind : quint8 { Number, Boolean, SharedString, OwnText };
    quint32 row = 0;
    quint16 column = 0;
    quint16 xf = 0;
    Kind kind = Number;
    quint32 text = 0;   // the index of a shared string or own text; a boolean's 0 or 1
    double number = 0;
};

double RkValue(quint32 rk)
{
    double value = 0;
    if (rk & 0x02) {
        value = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 0x01 ? value / 100 : value;
}

// The cell records of one sheet, collected as they come; blanks and errors are no cells.
class SheetCells {
public:
    SheetCells(const QByteArray &stream, Workbook &book) : m_stream(stream), m_book(book) {}

    std::vector<RawCell> cells;
    TextPool texts;   // of LABEL, RSTRING and STRING records

    void read(const Record &record)
    {
        const QByteArray &s = m_stream;
        const qint64 d = record.data;
        const auto cell = [&](quint16 column, quint16 xf) { return RawCell{Read16(s, d), column, xf}; };
        switch (record.type) {
        case Biff::Number:
            RequireLength(record, 14);
            add(cell(Read16(s, d + 2), Read16(s, d + 4)), RawCell::Number, ReadDouble(s, d + 6));
            break;
        case Biff::Rk:
            RequireLength(record, 10);
            add(cell(Read16(s, d + 2), Read16(s, d + 4)), RawCell::Number, RkValue(Read32(s, d + 6)));
            break;
        case Biff::MulRk:   // the first column, then a format and a number for each column on
            RequireLength(record, 6);
            for (qint64 i = 0; 6 + 6 * (i + 1) <= record.length; ++i)
                if (const qint64 column = Read16(s, d + 2) + i; column < Biff::kColumns)
                    add(cell(quint16(column), Read16(s, d + 4 + 6 * i)), RawCell::Number,
                        RkValue(Read32(s, d + 6 + 6 * i)));
            break;
        case Biff::LabelSst: {
            RequireLength(record, 10);
            const quint32 index = Read32(s, d + 6);
            if (index >= m_book.sharedStrings.size())
                Damaged(u"a cell at row %1, column %2 refers to shared string %3 of %4"_s.arg(Read16(s, d) + 1)
                            .arg(Read16(s, d + 2) + 1).arg(index).arg(m_book.sharedStrings.size()));
            add(cell(Read16(s, d + 2), Read16(s, d + 4)), RawCell::SharedString, 0, index);
            break;
        }
        case Biff::Label:
        case Biff::RString: {
            RequireLength(record, 6);
            RecordReader in(s, record, 6, true);   // Excel 95 writers continue a long one
            add(cell(Read16(s, d + 2), Read16(s, d + 4)), RawCell::OwnText, 0, ownText(in));
            break;
        }
        case Biff::BoolErr:   // a boolean, or an error, which shows nothing
            RequireLength(record, 8);
            if (Read8(s, d + 7) == 0)
                add(cell(Read16(s, d + 2), Read16(s, d + 4)), RawCell::Boolean, 0, Read8(s, d + 6) != 0);
            break;
        case Biff::Formula: {
            // The last computed value: a number, or a kind in its first byte marked by 0xFFFF at its end.
            RequireLength(record, 16);
            m_formulaText.reset();
            const RawCell formula = cell(Read16(s, d + 2), Read16(s, d + 4));
            if (Read16(s, d + 12) != 0xFFFF)
                add(formula, RawCell::Number, ReadDouble(s, d + 6));
            else if (Read8(s, d + 6) == 0)
                m_formulaText = formula;   // the text follows in a STRING record
            else if (Read8(s, d + 6) == 1)
                add(formula, RawCell::Boolean, 0, Read8(s, d + 8) != 0);
            break;
        }
        case Biff::String:
            if (m_formulaText) {
                RecordReader in(s, record, 0, true);
                add(*m_formulaText, RawCell::OwnText, 0, ownText(in));
                m_formulaText.reset();
            }
            break;
        default:
            break;
        }
    }

private:
    void add(RawCell cell, RawCell::Kind kind, double number, quint32 text = 0)
    {
        if (cell.column >= Biff::kColumns)
            return;
        cell.kind = kind;
        cell.number = number;
        cell.text = text;
        cells.push_back(cell);
    }
    quint32 ownText(RecordReader &in)
    {
        return texts.add([&](QString &chars) { ReadText(in, 2, m_book.encoding, chars); });
    }

    const QByteArray &m_stream;
    Workbook &m_book;
    std::optional<RawCell> m_formulaText;
};

// The cells of the worksheet whose records start at offset. Embedded charts have substreams of
// their own inside the sheet, with cell records of their own, and are passed over.
SheetCells ReadSheetCells(const QByteArray &stream, Workbook &book, quint32 offset, const QString &path)
{
    SheetCells sheet(stream, book);
    const Record bof = RecordAt(stream, offset);
    if (bof.type != Biff::Bof)
        Damaged(u"the sheet at offset %1 starts with record %2, not BOF"_s.arg(offset).arg(Hex(bof.type)));
    int depth = 1;
    for (qint64 at = bof.end(); depth > 0 && at + 4 <= stream.size();) {
        const Record record = RecordAt(stream, at);
        at = record.end();
        if (record.type == Biff::Bof)
            ++depth;
        else if (record.type == Biff::Eof)
            --depth;
        else if (depth == 1)
            sheet.read(record);
        if (qint64(sheet.cells.size()) > SheetLimits::Cells)
            throw OversizedSheet(path, u"на листе больше %1 ячеек"_s.arg(SheetLimits::Cells),
                                 u"more than %1 cell records"_s.arg(SheetLimits::Cells));
    }
    return sheet;
}

// The table of the cells, as wide and as long as the cells that show something reach.
class TableMaker {
public:
    TableMaker(SheetCells &sheet, const Workbook &book) : m_sheet(sheet), m_book(book) {}

    SheetTable make(const QString &path)
    {
        std::vector<RawCell> &cells = m_sheet.cells;
        std::stable_sort(cells.begin(), cells.end(), [](const RawCell &a, const RawCell &b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        // Of two records for one cell, the later stands.
        size_t kept = 0;
        for (size_t i = 0; i < cells.size(); ++i)
            if (i + 1 == cells.size() || cells[i + 1].row != cells[i].row || cells[i + 1].column != cells[i].column)
                cells[kept++] = cells[i];
        cells.resize(kept);

        qint64 rows = 0;
        qint64 columns = 0;
        for (const RawCell &cell : cells)
            if (!isEmpty(cell)) {
                rows = std::max<qint64>(rows, cell.row + 1);
                columns = std::max<qint64>(columns, cell.column + 1);
            }
        CheckSheetArea(path, rows, columns);

        SheetTable table;
        table.rows.reserve(size_t(rows));
        auto cell = cells.cbegin();
        for (qint64 r = 0; r < rows; ++r) {
            std::vector<QString> row;
            for (; cell != cells.cend() && cell->row == r; ++cell) {
                row.resize(size_t(cell->column) + 1);
                row.back() = text(*cell);
            }
            table.appendRow(std::move(row));
        }
        table.dropEmptyRowsAtEnd();
        return table;
    }

private:
    bool isEmpty(const RawCell &cell) const
    {
        switch (cell.kind) {
        case RawCell::Number:
            return !std::isfinite(cell.number);
        case RawCell::Boolean:
            return false;
        case RawCell::SharedString:
            return m_book.sharedStrings.isEmpty(cell.text);
        case RawCell::OwnText:
            return m_sheet.texts.isEmpty(cell.text);
        }
        return true;
    }

    QString text(const RawCell &cell)
    {
        switch (cell.kind) {
        case RawCell::Number:
            if (!m_book.isDateFormat(cell.xf))
                return SheetNumberText(cell.number);
            // A time of day alone has no date, whichever day the workbook counts from.
            return SheetDateFromSerial(cell.number, m_book.date1904 && cell.number >= 1 ? QDate(1904, 1, 1)
                                                                                       : QDate(1899, 12, 30));
        case RawCell::Boolean:
            return cell.text ? u"ИСТИНА"_s : u"ЛОЖЬ"_s;
        case RawCell::SharedString: {
            // Made once and shared by every cell that shows it.
            auto made = m_shared.find(cell.text);
            if (made == m_shared.end())
                made = m_shared.emplace(cell.text, m_book.sharedStrings.text(cell.text)).first;
            return made->second;
        }
        case RawCell::OwnText:
            return m_sheet.texts.text(cell.text);
        }
        return {};
    }

    SheetCells &m_sheet;
    const Workbook &m_book;
    std::unordered_map<quint32, QString> m_shared;
};

SheetReadError TooLarge(const QString &path, qint64 bytes)
{
    return OversizedSheet(path, u"%1 МБ, больше %2 МБ"_s.arg(bytes >> 20).arg(SheetLimits::FileBytes >> 20),
                          u"%1 bytes"_s.arg(bytes));
}

SheetReadError LockedSheet(const QString &path, const QString &detail)
{
    return SheetReadError(u"Файл "_s + SheetFileName(path) + u" не удалось прочитать: книга защищена паролем"_s, detail);
}

SheetTable ReadXls(const QByteArray &bytes, const QString &path)
{
    if (bytes.size() > SheetLimits::FileBytes)
        throw TooLarge(path, bytes.size());
    const CompoundFile file(bytes);
    if (file.stream(u"EncryptedPackage"))   // an Excel 2007+ workbook saved with a password
        throw LockedSheet(path, u"EncryptedPackage stream"_s);
    std::optional<QByteArray> stream = file.stream(u"Workbook");
    if (!stream)
        stream = file.stream(u"Book");   // Excel 5.0/95
    if (!stream)
        Damaged(u"no Workbook stream: a compound file of another kind"_s);
    Workbook book = ReadGlobals(*stream);
    if (book.locked)
        throw LockedSheet(path, u"FILEPASS record"_s);
    SheetCells sheet = ReadSheetCells(*stream, book, book.selectedWorksheet(), path);
    return TableMaker(sheet, book).make(path);
}

} // namespace

SheetTable ReadXlsBytes(const QByteArray &bytes, const QString &path)
{
    // Whatever goes wrong inside leaves as a SheetReadError.
    try {
        return ReadXls(bytes, path);
    } catch (const SheetReadError &) {
        throw;
    } catch (const XlsDamage &damage) {
        throw DamagedSheet(path, damage.detail);
    } catch (const std::bad_alloc &) {
        throw OversizedSheet(path, u"для чтения не хватило памяти"_s, u"std::bad_alloc"_s);
    } catch (const std::exception &e) {
        throw DamagedSheet(path, QString::fromUtf8(e.what()));
    }
}

SheetTable ReadXlsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetReadError(u"Невозможно открыть файл "_s + SheetFileName(path), file.errorString());
    if (file.size() > SheetLimits::FileBytes)
        throw TooLarge(path, file.size());
    QByteArray bytes;
    try {
        bytes = file.readAll();
    } catch (const std::bad_alloc &) {
        throw OversizedSheet(path, u"для чтения не хватило памяти"_s, u"std::bad_alloc"_s);
    }
    return ReadXlsBytes(bytes, path);
}
