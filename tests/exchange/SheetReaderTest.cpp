/*
 * Tests the spreadsheet import: telling a format from its first bytes, decoding CSV, showing
 * numbers and date serials as text, and reading whole xlsx, ods and xls files. The xlsx files are
 * either fixtures or written on the spot with libxlsxwriter. Each test passes bytes or a path to a
 * reader function and compares the SheetTable's rows and columnCount with literal expectations.
 * Refusals must come out as a thrown AppError. Fixtures sit under the folder given by
 * VITRELLA_FIXTURES, and generated files go into a TestDir that the test itself creates.
 */
#include "TestSupport.h"

#include "core/AppError.h"
#include "core/TextFile.h"
#include "exchange/SheetReader.h"
#include "exchange/WorkbookReader.h"

#include <QFile>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using Rows = std::vector<std::vector<QString>>;

// Only joins the fixture folder and the name; a missing fixture shows up later as the reader's own
// error.
QString Fixture(const QString &name)
{
    return QStringLiteral(VITRELLA_FIXTURES "/") + name;
}

// The format comes from the bytes alone, with no file name. The two cases with the same leading
// bytes differ only in the member name that follows, and both unreadable binary and empty input
// give Unknown.
TEST(SheetReaderTest, FormatIsToldByContent)
{
    const struct {
        QByteArray head;
        SheetFormat format;
    } cases[] = {
        {QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13), SheetFormat::Xls},
        {QByteArray("PK\x03\x04....[Content_Types].xml"), SheetFormat::Xlsx},
        {QByteArray("PK\x03\x04....mimetypeapplication/vnd.oasis.opendocument.spreadsheet"), SheetFormat::Ods},
        {QByteArray("Код;Наименование\r\n"), SheetFormat::Csv},
        {QByteArray("\x00\x01\x02", 3), SheetFormat::Unknown},
        {QByteArray(), SheetFormat::Unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DetectSheetFormat(c.head), c.format) << c.head.toStdString();
}

