#include "TestSupport.h"
#include "basket/OrderFile.h"
#include "basket/OrderMail.h"
#include "core/AppError.h"
#include "core/Settings.h"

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

const QDate OrderDay(2014, 12, 10);

BasketLine Line(const QString &code, qint64 quantity, bool marked = false, const QString &name = QString())
{
    BasketLine line;
    line.code = code;
    line.name = name;
    line.quantity = Money::fromInt(quantity);
    line.quantityPack = Money::fromInt(1);
    line.isDelete = marked;
    return line;
}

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
    RussianLocale() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    ~RussianLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

class OrderFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareAppStorage(home.path(), home.path(), home.path(), std::make_unique<TAppIni>(home.file(u"settings.ini"_s)));
    }
    void TearDown() override { ReleaseAppStorage(); }

    RussianLocale locale;
    TestDir home;   // documents and settings
    TestDir dir;    // the order files
};

// ---------------------------------------------------------------- text order

TEST_F(OrderFileTest, TextOrderLines)
{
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
        const NameValueList order = BuildTextOrder(c.lines, u"ООО Ромашка"_s, OrderDay, c.touch, c.phone);
        EXPECT_EQ(Utf8(order.Lines()), c.expected);
    }
}

TEST_F(OrderFileTest, TextOrderFileIsWindows1251WithCrLf)
{
    const QString path = dir.file(u"Заказ.txt"_s);
    WriteTextOrder(path, BuildTextOrder({Line(u"A-1"_s, 3), Line(u"Щ-9"_s, 1, true)}, u"ООО Ромашка"_s, OrderDay,
                                        u"Иванов"_s, {}));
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
    EXPECT_EQ(ReadBytes(path), QByteArray("old"));
}

TEST_F(OrderFileTest, OpenedOrderBecomesTheBasketFileLineForLine)
{
    const QString orderPath = dir.file(u"order.txt"_s);
    const QString basketPath = dir.file(u"VitrellaOrder.txt"_s);
    const NameValueList order = BuildTextOrder({Line(u"A-1"_s, 3), Line(u"Б-2"_s, 10), Line(u"C"_s, 4, true)},
                                               u"ООО Ромашка"_s, OrderDay, u"Иванов"_s, u"123-45-67"_s);
    WriteTextOrder(orderPath, order);
    WriteBytes(basketPath, "OLD=1\r\nOTHER=2IsDelete\r\n");

    ASSERT_EQ(CheckOrderFile(orderPath), QString());
    ReplaceBasketFile(orderPath, basketPath);

    EXPECT_EQ(ReadBytes(basketPath), ReadBytes(orderPath));
    EXPECT_EQ(Utf8(NameValueList::Load(basketPath).Lines()), Utf8(order.Lines()));
    EXPECT_EQ(Entries(dir.path()), (QStringList{u"VitrellaOrder.txt"_s, u"order.txt"_s}));
}

TEST_F(OrderFileTest, CheckOrderFile)
{
    const QString wrong = u"Неверный формат файла заказа"_s;
    struct Case {
        const char *what;
        QByteArray content;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"first line Partner", "Partner=X\r\nA=1\r\n", QString()},
        {"only a Partner line", "Partner=X\r\n", QString()},
        {"anything, then Date", "A-1=3\r\nDate=1\r\n", QString()},
        {"a line without '=', then Date", "whatever\r\nDate=1\r\n", QString()},
        {"Date first, Partner second", "Date=1\r\nPartner=X\r\n", wrong},
        {"partner in lower case", "partner=X\r\nA=1\r\n", wrong},
        {"DATE in capitals", "A=1\r\nDATE=1\r\n", wrong},
        {"Partner without '='", "Partner\r\nA=1\r\n", wrong},
        {"one line that is not Partner", "Date=1\r\n", wrong},
        {"empty file", "", wrong},
        {"a basket file", "A-1=3\r\nB-2=1IsDelete\r\n", wrong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(u"check.txt"_s);
        WriteBytes(path, c.content);
        EXPECT_EQ(CheckOrderFile(path), c.expected);
    }
    const QString missing = dir.file(u"нет.txt"_s);
    EXPECT_EQ(CheckOrderFile(missing), u"Файл с именем "_s + missing + u" не существует"_s);
    EXPECT_EQ(CheckOrderFile(dir.path()), u"Файл с именем "_s + dir.path() + u" не существует"_s);
}

