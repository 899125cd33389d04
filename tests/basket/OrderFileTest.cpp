/*
 * Tests how a basket becomes an order file and how an order file is read back into a basket file.
 * The order can be a Windows-1251 text order of name=value lines, or a workbook with a fixed
 * heading and a code/quantity table. Each test runs in a fixture that forces the Russian default
 * locale and points the program's storage at a temporary home folder, with order files in a
 * separate folder. Workbook output is checked by an external python3 script using openpyxl, while
 * workbook input comes either from the program's reading process or from a lambda that hands over
 * cells directly. File-name helpers are checked last: format by extension, dialog filters, default
 * and remembered paths, and path checking.
 */
#include "TestSupport.h"
#include "basket/OrderFile.h"
#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Settings.h"
#include "exchange/SheetReadProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

// Readable QStrings in failure messages.

namespace {

// Shared order date: under the Russian locale it prints as "10.12.2014", the Date value every
// expectation uses.
const QDate OrderDay(2014, 12, 10);

// Builds a basket line with a pack size of 1. `marked` sets isDelete, so that line is left out of
// every order written from the basket.
BasketLine Line(const QString &code, qint64 quantity, bool marked = false, const QString &name = QString(),
               double price = 0)
{
    BasketLine line;
    line.code = code;
    line.name = name;
    line.price = Money::fromDouble(price);
    line.quantity = Money::fromInt(quantity);
    line.quantityPack = Money::fromInt(1);
    line.isDelete = marked;
    return line;
}

// Converts to std::string so gtest compares vectors and prints the differing lines as text.
std::vector<std::string> Utf8(const QStringList &lines)
{
    std::vector<std::string> result;
    for (const QString &line : lines)
        result.push_back(line.toStdString());
    return result;
}

// Everything in the folder, hidden files too: a leftover temporary file shows here.
QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Dates in the Russian short format ("10.12.2014") whatever the machine's locale.
class RussianLocale {
public:
    // m_saved is default-constructed before this body runs, so it holds the previous default
    // locale, which the destructor puts back.
    RussianLocale() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    ~RussianLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

// `locale` is declared before the folders, so the Russian default is in force before anything else
// is built, and it is restored last.
class OrderFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All three storage paths go to `home`, with settings in home/settings.ini, so
        // DefaultOrderPath and the other helpers resolve inside `home`.
        PrepareAppStorage(home.path(), home.path(), home.path(), std::make_unique<TAppIni>(home.file(u"settings.ini"_s)));
    }
    // Releases the storage set up in SetUp before the TestDir members are destroyed.
    void TearDown() override { ReleaseAppStorage(); }

    RussianLocale locale;
    TestDir home;   // documents and settings
    TestDir dir;    // the order files
};

// ---------------------------------------------------------------- text order