// The expectations show three rules: a doubled quote inside quotes becomes one quote, a quoted
// separator stays inside its field, and a blank line between rows is kept as an empty row while
// blank lines at the end are dropped.
TEST(SheetReaderTest, CsvEncodingsSeparatorsAndQuotes)
{
    const struct {
        const char *what;
        QByteArray bytes;
        Rows rows;
    } cases[] = {
        {"UTF-8 with BOM, semicolons, a quoted separator and quote",
         QByteArray("\xEF\xBB\xBF") + u"A-1;Болт \"М6\";\"12,5\"\r\nA-2;\"Гайка; \"\"особая\"\"\";3\r\n"_s.toUtf8(),
         Rows{{u"A-1"_s, u"Болт \"М6\""_s, u"12,5"_s}, {u"A-2"_s, u"Гайка; \"особая\""_s, u"3"_s}}},
        {"Windows-1251, tabs", EncodeWin1251(u"Б-1\tШайба\t0.5\nБ-2\tВинт\t7\n"_s),
         Rows{{u"Б-1"_s, u"Шайба"_s, u"0.5"_s}, {u"Б-2"_s, u"Винт"_s, u"7"_s}}},
        {"commas, a line end inside quotes, empty rows in the middle and at the end",
         QByteArray("C-1,\"two\nlines\",1\n\nC-2,x,2\n\n\n"),
         Rows{{u"C-1"_s, u"two\nlines"_s, u"1"_s}, {}, {u"C-2"_s, u"x"_s, u"2"_s}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const SheetTable table = ReadCsv(c.bytes);
        EXPECT_EQ(table.rows, c.rows);
        // Every case must give three columns, including the one with an empty row.
        EXPECT_EQ(table.columnCount, 3);
    }
}

// Values are rounded to what a spreadsheet would display: 12.499999999999998 and 0.1 + 0.2 give
// 12.5 and 0.3. A 13-digit integer stays whole, 1e-7 is written out without an exponent, and
// negative zero loses its sign.
TEST(SheetReaderTest, NumbersReadAsASpreadsheetShowsThem)
{
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {12.5, "12.5"},
        {1.25e5, "125000"},
        {12.499999999999998, "12.5"},
        {0.1 + 0.2, "0.3"},
        {4600000000017.0, "4600000000017"},
        {-3, "-3"},
        {1e-7, "0.0000001"},
        {-0.0, "0"},
        {1234.5678, "1234.5678"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SheetNumberText(c.value), QString::fromLatin1(c.text)) << c.value;
    // NaN gives an empty string, not a word.
    EXPECT_EQ(SheetNumberText(std::nan("")), QString());
}

// By these cases, letters inside brackets or quotes do not make a date: "[Red]" and "\" dm\"" stay
// numeric, while "[$-419]d mmm yyyy" is still a date.
TEST(SheetReaderTest, DateFormatsAreToldFromNumberFormats)
{
    const struct {
        const char *code;
        bool date;
    } cases[] = {
        {"dd.mm.yyyy", true},       {"[$-419]d mmm yyyy", true}, {"h:mm", true},
        {"General", false},         {"0.00", false},             {"# ##0,00\\ \"руб\"", false},
        {"[Red]0.00", false},       {"0.00\" dm\"", false},      {"0.00E+00", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsDateFormatCode(c.code), c.date) << c.code;
    // Serials count days from the epoch passed in. A fraction adds a time, since .5 of a day is
    // 12:00:00, and a serial below one gives only the time: 0.75 × 24 h = 18:00:00.
    EXPECT_EQ(SheetDateFromSerial(46357, QDate(1899, 12, 30)), u"01.12.2026"_s);
    EXPECT_EQ(SheetDateFromSerial(46357.5, QDate(1899, 12, 30)), u"01.12.2026 12:00:00"_s);
    EXPECT_EQ(SheetDateFromSerial(0.75, QDate(1899, 12, 30)), u"18:00:00"_s);
}

// The price list of the fixtures, as every format must give it: the second sheet,
// the one open when it was saved; a merged heading; an empty row; formulas as their
// values; a date as the date; long numbers in full; a text that looks like a number as text.
const Rows kFixtureRows{
    {u"ООО «Ромашка»: прайс-лист"_s},
    {u"Код"_s, u"Наименование"_s, u"Группа"_s, u"Цена"_s, u"Упак."_s, u"Описание"_s, u"Марка"_s, u"Склад"_s,
     u"Штрихкод"_s},
    {u"A-1"_s, u"Болт М6 оцинкованный"_s, u"1"_s, u"12.5"_s, u"10"_s, u"Резьба «метрическая»"_s, u"Крепыш"_s,
     u"3"_s, u"4600000000017"_s},
    {},
    {u"Н-7"_s, u"Гайка особая"_s, u"2"_s, u"25"_s, u"1"_s, u"01.12.2026"_s, QString(), u"0.3"_s,
     u"04600000000024"_s},
    {u"B-3"_s, u"Шайба"_s, u"1"_s, u"123000"_s, u"12.5"_s},
};

// All three formats must give the same kFixtureRows and nine columns. An AppError is caught and
// reported, so the remaining formats are still checked.
TEST(SheetReaderTest, WorkbooksOfEveryFormatGiveTheActiveSheet)
{
    for (const QString name : {u"pricelist.xlsx"_s, u"pricelist.ods"_s, u"pricelist.xls"_s}) {
        SCOPED_TRACE(name.toStdString());
        try {
            const SheetTable table = ReadSheetFile(Fixture(name));
            EXPECT_EQ(table.rows, kFixtureRows);
            EXPECT_EQ(table.columnCount, 9);
        } catch (const AppError &e) {
            ADD_FAILURE() << e.message().toStdString();
        }
    }
}

TEST(SheetReaderTest, WorkbooksWrittenByProgramsAreReadToo)
{
    // Inline texts, absolute part names, the open sheet named only by the workbook.
    const SheetTable table = ReadSheetFile(Fixture(u"generated.xlsx"_s));
    // The angle brackets and ampersand must come back as plain characters in the cell text.
    EXPECT_EQ(table.rows, (Rows{{u"Код"_s, u"Наименование"_s, u"Группа"_s, u"Цена"_s},
                                {u"A-1"_s, u"Болт М6 <оцинкованный> & шайба"_s, u"1"_s, u"12.5"_s},
                                {u"Н-7"_s, u"Гайка"_s, u"2"_s, u"1234.5"_s}}));
}

// Every damaged byte set is written under the same name, bad.xlsx, so the refusal has to come from
// the content and not the extension.
TEST(SheetReaderTest, FilesThatAreNoReadableWorkbookAreRefused)
{
    TestDir dir;
    const QByteArray xlsx = ReadBytes(Fixture(u"pricelist.xlsx"_s));
    const QByteArray xls = ReadBytes(Fixture(u"pricelist.xls"_s));
    const QByteArray ods = ReadBytes(Fixture(u"pricelist.ods"_s));
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"a picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"an empty file", QByteArray()},
        {"a cut xlsx", xlsx.left(xlsx.size() / 2)},
        {"a cut ods", ods.left(ods.size() / 3)},
        {"a cut xls", xls.left(1024)},
        {"an xls with its sectors overwritten", xls.left(512) + QByteArray(xls.size() - 512, '\xFF')},
        {"a zip that is no workbook", QByteArray("PK\x03\x04") + QByteArray(200, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(u"bad.xlsx"_s);
        WriteBytes(path, c.bytes);
        // Each pass overwrites the file of the pass before.
        EXPECT_THROW(ReadSheetFile(path), AppError);
    }
    // A path that was never written is refused the same way.
    EXPECT_THROW(ReadSheetFile(dir.file(u"missing.xlsx"_s)), AppError);

    // Workbooks saved with a password say so.
    for (const QString name : {u"locked.ods"_s, u"locked.xls"_s}) {
        // Reading a locked workbook without an exception counts as a failure; when it throws, the
        // message must end with the password sentence.
        try {
            ReadSheetFile(Fixture(name));
            ADD_FAILURE() << name.toStdString() << " was read";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().endsWith(u"книга защищена паролем"_s)) << e.message().toStdString();
        }
    }
}

// A workbook as libxlsxwriter writes it: shared strings, dates with a built-in and a
// custom number format, and, when asked, many rows.
QString WriteXlsx(const QString &path, int extraRows)
{
    // QFile::encodeName hands the C library a path in the file system's encoding, so Cyrillic test
    // folders still work.
    lxw_workbook *workbook = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "Лист1");
    lxw_format *builtinDate = workbook_add_format(workbook);
    // A built-in format index with no format code in the file, so the reader has to know this
    // index as a date on its own.
    format_set_num_format_index(builtinDate, 14);
    lxw_format *customDate = workbook_add_format(workbook);
    format_set_num_format(customDate, "dd.mm.yyyy");
    lxw_format *money = workbook_add_format(workbook);
    // A money format with grouping and quoted text, which must not be taken for a date.
    format_set_num_format(money, "# ##0.00\\ \"руб\"");
    worksheet_write_string(sheet, 0, 0, "Код", nullptr);
    worksheet_write_number(sheet, 0, 1, 46357, builtinDate);
    worksheet_write_number(sheet, 0, 2, 46358, customDate);
    worksheet_write_number(sheet, 0, 3, 1234.5, money);
    // Extra rows start at row 1 and leave column 2 empty. Column 3 gets i × 0.1, so row 3 holds
    // 0.30000000000000004.
    for (int i = 1; i <= extraRows; ++i) {
        worksheet_write_string(sheet, lxw_row_t(i), 0, QStringLiteral("К-%1").arg(i).toUtf8().constData(), nullptr);
        worksheet_write_string(sheet, lxw_row_t(i), 1, "Товар", nullptr);
        worksheet_write_number(sheet, lxw_row_t(i), 3, i * 0.1, nullptr);
    }
    // workbook_close writes the file; the format and sheet pointers are not touched after it.
    workbook_close(workbook);
    return path;
}

TEST(SheetReaderTest, XlsxNumberFormatsTellDatesFromMoney)
{
    TestDir dir;
    const SheetTable table = ReadSheetFile(WriteXlsx(dir.file(u"dates.xlsx"_s), 0));
    // The money cell reads as 1234.5, without its currency text or grouping: here the number
    // format only decides whether a value is a date.
    EXPECT_EQ(table.rows, (Rows{{u"Код"_s, u"01.12.2026"_s, u"02.12.2026"_s, u"1234.5"_s}}));
}

TEST(SheetReaderTest, FiftyThousandRowsAreReadWhole)
{
    TestDir dir;
    const SheetTable table = ReadSheetFile(WriteXlsx(dir.file(u"large.xlsx"_s), 50000));
    // 50000 extra rows plus the header row make 50001.
    ASSERT_EQ(table.rowCount(), 50001);
    EXPECT_EQ(table.cell(50000, 0), u"К-50000"_s);
    // 50000 × 0.1 comes out as 5000, with no fraction shown.
    EXPECT_EQ(table.cell(50000, 3), u"5000"_s);
    // Row 3 holds 3 × 0.1, which must read as 0.3 and not as its binary tail.
    EXPECT_EQ(table.cell(3, 3), u"0.3"_s);
}

} // namespace
