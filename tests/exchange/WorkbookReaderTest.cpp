#include "TestSupport.h"

#include "exchange/SheetReader.h"
#include "exchange/WorkbookReader.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Rows = std::vector<std::vector<QString>>;

QString Fixture(const QString &name)
{
    return QStringLiteral(VITRELLA_FIXTURES "/") + name;
}

// The process's peak resident memory in KB since the last reset.
qint64 PeakMemoryKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    return 0;
}

// Lets the peak start again from what the process holds now.
void ResetPeakMemory()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

SheetFormat FormatOf(const QString &name)
{
    return name.endsWith(u".ods"_s) ? SheetFormat::Ods : SheetFormat::Xlsx;
}

const Rows kOrdinaryRows{{u"Код"_s, u"Цена"_s}, {u"A-1"_s, u"12.5"_s}};

// Every hostile file is read right or refused with a Russian sentence naming it and the
// finding behind it, at little cost. The three files that took liborcus down (a style of
// an unknown family with row or column properties, "&#q;" in a cell) are made safe by
// our part before liborcus, so they are read here in the test's own process.
TEST(WorkbookReaderTest, HostileFilesAreReadRightOrRefusedCheaply)
{
    const struct {
        const char *file;
        Rows rows;                  // what reads; empty when refused
        const char *message = "";   // a part of the refusal's message
        const char *detail = "";    // a part of its detail
        bool refusedBeforeLiborcus = false;
    } cases[] = {
        {"hostile-bomb-stated.xlsx", {}, "слишком велик", "xl/worksheets/sheet1.xml: 1992294400 bytes", true},
        {"hostile-bomb-understated.xlsx", {}, "повреждён", "malformed_xml_error"},
        {"hostile-bomb-package.xlsx", {}, "слишком велик", "629147718 bytes", true},
        {"hostile-wide-xfd.xlsx", {}, "лист в 2000 строк и 16384 колонок", "columns=16384"},
        {"hostile-zip-truncated.xlsx", {}, "повреждён", "central directory", true},
        {"hostile-zip-lying-size.ods", {}, "повреждён", "more than deflate can give", true},
        {"hostile-charref-text.xlsx", {}, "повреждён", "stoi"},
        {"hostile-charref-cell.ods", {}, "повреждён", "&#q", true},
        {"hostile-style-row.ods", kOrdinaryRows},
        {"hostile-style-column.ods", kOrdinaryRows},
        {"hostile-names-gnumeric.ods", kOrdinaryRows},
        {"hostile-selection-ranges.xlsx", {{u"Код"_s, u"Цена"_s}, {u"7"_s, u"12.5"_s}}},
        {"hostile-paragraphs-cell.ods", {{u"Код"_s, u"Болт М6\nоцинкованный"_s}, {u"A-1"_s, u"12.5"_s}}},
        {"hostile-values-kinds.ods",
         {{u"12.5"_s, u"0.15"_s, u"ИСТИНА"_s, u"12:30:00"_s, u"A-1-М"_s}}},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.file);
        const QString path = Fixture(u"hostile/"_s + name);
        SCOPED_TRACE(c.file);
        ASSERT_LE(QFile(path).size(), 30 * 1024);
        ResetPeakMemory();
        const qint64 before = PeakMemoryKb();
        try {
            const SheetTable table = ReadWorkbookFile(path, FormatOf(name));
            EXPECT_EQ(table.rows, c.rows);
        } catch (const SheetReadError &e) {
            EXPECT_TRUE(c.rows.empty()) << e.message().toStdString() << " | " << e.detail().toStdString();
            EXPECT_TRUE(e.message().startsWith(u"Файл «"_s + name + u"»"_s)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.message().toStdString();
            EXPECT_TRUE(e.detail().contains(QString::fromUtf8(c.detail))) << e.detail().toStdString();
        }
        EXPECT_LT(PeakMemoryKb() - before, 64 * 1024) << "KB more at the peak";
        // The refusals of the package and of its XML come from our part alone, without
        // liborcus's readers, where a fuzzer can reach them.
        if (c.refusedBeforeLiborcus) {
            EXPECT_THROW(PrepareWorkbook(ReadBytes(path), FormatOf(name), path), SheetReadError);
        }
    }
}

