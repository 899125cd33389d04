#include "TestSupport.h"

#include "exchange/SheetReader.h"
#include "exchange/XlsReader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

using Rows = std::vector<std::vector<QString>>;

QString Fixture(const QString &name)
{
    return QStringLiteral(VITRELLA_FIXTURES "/") + name;
}

qint64 StatusKb(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// How far the process's peak memory rose above what it held when the watch began. Where
// the peak cannot be reset, above the peak it had reached before.
class MemoryWatch {
public:
    MemoryWatch()
    {
        QFile reset(u"/proc/self/clear_refs"_s);
        const bool peakReset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        reset.close();
        m_beforeKb = StatusKb(peakReset ? "VmRSS:" : "VmHWM:");
    }
    qint64 grownMb() const { return (StatusKb("VmHWM:") - m_beforeKb) / 1024; }

private:
    qint64 m_beforeKb = 0;
};

// A refusal says one Russian sentence about the file it names, and what was found behind it.
void ExpectRefusal(const SheetReadError &error, const QString &path, const QString &sentence, const QString &finding)
{
    const QString message = error.message();
    const QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(message.startsWith(u"Файл «"_s + name + u"»"_s)) << message.toStdString();
    EXPECT_TRUE(message.contains(sentence)) << message.toStdString();
    EXPECT_FALSE(QString(message).remove(name).contains(QRegularExpression(u"[A-Za-z]"_s))) << message.toStdString();
    EXPECT_TRUE(error.detail().contains(finding)) << error.detail().toStdString();
}

const QString kDamaged = u"не удалось прочитать: он повреждён"_s;
const QString kOversized = u"слишком велик для чтения"_s;

// The sheet of hostile-xls-last-column.xls: 300 rows with "A" in A and the row's number in IV.
Rows LastColumnRows()
{
    Rows rows;
    for (int r = 0; r < 300; ++r) {
        std::vector<QString> row(256);
        row.front() = u"A"_s;
        row.back() = QString::number(r);
        rows.push_back(row);
    }
    return rows;
}

// The selected sheet of hostile-xls-every-record.xls, a workbook counting days from 1904.
const Rows kEveryRecordRows{
    {u"Код"_s, u"Болт-М6 XY"_s, u"abcdefЖжж"_s, u"Конец"_s},        // shared strings over CONTINUE records
    {u"Гайка"_s, u"Шайба"_s, u"ИСТИНА"_s, u"ЛОЖЬ"_s},                // LABEL, RSTRING, BOOLERR; an error shows nothing
    {u"19.06.2024"_s, u"18:00:00"_s, u"19.06.2024 12:00:00"_s, u"44000"_s},   // built-in and own formats
    {u"123"_s, u"12.34"_s, u"0.5"_s, u"-7"_s},                       // RK and MULRK
    {u"42"_s, u"Сумма итого"_s, u"ЛОЖЬ"_s},                          // formula results
    {},
    {u"7"_s},                                                        // after an embedded chart's cells
};

TEST(XlsReaderTest, HostileFilesReadOrAreRefusedWithinMemory)
{
    enum Outcome { Reads, Damaged, Oversized };
    const struct {
        const char *file;
        Outcome outcome;
        Rows rows;               // what it reads
        const char *finding = "";   // or what the refusal's detail names
    } cases[] = {
        {"hostile-xls-minichain-loop.xls", Damaged, {}, "stream Workbook: the sector chain loops"},
        {"hostile-xls-ministream-loop.xls", Damaged, {}, "mini stream: the sector chain loops"},
        {"hostile-xls-ministream-size.xls", Damaged, {}, "stream Workbook claims 4294967280 bytes"},
        {"hostile-xls-difat-loop.xls", Damaged, {}, "DIFAT: the sector chain loops"},
        {"hostile-xls-fat-loop.xls", Damaged, {}, "stream Workbook: the sector chain loops"},
        {"hostile-xls-directory-loop.xls", Damaged, {}, "directory: the sector chain loops"},
        {"hostile-xls-sector-beyond.xls", Damaged, {}, "sector 5000 is beyond"},
        {"hostile-xls-size-beyond.xls", Damaged, {}, "claims 2147483392 bytes"},
        {"hostile-xls-sst-index.xls", Damaged, {}, "shared string 70000 of 1"},
        {"hostile-xls-corners.xls", Oversized, {}, "rows=65536 columns=256"},
        {"hostile-xls-dimension-claim.xls", Reads, {{u"Код"_s, u"Болт М6"_s}, {QString(), u"12.5"_s}}},
        {"hostile-xls-last-column.xls", Reads, LastColumnRows()},
        {"hostile-xls-sst-count.xls", Reads, {{u"Код"_s}, {u"Болт"_s}, {u"Гайка"_s}}},
        {"hostile-xls-every-record.xls", Reads, kEveryRecordRows},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = Fixture(u"hostile/"_s + QString::fromLatin1(c.file));
        ASSERT_TRUE(QFile::exists(path));
        const MemoryWatch memory;
        try {
            const SheetTable table = ReadXlsFile(path);
            EXPECT_EQ(c.outcome, Reads) << "read " << table.rowCount() << " rows";
            EXPECT_EQ(table.rows, c.rows);
            size_t widest = 0;
            for (const auto &row : c.rows)
                widest = std::max(widest, row.size());
            EXPECT_EQ(table.columnCount, int(widest));
        } catch (const SheetReadError &e) {
            EXPECT_NE(c.outcome, Reads) << e.message().toStdString() << " | " << e.detail().toStdString();
            ExpectRefusal(e, path, c.outcome == Oversized ? kOversized : kDamaged, QString::fromLatin1(c.finding));
            EXPECT_LT(memory.grownMb(), 16) << "a refusal cost memory";
        } catch (...) {
            ADD_FAILURE() << "an exception other than SheetReadError left the reader";
        }
        EXPECT_LT(memory.grownMb(), 200);
    }
}

TEST(XlsReaderTest, TheSelectedWorksheetIsReadElseTheFirstWorksheet)
{
    // hostile-xls-every-record.xls has a chart sheet, "Лист1" and the selected "Прайс".
    const QByteArray workbook = ReadBytes(Fixture(u"hostile/hostile-xls-every-record.xls"_s));
    const qsizetype window = workbook.indexOf(QByteArray("\x3D\x00\x12\x00", 4));   // WINDOW1
    ASSERT_GT(window, 0);
    const struct {
        quint8 selectedTab;
        Rows rows;
    } cases[] = {
        {2, kEveryRecordRows},
        {1, {{u"Код"_s, u"1"_s}}},
        {0, {{u"Код"_s, u"1"_s}}},   // a chart sheet has no cells to import
        {9, {{u"Код"_s, u"1"_s}}},   // no such tab
    };
    for (const auto &c : cases) {
        QByteArray bytes = workbook;
        bytes[window + 4 + 10] = char(c.selectedTab);
        EXPECT_EQ(ReadXlsBytes(bytes, u"selected.xls"_s).rows, c.rows) << int(c.selectedTab);
    }
}

TEST(XlsReaderTest, FilesOfOtherProgramsReadAsLibreOfficeReadsThem)
{
    // The same price list saved by LibreOffice and by Gnumeric as Excel 97, and by Gnumeric as
    // Excel 95 (texts cut to 255 characters, as Excel 95 keeps them, and in Windows-1251); beside
    // each, what LibreOffice reads from it as csv.
    const struct {
        const char *name;
        int longText;   // the characters of the long description
    } cases[] = {{"xls-libreoffice", 4568}, {"xls-gnumeric", 4568}, {"xls-gnumeric95", 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const SheetTable table = ReadXlsFile(Fixture(name + u".xls"_s));
        SheetTable seen = ReadCsv(ReadBytes(Fixture(name + u".csv"_s)));
        // LibreOffice shows a formula's truth value as 1 or 0.
        for (auto &row : seen.rows)
            if (row.size() == 8 && (row[7] == u"1"_s || row[7] == u"0"_s))
                row[7] = row[7] == u"1"_s ? u"ИСТИНА"_s : u"ЛОЖЬ"_s;
        EXPECT_EQ(table.rows, seen.rows);
        // Column I is formatted on every row and empty: no part of the table.
        EXPECT_EQ(table.columnCount, 8);
        EXPECT_EQ(table.cell(1, 3), u"01.12.2026"_s);
        EXPECT_EQ(table.cell(1, 6), u"А-1 Болт М6 оцинкованный"_s);
        EXPECT_EQ(table.cell(2, 7), u"ЛОЖЬ"_s);
        EXPECT_EQ(table.cell(2, 5).size(), c.longText);
        EXPECT_TRUE(table.cell(2, 5).startsWith(u"Длинное описание: болт"_s));
    }
}

TEST(XlsReaderTest, DamagedBytesAreReadOrRefusedAndNothingElse)
{
    // Files cut short and files with a few bytes changed anywhere, from a fixed seed.
    std::mt19937 random(20240601);
    const MemoryWatch memory;
    int refused = 0;
    int read = 0;
    for (const QString &name : {u"xls-libreoffice.xls"_s, u"hostile/hostile-xls-every-record.xls"_s}) {
        const QByteArray original = ReadBytes(Fixture(name));
        std::vector<QByteArray> variants;
        for (qsizetype length = 0; length < original.size(); length += 61)
            variants.push_back(original.left(length));
        for (int i = 0; i < 1500; ++i) {
            QByteArray bytes = original;
            for (int changes = 1 + int(random() % 4); changes > 0; --changes)
                bytes[qsizetype(random() % quint32(bytes.size()))] = char(random() % 256);
            variants.push_back(bytes);
        }
        for (const QByteArray &bytes : variants) {
            try {
                ReadXlsBytes(bytes, u"changed.xls"_s);
                ++read;
            } catch (const SheetReadError &e) {
                EXPECT_TRUE(e.message().startsWith(u"Файл «changed.xls»"_s)) << e.message().toStdString();
                ++refused;
            } catch (...) {
                ADD_FAILURE() << "an exception other than SheetReadError left the reader";
            }
        }
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(read, 100);
    EXPECT_LT(memory.grownMb(), 200);
}

TEST(XlsReaderTest, AFileBeyondTheLimitIsRefusedUnread)
{
    TestDir dir;
    const QString path = dir.file(u"огромный.xls"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    ASSERT_TRUE(file.resize(SheetLimits::FileBytes + 1));   // sparse: no disk, no time
    file.close();
    const MemoryWatch memory;
    try {
        ReadXlsFile(path);
        ADD_FAILURE() << "read";
    } catch (const SheetReadError &e) {
        ExpectRefusal(e, path, kOversized + u": 256 МБ, больше 256 МБ"_s, u"268435457 bytes"_s);
    }
    EXPECT_LT(memory.grownMb(), 16);
}

} // namespace