// ---------------------------------------------------------------- spreadsheet order

// Every non-empty cell of the workbook's first sheet, read by a real spreadsheet
// reader: cell name -> [value, type].
QJsonObject ReadWorkbook(const QString &path)
{
    // openpyxl goes by the file name's extension: hand it the bytes, so the content alone counts.
    static const char *script = R"(
import io, json, sys, openpyxl
book = openpyxl.load_workbook(io.BytesIO(open(sys.argv[1], 'rb').read()))
sheet = book.worksheets[0]
cells = {c.coordinate: [c.value, c.data_type] for row in sheet.iter_rows() for c in row if c.value is not None}
sys.stdout.write(json.dumps(cells))
)";
    QProcess python;
    const QString program = QFileInfo::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
    python.start(program, {u"-c"_s, QString::fromLatin1(script), path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 with openpyxl failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QJsonObject TextCells(const std::map<QString, QString> &cells)
{
    QJsonObject object;
    for (const auto &[name, value] : cells)
        object.insert(name, QJsonArray{value, u"s"_s});
    return object;
}

TEST_F(OrderFileTest, WorkbookHoldsTheOrderAsTextCells)
{
    struct Case {
        const char *what;
        QString touch, phone;
        std::vector<BasketLine> lines;
        std::map<QString, QString> expected;
    };
    const std::vector<Case> cases = {
        {"two lines around a marked one",
         u"Иванов"_s,
         u"123-45-67"_s,
         {Line(u"A-1"_s, 3, false, u"Болт М6"_s), Line(u"B-2"_s, 5, true, u"Анкер"_s),
          Line(u"007"_s, 12, false, u"Шайба"_s)},
         {{u"B1"_s, u"Заказ от 10.12.2014"_s},
          {u"B2"_s, u"ООО Ромашка"_s},
          {u"B3"_s, u"Контактное лицо: Иванов"_s},
          {u"B4"_s, u"Телефон: 123-45-67"_s},
          {u"A5"_s, u"Код"_s},
          {u"E5"_s, u"Заказ"_s},
          {u"A6"_s, u"A-1"_s},
          {u"B6"_s, u"Болт М6"_s},
          {u"E6"_s, u"3"_s},
          {u"A7"_s, u"007"_s},
          {u"B7"_s, u"Шайба"_s},
          {u"E7"_s, u"12"_s}}},
        {"no contact, no phone, only marked lines",
         {},
         {},
         {Line(u"A-1"_s, 3, true, u"Болт"_s)},
         {{u"B1"_s, u"Заказ от 10.12.2014"_s},
          {u"B2"_s, u"ООО Ромашка"_s},
          {u"B3"_s, u"Контактное лицо: "_s},
          {u"B4"_s, u"Телефон: "_s},
          {u"A5"_s, u"Код"_s},
          {u"E5"_s, u"Заказ"_s}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(u"Заказ.xlsx"_s);
        WriteSpreadsheetOrder(path, c.lines, u"ООО Ромашка"_s, OrderDay, c.touch, c.phone);
        EXPECT_EQ(ReadWorkbook(path), TextCells(c.expected));
        EXPECT_EQ(Entries(dir.path()), QStringList{u"Заказ.xlsx"_s});
    }
}

TEST_F(OrderFileTest, WorkbookReplacesAnExistingFile)
{
    const QString path = dir.file(u"order.xlsx"_s);
    WriteBytes(path, "old");
    WriteSpreadsheetOrder(path, {Line(u"A"_s, 1, false, u"a"_s)}, u"П"_s, OrderDay, {}, {});
    EXPECT_EQ(ReadWorkbook(path).value(u"A6"_s), (QJsonArray{u"A"_s, u"s"_s}));
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOther);   // an ordinary file, not a private temporary one
}

TEST_F(OrderFileTest, WorkbookInAMissingFolderThrowsAndWritesNothing)
{
    const QString folder = dir.file(u"missing"_s);
    EXPECT_THROW(WriteSpreadsheetOrder(folder + u"/order.xlsx"_s, {Line(u"A"_s, 1)}, u"П"_s, OrderDay, {}, {}),
                 AppError);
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
    EXPECT_EQ(ReadBytes(path), QByteArray("old"));
    EXPECT_EQ(Entries(dir.path()), QStringList{u"order.xlsx"_s});
}

// ---------------------------------------------------------------- file names

TEST(OrderFormatTest, ExtensionChoosesTheFormatWithLetterCase)
{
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
    EXPECT_EQ(DefaultOrderPath(u"txt"_s), home.path() + u"/Заказ.txt"_s);
}

TEST_F(OrderFileTest, RememberedNameOfTheOtherFormatFallsBackToTheDefault)
{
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

// ---------------------------------------------------------------- order mail

TEST_F(OrderFileTest, OrderMailMessage)
{
    const MailMessage message = OrderMailMessage(u"shop@example.com"_s, u"ООО Ромашка"_s, u"Иванов"_s,
                                                 u"123-45-67"_s, OrderDay, u"/home/u/Заказ.txt"_s);
    EXPECT_EQ(message.to, u"shop@example.com"_s);
    EXPECT_EQ(message.subject, u"Заказ ООО Ромашка"_s);
    EXPECT_EQ(message.body, u"Заказ от 10.12.2014\r\nОрганизация: ООО Ромашка\r\n"
                            u"Контактное лицо и телефон: Иванов 123-45-67"_s);
    EXPECT_EQ(message.attachments, QStringList{u"/home/u/Заказ.txt"_s});
    // The blank between contact person and phone stays when both are empty.
    EXPECT_TRUE(OrderMailMessage({}, u"П"_s, {}, {}, OrderDay, u"f"_s).body.endsWith(u"телефон:  "_s));
}

// A stand-in for xdg-email that records its arguments (NUL-separated) and exits with the code given.
QString FakeLauncher(const TestDir &dir, const QByteArray &tail)
{
    const QString path = dir.file(u"xdg-email"_s);
    WriteBytes(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args\"\n" + tail + "\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

TEST_F(OrderFileTest, XdgEmailGetsTheMessageAndReportsItsExitCode)
{
    const MailMessage message{u"shop@example.com"_s, u"Заказ ООО Ромашка"_s, u"Строка 1\r\nСтрока 2"_s,
                              {u"/tmp/Заказ.txt"_s}};
    const QString launcher = FakeLauncher(dir, "exit 0");
    XdgEmailHandler handler(launcher);
    EXPECT_TRUE(handler.Send(message));
    const QList<QByteArray> arguments = ReadBytes(launcher + u".args"_s).split('\0');
    QStringList received;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        received << QString::fromUtf8(arguments[i]);
    EXPECT_EQ(received, (QStringList{u"--utf8"_s, u"--subject"_s, u"Заказ ООО Ромашка"_s, u"--body"_s,
                                     u"Строка 1\r\nСтрока 2"_s, u"--attach"_s, u"/tmp/Заказ.txt"_s,
                                     u"shop@example.com"_s}));

    // No address: no recipient argument at all.
    EXPECT_EQ(XdgEmailHandler::Arguments({QString(), u"S"_s, u"B"_s, {u"/f"_s}}).last(), u"/f"_s);
}

TEST_F(OrderFileTest, XdgEmailFailures)
{
    XdgEmailHandler failing(FakeLauncher(dir, "exit 3"));   // "no mail program found"
    EXPECT_FALSE(failing.Send({u"a@b"_s, u"s"_s, u"b"_s, {}}));
    XdgEmailHandler missing(dir.file(u"no-such-program"_s));
    EXPECT_FALSE(missing.Send({u"a@b"_s, u"s"_s, u"b"_s, {}}));
}

TEST_F(OrderFileTest, XdgEmailStillRunningAfterTheWaitCountsAsStartedAndIsLeftRunning)
{
    const QString launcher = FakeLauncher(dir, "sleep 1");
    XdgEmailHandler slow(launcher, 100);
    EXPECT_TRUE(slow.Send({u"a@b"_s, u"s"_s, u"b"_s, {}}));
    const QList<QProcess *> running = QCoreApplication::instance()->findChildren<QProcess *>();
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first()->state(), QProcess::Running);
    EXPECT_TRUE(running.first()->waitForFinished(5000));
    EXPECT_EQ(running.first()->exitCode(), 0);   // it ran to its end, nobody killed it
}

} // namespace