// A package whose last central directory is sound may hide another that a zip reader
// could take: every directory in the file is held to the limits.
TEST(WorkbookReaderTest, EveryCentralDirectoryInTheFileIsChecked)
{
    const QByteArray bomb = ReadBytes(Fixture(u"hostile/hostile-bomb-stated.xlsx"_s));
    const QByteArray good = ReadBytes(Fixture(u"pricelist-odd-libreoffice.xlsx"_s));
    ASSERT_TRUE(PrepareWorkbook(good, SheetFormat::Xlsx, u"good.xlsx"_s).package == good);
    // The bomb's directory and end record put before the good file's own end record,
    // the offset of the directory set to where it now lies.
    const auto le32 = [](const QByteArray &bytes, qsizetype at) {
        return qsizetype(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8 | quint8(bytes[at + 2]) << 16 |
                         quint32(quint8(bytes[at + 3])) << 24);
    };
    const qsizetype insertAt = good.size() - 22;
    QByteArray hidden = bomb.mid(le32(bomb, bomb.size() - 22 + 16));
    const qsizetype offsetField = hidden.size() - 22 + 16;
    for (int i = 0; i < 4; ++i)
        hidden[offsetField + i] = char(insertAt >> (8 * i));
    QByteArray mixed = good;
    mixed.insert(insertAt, hidden);
    EXPECT_THROW(PrepareWorkbook(mixed, SheetFormat::Xlsx, u"mixed.xlsx"_s), SheetReadError);
}

// What LibreOffice and Gnumeric write in each format, read as they read it: Cyrillic, a price in
// roubles, formulas (a number, a text), dates, a cell of two lines (two paragraphs in
// LibreOffice's ods, a line break in Gnumeric's), an empty coloured last column, and
// Gnumeric's named expressions (Print_Area = #REF!).
TEST(WorkbookReaderTest, PriceListsOfLibreOfficeAndGnumericReadAsTheyShowThem)
{
    const Rows expected{
        {u"Код"_s, u"Наименование"_s, u"Цена"_s, u"Сумма"_s, u"Поступление"_s, u"Артикул"_s},
        {u"А-1"_s, u"Болт М6\nоцинкованный"_s, u"12.5"_s, u"50"_s, u"01.12.2026"_s, u"А-1-М"_s},
        {u"Б-22"_s, u"Гайка «особая»"_s, u"1234.5"_s, u"4938"_s, u"15.01.2027"_s, u"Б-22-М"_s},
    };
    for (const char *program : {"libreoffice", "gnumeric"})
        for (const char *extension : {"xlsx", "ods", "xls"}) {
            const QString name = u"pricelist-odd-%1.%2"_s.arg(QLatin1String(program), QLatin1String(extension));
            SCOPED_TRACE(name.toStdString());
            // LibreOffice's .xls keeps 0 as the last value of a formula giving text (Gnumeric
            // reads the same without recalculating): that is what the file holds.
            Rows holds = expected;
            if (name == u"pricelist-odd-libreoffice.xls"_s)
                holds[1][5] = holds[2][5] = u"0"_s;
            try {
                const SheetTable table = ReadSheetFile(Fixture(name));
                EXPECT_EQ(table.rows, holds);
                EXPECT_EQ(table.columnCount, 6);
            } catch (const SheetReadError &e) {
                ADD_FAILURE() << e.message().toStdString() << " | " << e.detail().toStdString();
            }
        }
}

TEST(WorkbookReaderTest, AFileThatCannotBeOpenedIsNamed)
{
    try {
        ReadWorkbookFile(u"/nonexistent/Прайс.xlsx"_s, SheetFormat::Xlsx);
        ADD_FAILURE() << "read";
    } catch (const SheetReadError &e) {
        EXPECT_TRUE(e.message().contains(u"«Прайс.xlsx»"_s)) << e.message().toStdString();
        EXPECT_FALSE(e.detail().isEmpty());
    }
}

} // namespace