TEST_F(OrderFileTest, TextOrderLines)
{
    // Each case gives a basket, contact and phone, and the exact lines BuildTextOrder must produce
    // for partner "ООО Ромашка".
    struct Case {
        const char *what;
        std::vector<BasketLine> lines;
        QString touch, phone;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one line, no contact, no phone",
         {Line(u"A-1"_s, 3)},
         {},
         {},
         {"Partner=ООО Ромашка", "Date=10.12.2014", "A-1=3"}},
        {"contact and phone",
         {Line(u"A-1"_s, 3), Line(u"B-2"_s, 0)},
         u"Иванов"_s,
         u"123-45-67"_s,
         {"Partner=ООО Ромашка", "Date=10.12.2014", "Touch=Иванов", "Phone=123-45-67", "A-1=3", "B-2=0"}},
        {"phone only",
         {Line(u"A-1"_s, 3)},
         {},
         u"123"_s,
         {"Partner=ООО Ромашка", "Date=10.12.2014", "Phone=123", "A-1=3"}},
        {"marked lines left out, order kept",
         {Line(u"C"_s, 1), Line(u"B"_s, 2, true), Line(u"A"_s, 12)},
         {},
         {},
         {"Partner=ООО Ромашка", "Date=10.12.2014", "C=1", "A=12"}},
        {"codes differing in case share the first one's line, the later value wins",
         {Line(u"ab-1"_s, 2), Line(u"X"_s, 1), Line(u"AB-1"_s, 7)},
         {},
         {},
         {"Partner=ООО Ромашка", "Date=10.12.2014", "ab-1=7", "X=1"}},
        {"heading names as codes replace the heading values",
         {Line(u"partner"_s, 5), Line(u"DATE"_s, 6), Line(u"touch"_s, 7)},
         u"Петров"_s,
         {},
         {"Partner=5", "Date=6", "Touch=7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty touch or phone produces no Touch or Phone line. Heading entries come first and
        // code entries keep basket order.
        const NameValueList order = BuildTextOrder(c.lines, u"ООО Ромашка"_s, OrderDay, c.touch, c.phone);
        EXPECT_EQ(Utf8(order.Lines()), c.expected);
    }
}

TEST_F(OrderFileTest, TextOrderFileIsWindows1251WithCrLf)
{
    const QString path = dir.file(u"Заказ.txt"_s);
    // The marked Щ-9 line and the empty phone both leave no line in the file.
    WriteTextOrder(path, BuildTextOrder({Line(u"A-1"_s, 3), Line(u"Щ-9"_s, 1, true)}, u"ООО Ромашка"_s, OrderDay,
                                        u"Иванов"_s, {}));
    // Expects every line, the last included, to end with CR LF, and the Cyrillic text to be stored
    // as single Windows-1251 bytes.
    EXPECT_EQ(ReadBytes(path), QByteArray("Partner=\xCE\xCE\xCE \xD0\xEE\xEC\xE0\xF8\xEA\xE0\r\n"
                                          "Date=10.12.2014\r\n"
                                          "Touch=\xC8\xE2\xE0\xED\xEE\xE2\r\n"
                                          "A-1=3\r\n"));
}

TEST_F(OrderFileTest, TextOrderThatCannotBeWrittenThrowsAndKeepsTheOldFile)
{
    const QString path = dir.file(u"order.txt"_s);
    WriteBytes(path, "old");
    // A character Windows-1251 cannot hold.
    EXPECT_THROW(WriteTextOrder(path, BuildTextOrder({Line(u"A"_s, 1)}, u"漢字"_s, OrderDay, {}, {})), AppError);
    // The failure surfaces before the old file is touched, so its content survives.
    EXPECT_EQ(ReadBytes(path), QByteArray("old"));
}

// The program's workbook reader: the reading process.
WorkbookCells ReadApart(const QString &path)
{
    return ReadSheetFileApart(path).rows;
}

// A reader for files that must be read as text orders.
WorkbookCells NoWorkbook(const QString &path)
{
    // Fails the test if it is ever called. Passing it proves that a text order is read without any
    // workbook reading.
    ADD_FAILURE() << "read as a workbook: " << path.toStdString();
    return {};
}

TEST_F(OrderFileTest, OpenedOrderBecomesTheBasketFileLineForLine)
{
    const QString orderPath = dir.file(u"order.txt"_s);
    const QString basketPath = dir.file(u"VitrellaOrder.txt"_s);
    const NameValueList order = BuildTextOrder({Line(u"A-1"_s, 3), Line(u"Б-2"_s, 10), Line(u"C"_s, 4, true)},
                                               u"ООО Ромашка"_s, OrderDay, u"Иванов"_s, u"123-45-67"_s);
    WriteTextOrder(orderPath, order);
    // The old basket content, an IsDelete line included, must be replaced as a whole and not
    // merged.
    WriteBytes(basketPath, "OLD=1\r\nOTHER=2IsDelete\r\n");

    // Reads the order back and writes it over the basket file.
    ReplaceBasketFile(ReadOrderFile(orderPath, NoWorkbook), basketPath);

    EXPECT_EQ(ReadBytes(basketPath), ReadBytes(orderPath));
    EXPECT_EQ(Utf8(NameValueList::Load(basketPath).Lines()), Utf8(order.Lines()));
    // Only the two files remain afterwards, which shows that no temporary file is left behind by
    // the replacement.
    EXPECT_EQ(Entries(dir.path()), (QStringList{u"VitrellaOrder.txt"_s, u"order.txt"_s}));
}

// What reading an order file gives: its lines as code=quantity[@price], or "! "
// with the message and the detail of the refusal.
std::string ReadResult(const QString &path, const WorkbookReader &reader)
{
    try {
        const OrderFileContent order = ReadOrderFile(path, reader);
        std::string text;
        for (const OrderFileLine &line : order.lines) {
            // Lines are joined with single spaces. The price is optional and is added only when
            // the line has one.
            text += (text.empty() ? "" : " ") + line.code.toStdString() + "=" + line.quantity.toString().toStdString();
            if (line.price)
                text += "@" + line.price->toString().toStdString();
        }
        return text;
    } catch (const AppError &e) {
        return "! " + e.message().toStdString() + " / " + e.detail().toStdString();
    }
}

// A refusal is expected up to the start of its detail.
void ExpectResult(const std::string &result, const std::string &expected)
{
    // For a refusal only a prefix is compared, so a case can stop before detail text that comes
    // from a number parser.
    if (expected.starts_with("!"))
        EXPECT_TRUE(result.starts_with(expected)) << result;
    else
        EXPECT_EQ(result, expected);
}

// The format refusal with the detail cut off. As a prefix it matches any detail, and cases append
// the start of the detail they expect.
const std::string NotAnOrder = "! Неверный формат файла заказа / ";

TEST_F(OrderFileTest, TextOrderIsItsHeadingThenWholeQuantities)
{
    struct Case {
        const char *what;
        QByteArray content;
        std::string expected;
    };
    // Across these cases, a text order is recognized by "Partner=" on its first line or "Date=" on
    // its second, with names in exact case. Heading lines and lines without '=' give no order
    // lines. Quantities must be whole and non-negative, and the detail names the 1-based file
    // line.
    const std::vector<Case> cases = {
        {"first line Partner", "Partner=X\r\nA=1\r\n", "A=1"},
        {"only a Partner line", "Partner=X\r\n", ""},
        {"anything, then Date", "A-1=3\r\nDate=1\r\n", "A-1=3"},
        {"a line without '=', then Date", "whatever\r\nDate=1\r\n", ""},
        {"every heading, a zero", "Partner=X\r\nDate=1\r\nTouch=T\r\nPhone=P\r\nA=0\r\nb-2=12\r\n", "A=0 b-2=12"},
        {"Date first, Partner second", "Date=1\r\nPartner=X\r\n", NotAnOrder},
        {"partner in lower case", "partner=X\r\nA=1\r\n", NotAnOrder},
        {"DATE in capitals", "A=1\r\nDATE=1\r\n", NotAnOrder},
        {"Partner without '='", "Partner\r\nA=1\r\n", NotAnOrder},
        {"one line that is not Partner", "Date=1\r\n", NotAnOrder},
        {"empty file", "", NotAnOrder},
        {"a basket file", "A-1=3\r\nB-2=1IsDelete\r\n", NotAnOrder},
        {"a quantity that is no number", "Partner=X\r\nA=1\r\nB=много\r\n", NotAnOrder + "Строка 3: количество:"},
        {"a fraction", "Partner=X\r\nA=1.5\r\n", NotAnOrder + "Строка 2: количество «1.5»: Количество должно быть"},
        {"a negative quantity", "Partner=X\r\nA=-2\r\n", NotAnOrder + "Строка 2: количество «-2»: Количество не может"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(u"check.txt"_s);
        WriteBytes(path, c.content);
        ExpectResult(ReadResult(path, NoWorkbook), c.expected);
    }
    const QString missing = dir.file(u"нет.txt"_s);
    // A missing path and a folder path both give the same refusal, with an empty detail.
    EXPECT_EQ(ReadResult(missing, NoWorkbook), "! Файл с именем " + missing.toStdString() + " не существует / ");
    // A folder path is reported as missing, like a path that does not exist.
    EXPECT_EQ(ReadResult(dir.path(), NoWorkbook), "! Файл с именем " + dir.path().toStdString() + " не существует / ");
}

// An order workbook stands for the text order of the same basket: the basket file
// it makes is that text order, and it keeps the prices besides.
TEST_F(OrderFileTest, WorkbookOrdersOfOursAndOfOtherProgramsReadBack)
{
    // B-2 is marked, so it is absent from our own workbook and from its text order.
    const std::vector<BasketLine> basket = {Line(u"A-1"_s, 3, false, u"Болт М6"_s, 12.5),
                                            Line(u"B-2"_s, 5, true, u"Анкер"_s, 30),
                                            Line(u"007"_s, 12, false, u"Шайба"_s, 0.35)};
    const QString ours = dir.file(u"Заказ.xlsx"_s);
    WriteSpreadsheetOrder(ours, basket, u"ООО Ромашка"_s, OrderDay, u"Иванов"_s, u"123-45-67"_s);
    // The heading that the fixture workbooks hold, with the partner written in quotes.
    const QStringList fixtureHeading = {u"Partner=ООО «Ромашка»"_s, u"Date=10.12.2014"_s, u"Touch=Иванов"_s,
                                        u"Phone=123-45-67"_s};
    struct Case {
        const char *what;
        QString path;
        QStringList entries;
        std::string lines;
    };
    // Each case gives a workbook path, the basket-file lines it must produce, and the
    // code=quantity@price summary from ReadResult.
    const std::vector<Case> cases = {
        {"written by the program", ours,
         BuildTextOrder(basket, u"ООО Ромашка"_s, OrderDay, u"Иванов"_s, u"123-45-67"_s).Lines(),
         "A-1=3@12.5 007=12@0.35"},
        {"the text cells of earlier copies", QStringLiteral(BASKET_FIXTURES "/old-order.xlsx"),
         fixtureHeading + QStringList{u"A-1=3"_s, u"007=12"_s}, "A-1=3 007=12"},
        {"saved by LibreOffice as Excel 97-2003", QStringLiteral(BASKET_FIXTURES "/order-libreoffice.xls"),
         fixtureHeading + QStringList{u"A-1=3"_s, u"007=12"_s, u"Б-2=1"_s}, "A-1=3@12.5 007=12@0.35 Б-2=1@1250"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadResult(c.path, ReadApart), c.lines);
        const QString basketPath = dir.file(u"VitrellaOrder.txt"_s);
        ReplaceBasketFile(ReadOrderFile(c.path, ReadApart), basketPath);
        // The basket file holds code=quantity lines only; the prices that ReadResult shows are not
        // written into it.
        EXPECT_EQ(Utf8(NameValueList::Load(basketPath).Lines()), Utf8(c.entries));
    }
}

// The file's first bytes tell a workbook from a text order, never its name.
TEST_F(OrderFileTest, ContentNotNameTellsAWorkbook)
{
    const QString workbookAsText = dir.file(u"order.txt"_s);
    // A workbook saved under a .txt name must still be read as a workbook, through ReadApart.
    WriteSpreadsheetOrder(workbookAsText, {Line(u"A"_s, 2, false, u"a"_s, 1)}, u"П"_s, OrderDay, {}, {});
    EXPECT_EQ(ReadResult(workbookAsText, ReadApart), "A=2@1");
    const QString textAsWorkbook = dir.file(u"order.xlsx"_s);
    WriteBytes(textAsWorkbook, "Partner=X\r\nA=4\r\n");
    // NoWorkbook here proves that the .xlsx name alone does not send a text file to the workbook
    // reader.
    EXPECT_EQ(ReadResult(textAsWorkbook, NoWorkbook), "A=4");
}

// Workbooks that come from anywhere: what of their cells makes an order, what is refused.
TEST_F(OrderFileTest, WorkbookCellsOfAnOrderAndWhatIsRefused)
{
    // Builds sheet cells: rows 1–4 carry the heading in column B, row 5 the column titles, and
    // order lines start at sheet row 6.
    const auto order = [](std::vector<std::vector<QString>> lines, std::vector<QString> columns = {}) {
        WorkbookCells cells = {{{}, u"Заказ от 10.12.2014"_s}, {{}, u"ООО Ромашка"_s}, {{}, u"Контактное лицо: "_s},
                               {{}, u"Телефон: 5-55"_s}};
        if (columns.empty())
            columns = {u"Код"_s, u"Наименование"_s, u"Цена"_s, u"Сумма"_s, u"Заказ"_s};
        cells.push_back(columns);
        for (std::vector<QString> &line : lines)
            cells.push_back(std::move(line));
        return cells;
    };
    // Puts the code in A, a name in B, the price in C, an empty sum in D and the quantity in E,
    // matching the default titles.
    const auto row = [](const QString &code, const QString &price, const QString &quantity) {
        return std::vector<QString>{code, u"товар"_s, price, QString(), quantity};
    };
    struct Case {
        const char *what;
        WorkbookCells cells;
        std::string expected;
    };
    // Line rows without a code, such as empty or total rows, are skipped. Without a price title or
    // with an empty price cell the line has no price. Details name the sheet row, so the second
    // line of an order is row 7.
    const std::vector<Case> cases = {
        {"two lines", order({row(u"A-1"_s, u"12.5"_s, u"3"_s), row(u"B"_s, u"0"_s, u"0"_s)}), "A-1=3@12.5 B=0@0"},
        {"empty rows and a total row without code are no lines",
         order({{}, row(u"A-1"_s, u"12.5"_s, u"3"_s), {}, {u""_s, u"Итого"_s, u""_s, u"37.5"_s, u"3"_s}}),
         "A-1=3@12.5"},
        {"no price column", order({row(u"A-1"_s, u"12.5"_s, u"3"_s)}, {u"Код"_s, {}, {}, {}, u"Заказ"_s}), "A-1=3"},
        {"an empty price", order({row(u"A-1"_s, {}, u"3"_s)}), "A-1=3"},
        {"a price list", {{u"Код"_s, u"Наименование"_s, u"Цена"_s}, {u"A-1"_s, u"Болт"_s, u"12.5"_s}},
         NotAnOrder + "В книге заказа нет заголовков «Код» в ячейке A5 и «Заказ» в ячейке E5"},
        {"an empty sheet", {}, NotAnOrder + "В книге заказа нет заголовков"},
        {"a quantity that is no number", order({row(u"A-1"_s, u"1"_s, u"много"_s)}),
         NotAnOrder + "Строка листа 6: количество: \"много\" не является числом"},
        {"a fraction", order({row(u"A"_s, u"1"_s, u"3"_s), row(u"B"_s, u"1"_s, u"2.5"_s)}),
         NotAnOrder + "Строка листа 7: количество «2.5»: Количество должно быть целым числом"},
        {"a negative quantity", order({row(u"A"_s, u"1"_s, u"-1"_s)}),
         NotAnOrder + "Строка листа 6: количество «-1»: Количество не может быть отрицательным"},
        {"no quantity", order({row(u"A"_s, u"1"_s, {})}), NotAnOrder + "Строка листа 6: не указано количество"},
        {"a price that is no number", order({row(u"A"_s, u"дорого"_s, u"1"_s)}),
         NotAnOrder + "Строка листа 6: цена: \"дорого\" не является числом"},
        {"a code with a line break", order({row(u"A\nB=9"_s, u"1"_s, u"1"_s)}),
         NotAnOrder + "Строка листа 6: код «A B=9» содержит недопустимые знаки"},
        {"a code with '='", order({row(u"A=1"_s, u"1"_s, u"1"_s)}),
         NotAnOrder + "Строка листа 6: код «A=1» содержит недопустимые знаки"},
    };
    const QString path = dir.file(u"order.xlsx"_s);
    // These first four bytes make ReadOrderFile take the workbook path. The cells then come from
    // each case's lambda, not from the file.
    WriteBytes(path, QByteArray("PK\x03\x04", 4));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda ignores the path and returns the case's cells.
        ExpectResult(ReadResult(path, [&c](const QString &) { return c.cells; }), c.expected);
    }
}

// The heading cells become the heading entries: their prefixes gone, and line breaks
// (which would start a line of their own in the basket file) made blanks.
TEST_F(OrderFileTest, WorkbookHeadingBecomesTheTextOrdersHeading)
{
    // The second cell's CR and LF each become a blank, giving "ООО  Ромашка A-1=999" with two
    // blanks, so the embedded "A-1=999" cannot become a line of its own.
    const WorkbookCells cells = {{{}, u"Заказ от 10.12.2014"_s},
                                 {{}, u"ООО\r\nРомашка\nA-1=999"_s},
                                 {{}, u"Контактное лицо: Иванов"_s},
                                 {{}, u"Телефон: "_s},
                                 {u"Код"_s, {}, {}, {}, u"Заказ"_s},
                                 {u"A-1"_s, {}, {}, {}, u"2"_s}};
    const QString path = dir.file(u"order.xlsx"_s);
    WriteBytes(path, QByteArray("PK\x03\x04", 4));
    // The prefixes "Заказ от " and "Контактное лицо: " are stripped. The empty phone after
    // "Телефон: " produces no Phone entry.
    const OrderFileContent order = ReadOrderFile(path, [&cells](const QString &) { return cells; });
    EXPECT_EQ(Utf8(order.entries.Lines()), (std::vector<std::string>{"Partner=ООО  Ромашка A-1=999", "Date=10.12.2014",
                                                                     "Touch=Иванов", "A-1=2"}));
}

// ---------------------------------------------------------------- spreadsheet order

// What a python3 script prints about the file at path, run in the locale of the
// process's C library (a Russian one where a test chose it).
QByteArray Python(const char *script, const QString &path)
{
    QProcess python;
    // Uses /usr/bin/python3 when it exists, otherwise whatever python3 the PATH finds.
    const QString program = QFileInfo::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
    // When the C library's numeric locale is not "C", the same name is passed to python as LC_ALL.
    // Otherwise the child keeps the inherited environment.
    if (const char *locale = std::setlocale(LC_NUMERIC, nullptr); qstrcmp(locale, "C") != 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LC_ALL"_s, QString::fromLatin1(locale));
        python.setProcessEnvironment(environment);
    }
    python.start(program, {u"-c"_s, QString::fromLatin1(script), path});
    // A run that takes over 30 seconds or exits nonzero fails the test and returns empty output.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return python.readAllStandardOutput();
}

// Every non-empty cell of the workbook's first sheet, read by a real spreadsheet
// reader: cell name -> [value, type], and the sheet's title.
QJsonObject ReadWorkbook(const QString &path)
{
    // openpyxl goes by the file name's extension: hand it the bytes, so the content alone counts.
    static const char *script = R"(
import io, json, sys, openpyxl
book = openpyxl.load_workbook(io.BytesIO(open(sys.argv[1], 'rb').read()))
sheet = book.worksheets[0]
cells = {c.coordinate: [c.value, c.data_type] for row in sheet.iter_rows() for c in row if c.value is not None}
cells['sheet'] = [sheet.title, 'title']
sys.stdout.write(json.dumps(cells))
)";
    // Empty or invalid output parses to an empty object, so the caller's comparison fails as well.
    return QJsonDocument::fromJson(Python(script, path)).object();
}

// Builds the expected ReadWorkbook result: a sheet titled "Заказ", and each cell tagged "s" when
// it is a string and "n" otherwise, as openpyxl reports them.
QJsonObject Cells(const std::map<QString, QJsonValue> &cells)
{
    QJsonObject object{{u"sheet"_s, QJsonArray{u"Заказ"_s, u"title"_s}}};
    for (const auto &[name, value] : cells)
        object.insert(name, QJsonArray{value, value.isString() ? u"s"_s : u"n"_s});
    return object;
}

TEST_F(OrderFileTest, WorkbookHoldsTheOrderWithNumbersUnderHeadings)
{
    const std::map<QString, QJsonValue> heading = {
        {u"A5"_s, u"Код"_s}, {u"B5"_s, u"Наименование"_s}, {u"C5"_s, u"Цена"_s}, {u"D5"_s, u"Сумма"_s},
        {u"E5"_s, u"Заказ"_s}};
    // The case's cells are merged with the fixed column titles of row 5.
    const auto with = [&heading](std::map<QString, QJsonValue> cells) {
        cells.insert(heading.begin(), heading.end());
        return cells;
    };
    struct Case {
        const char *what;
        QString touch, phone;
        std::vector<BasketLine> lines;
        std::map<QString, QJsonValue> expected;
    };
    // The marked B-2 is skipped, so 007 moves up to row 7. Sums are price × quantity: 12.5 × 3 =
    // 37.5 and 0.35 × 12 = 4.2. Quantities are written as numbers.
    const std::vector<Case> cases = {
        {"two lines around a marked one",
         u"Иванов"_s,
         u"123-45-67"_s,
         {Line(u"A-1"_s, 3, false, u"Болт М6"_s, 12.5), Line(u"B-2"_s, 5, true, u"Анкер"_s, 30),
          Line(u"007"_s, 12, false, u"Шайба"_s, 0.35)},
         with({{u"B1"_s, u"Заказ от 10.12.2014"_s},
               {u"B2"_s, u"ООО Ромашка"_s},
               {u"B3"_s, u"Контактное лицо: Иванов"_s},
               {u"B4"_s, u"Телефон: 123-45-67"_s},
               {u"A6"_s, u"A-1"_s},
               {u"B6"_s, u"Болт М6"_s},
               {u"C6"_s, 12.5},
               {u"D6"_s, 37.5},
               {u"E6"_s, 3},
               {u"A7"_s, u"007"_s},
               {u"B7"_s, u"Шайба"_s},
               {u"C7"_s, 0.35},
               {u"D7"_s, 4.2},
               {u"E7"_s, 12}})},
        {"no contact, no phone, only marked lines",
         {},
         {},
         {Line(u"A-1"_s, 3, true, u"Болт"_s, 1)},
         with({{u"B1"_s, u"Заказ от 10.12.2014"_s},
               {u"B2"_s, u"ООО Ромашка"_s},
               {u"B3"_s, u"Контактное лицо: "_s},
               {u"B4"_s, u"Телефон: "_s}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(u"Заказ.xlsx"_s);
        WriteSpreadsheetOrder(path, c.lines, u"ООО Ромашка"_s, OrderDay, c.touch, c.phone);
        EXPECT_EQ(ReadWorkbook(path), Cells(c.expected));
        // Only the workbook itself remains in the folder, so no temporary file is left behind.
        EXPECT_EQ(Entries(dir.path()), QStringList{u"Заказ.xlsx"_s});
    }
}

// The workbook library writes its numbers with printf: under a Russian locale
// (a decimal comma) its margins, widths and cells would read "0,7", which
// spreadsheet programs refuse or repair.
TEST_F(OrderFileTest, WorkbookWrittenUnderARussianLocaleKeepsItsPoints)
{
    // Puts a Russian C-library locale in force for this test. The test stops with the Missing
    // message when that locale is not installed.
    const RussianCLocale russian;
    ASSERT_TRUE(russian.installed()) << RussianCLocale::Missing;
    const QString path = dir.file(u"Заказ.xlsx"_s);
    WriteSpreadsheetOrder(path, {Line(u"A-1"_s, 3, false, u"Болт"_s, 1916.6)}, u"П"_s, OrderDay, {}, {});
    EXPECT_EQ(*std::localeconv()->decimal_point, ',');   // the program's locale is as it was
    const QJsonObject cells = ReadWorkbook(path);
    // Checks that prices and sums read back as numbers: 1916.6 × 3 = 5749.8.
    EXPECT_EQ(cells.value(u"C6"_s), (QJsonArray{1916.6, u"n"_s}));
    EXPECT_EQ(cells.value(u"D6"_s), (QJsonArray{5749.8, u"n"_s}));
    EXPECT_EQ(cells.value(u"E6"_s), (QJsonArray{3, u"n"_s}));
    // What else the library writes with printf: the column widths and the page margins.
    const QByteArray sheet = Python(
        "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml'))",
        path);
    // The margins and the width must be written with points; a decimal comma would break the
    // checks on this attribute text.
    EXPECT_TRUE(sheet.contains("<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\"")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("width=\"45.7109375\"")) << sheet.toStdString();
}

TEST_F(OrderFileTest, WorkbookReplacesAnExistingFile)
{
    const QString path = dir.file(u"order.xlsx"_s);
    WriteBytes(path, "old");
    WriteSpreadsheetOrder(path, {Line(u"A"_s, 1, false, u"a"_s)}, u"П"_s, OrderDay, {}, {});
    // The old three-byte file is replaced by a real workbook whose first line's code sits in A6.
    EXPECT_EQ(ReadWorkbook(path).value(u"A6"_s), (QJsonArray{u"A"_s, u"s"_s}));
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOther);   // an ordinary file, not a private temporary one
}

TEST_F(OrderFileTest, WorkbookInAMissingFolderThrowsAndWritesNothing)
{
    const QString folder = dir.file(u"missing"_s);
    EXPECT_THROW(WriteSpreadsheetOrder(folder + u"/order.xlsx"_s, {Line(u"A"_s, 1)}, u"П"_s, OrderDay, {}, {}),
                 AppError);
    // The failure does not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(OrderFileTest, FailedWorkbookLeavesTheExistingFileAndNoLeftovers)
{
    const QString path = dir.file(u"order.xlsx"_s);
    WriteBytes(path, "old");
    // A cell text longer than a worksheet cell may hold makes the library fail halfway.
    const BasketLine tooLong = Line(u"A"_s, 1, false, QString(40000, u'x'));
    EXPECT_THROW(WriteSpreadsheetOrder(path, {Line(u"B"_s, 2, false, u"b"_s), tooLong}, u"П"_s, OrderDay, {}, {}),
                 AppError);
    // Even though the library fails halfway through writing, the old file stays as it was.
    EXPECT_EQ(ReadBytes(path), QByteArray("old"));
    // No temporary file is left beside it either.
    EXPECT_EQ(Entries(dir.path()), QStringList{u"order.xlsx"_s});
}

// ---------------------------------------------------------------- file names

TEST(OrderFormatTest, ExtensionChoosesTheFormatWithLetterCase)
{
    // Only the last extension counts and it is case-sensitive: ".TXT", ".Xls" and ".XLSX" are
    // Invalid. A ".txt" folder name does not count.
    const std::vector<std::pair<QString, OrderFormat>> cases = {
        {u"/home/u/Заказ.txt"_s, OrderFormat::Text},
        {u"/home/u/Заказ.xlsx"_s, OrderFormat::Spreadsheet},
        {u"/home/u/Заказ.xls"_s, OrderFormat::LegacySpreadsheet},
        {u"a.b.txt"_s, OrderFormat::Text},
        {u"/home/u/Заказ.TXT"_s, OrderFormat::Invalid},
        {u"/home/u/Заказ.Xls"_s, OrderFormat::Invalid},
        {u"/home/u/Заказ.XLSX"_s, OrderFormat::Invalid},
        {u"/home/u/Заказ"_s, OrderFormat::Invalid},
        {u"/home/u.txt/Заказ"_s, OrderFormat::Invalid},
    };
    for (const auto &[path, format] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(OrderFormatOf(path), format);
    }
}

TEST_F(OrderFileTest, FormatOptionChoosesFilterAndDefaultPath)
{
    struct Case {
        int formatOrder;
        QString filter, ext;
    };
    // formatOrder 0 and 1 each offer one format. Both 2 and -1 give the combined filter with xlsx
    // as default.
    const std::vector<Case> cases = {
        {0, u"Текстовые файлы (*.txt);;Все файлы (*.*)"_s, u"txt"_s},
        {1, u"Книга Microsoft Excel (*.xlsx);;Все файлы (*.*)"_s, u"xlsx"_s},
        {2, u"Книга Microsoft Excel (*.xlsx);;Текстовые файлы (*.txt);;Все файлы (*.*)"_s, u"xlsx"_s},
        {-1, u"Книга Microsoft Excel (*.xlsx);;Текстовые файлы (*.txt);;Все файлы (*.*)"_s, u"xlsx"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formatOrder);
        const OrderFileKind kind = OrderFileKindFor(c.formatOrder);
        EXPECT_EQ(kind.filter, c.filter);
        EXPECT_EQ(kind.defaultExt, c.ext);
    }
    // The default order file is named "Заказ" in the home folder set up by the fixture.
    EXPECT_EQ(DefaultOrderPath(u"txt"_s), home.path() + u"/Заказ.txt"_s);
}

TEST_F(OrderFileTest, RememberedNameOfTheOtherFormatFallsBackToTheDefault)
{
    // Each tuple is (remembered path, wanted extension, expected initial path).
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {u"/srv/x.txt"_s, u"txt"_s, u"/srv/x.txt"_s},
        {u"/srv/x.xlsx"_s, u"xlsx"_s, u"/srv/x.xlsx"_s},
        {u"/srv/x.xls"_s, u"xlsx"_s, u"/srv/x.xlsx"_s},   // an older copy's workbook name, in the new format
        {u"/srv/x.xls"_s, u"txt"_s, home.path() + u"/Заказ.txt"_s},
        {u"/srv/x.xlsx"_s, u"txt"_s, home.path() + u"/Заказ.txt"_s},
        {u"/srv/x.txt"_s, u"xlsx"_s, home.path() + u"/Заказ.xlsx"_s},
        {u"/srv/x.TXT"_s, u"txt"_s, home.path() + u"/Заказ.txt"_s},
        {QString(), u"txt"_s, home.path() + u"/Заказ.txt"_s},
    };
    // A remembered path is kept only when its extension matches the wanted one. The one exception
    // is .xls, which is renamed to .xlsx when xlsx is wanted. Any other mismatch, an empty path or
    // a wrong-case extension falls back to the default path.
    for (const auto &[remembered, ext, expected] : cases) {
        SCOPED_TRACE(QString(remembered + u" / "_s + ext).toStdString());
        EXPECT_EQ(InitialOrderPath(remembered, ext), expected);
    }
}

TEST_F(OrderFileTest, CheckOrderPath)
{
    WriteBytes(dir.file(u"есть.txt"_s), "x");
    QDir(dir.path()).mkdir(u"sub'dir"_s);
    struct Case {
        QString text;
        OrderPathCheck::Problem problem;
        QString path, folder;
        bool exists;
    };
    const QString cwd = dir.path();
    // Relative text is resolved against cwd, and the folder is the path's parent. In the .doc case
    // a missing folder is reported ahead of the bad extension. The exists flag is true only for
    // the existing file.
    const std::vector<Case> cases = {
        {QString(), OrderPathCheck::Empty, QString(), QString(), false},
        {u"new.txt"_s, OrderPathCheck::None, cwd + u"/new.txt"_s, cwd, false},
        {u"есть.txt"_s, OrderPathCheck::None, cwd + u"/есть.txt"_s, cwd, true},
        {cwd + u"/sub'dir/x.xlsx"_s, OrderPathCheck::None, cwd + u"/sub'dir/x.xlsx"_s, cwd + u"/sub'dir"_s, false},
        {cwd + u"/x.xls"_s, OrderPathCheck::LegacyExtension, cwd + u"/x.xls"_s, cwd, false},
        {cwd + u"/нет/x.txt"_s, OrderPathCheck::NoFolder, cwd + u"/нет/x.txt"_s, cwd + u"/нет"_s, false},
        {cwd + u"/нет/x.doc"_s, OrderPathCheck::NoFolder, cwd + u"/нет/x.doc"_s, cwd + u"/нет"_s, false},
        {cwd + u"/x.TXT"_s, OrderPathCheck::BadExtension, cwd + u"/x.TXT"_s, cwd, false},
        {cwd + u"/x"_s, OrderPathCheck::BadExtension, cwd + u"/x"_s, cwd, false},
        {u"/x.txt"_s, OrderPathCheck::None, u"/x.txt"_s, u"/"_s, QFileInfo::exists(u"/x.txt"_s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const OrderPathCheck check = CheckOrderPath(c.text, cwd);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.path, c.path);
        EXPECT_EQ(check.folder, c.folder);
        EXPECT_EQ(check.exists, c.exists);
    }
}

} // namespace
