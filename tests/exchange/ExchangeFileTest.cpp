/*
 * Checks the reader and writer of the text exchange file. The file has a header line beginning
 * with VITRELLA, group lines up to a "###" line, then product lines of thirteen
 * semicolon-separated fields; semicolons and line breaks inside texts travel as <SEMICOLON> and
 * <BR> markers. The reading tests build text from one well-formed product line with selected
 * fields changed and compare decoded fields one by one. The writing tests check exact field forms
 * and Windows-1251 bytes with CR LF endings, read written files back, and check that a refused
 * write leaves nothing new in the folder and keeps any earlier file.
 */
#include "TestSupport.h"
#include "core/AppError.h"
#include "core/TextFile.h"
#include "db/ProductData.h"
#include "db/ProductGroupsData.h"
#include "exchange/ExchangeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

// Readable values in failure messages.
static void PrintTo(const Money &value, std::ostream *os) { *os << value.toString().toStdString(); }

namespace {

// Everything in the folder, hidden files too: a leftover temporary file shows here.
QStringList Entries(const QString &folder)
{
    // Hidden and system entries are listed so a temporary file left by a refused write is seen;
    // sorting by name makes the list comparable with a fixed QStringList.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

ProductGroupRow Group(qint32 code, const QString &name, std::optional<qint32> parent, qint32 sortNumber)
{
    ProductGroupRow group;
    group.code = code;
    group.name = name;
    group.parentCode = parent;
    group.sortNumber = sortNumber;
    return group;
}

ProductRow Product(const QString &code)
{
    ProductRow product;
    product.code = code;
    return product;
}

// Compares field by field so a failure names the field that differs, the source line number
// included.
void ExpectProduct(const ExchangeProduct &actual, const ExchangeProduct &expected)
{
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.groupCode, expected.groupCode);
    EXPECT_EQ(actual.maker, expected.maker);
    EXPECT_EQ(actual.quantityPack, expected.quantityPack);
    EXPECT_EQ(actual.price, expected.price);
    EXPECT_EQ(actual.isOrder, expected.isOrder);
    EXPECT_EQ(actual.isStock, expected.isStock);
    EXPECT_EQ(actual.checksum, expected.checksum);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.rest, expected.rest);
    EXPECT_EQ(actual.barcode, expected.barcode);
    EXPECT_EQ(actual.isNew, expected.isNew);
    EXPECT_EQ(actual.line, expected.line);
}

void ExpectGroup(const ExchangeGroup &actual, const ExchangeGroup &expected)
{
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.parentCode, expected.parentCode);
    EXPECT_EQ(actual.sortNumber, expected.sortNumber);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.line, expected.line);
}

// ---- Reading ----

// A well-formed product line; a case changes some of its fields (1-based).
const QStringList BaseFields = {u"P"_s, u"7"_s, u"M"_s, u"2"_s, u"10"_s, u"0"_s, u"1"_s,
                                u"55"_s, u"D"_s, u"N"_s, u"3"_s, u"B"_s, u"0"_s};

// Changes are keyed by 1-based field number, e.g. {{10, "A<SEMICOLON>B"}} replaces the name "N"
// and leaves the other twelve fields.
QString ProductLine(const std::map<int, QString> &changes = {})
{
    QStringList fields = BaseFields;
    for (const auto &[number, value] : changes)
        fields[number - 1] = value;
    return fields.join(u';');
}

ExchangeProduct BaseProduct()
{
    ExchangeProduct p;
    p.code = u"P"_s;
    p.groupCode = 7;
    p.maker = u"M"_s;
    p.quantityPack = Money::fromInt(2);
    p.price = Money::fromInt(10);
    p.isOrder = 0;
    p.isStock = 1;
    p.checksum = u"55"_s;
    p.description = u"D"_s;
    p.name = u"N"_s;
    p.rest = Money::fromInt(3);
    p.barcode = u"B"_s;
    p.isNew = 0;
    p.line = 3;
    return p;
}

ExchangeData ParseOneProduct(const QString &line)
{
    return ParseExchangeText(u"VITRELLA1.5\r\n###\r\n"_s + line + u"\r\n"_s);
}

TEST(ExchangeFileTest, ProductFieldsAreDecoded)
{
    struct Case {
        const char *what;
        QString line;
        void (*change)(ExchangeProduct &);
    };
    // Prices "1234,50" and "1234.50" both give 12,345,000 units, so one unit is a ten-thousandth;
    // the pack 0.123456788999999997 rounds to 0.1235, i.e. 1235 units. Markers are decoded only in
    // upper case, and <BR> only in the description. An empty stock gives a default Money, and
    // anything after the thirteenth field is ignored.
    const std::vector<Case> cases = {
        {"plain", ProductLine(), [](ExchangeProduct &) {}},
        {"name A;B", ProductLine({{10, u"A<SEMICOLON>B"_s}}), [](ExchangeProduct &p) { p.name = u"A;B"_s; }},
        {"description of two lines", ProductLine({{9, u"x<SEMICOLON>y<BR>z"_s}}),
         [](ExchangeProduct &p) { p.description = u"x;y\r\nz"_s; }},
        {"every occurrence", ProductLine({{9, u"<BR>a<SEMICOLON>b<SEMICOLON><BR>"_s}}),
         [](ExchangeProduct &p) { p.description = u"\r\na;b;\r\n"_s; }},
        {"markers only in upper case", ProductLine({{9, u"a<br>b<Semicolon>"_s}, {10, u"<semicolon>"_s}}),
         [](ExchangeProduct &p) {
             // Lower- and mixed-case markers stay as written text.
             p.description = u"a<br>b<Semicolon>"_s;
             p.name = u"<semicolon>"_s;
         }},
        {"no line breaks in the name", ProductLine({{10, u"a<BR>b"_s}}), [](ExchangeProduct &p) { p.name = u"a<BR>b"_s; }},
        {"comma price", ProductLine({{5, u"1234,50"_s}}), [](ExchangeProduct &p) { p.price = Money::fromUnits(12'345'000); }},
        {"dot price", ProductLine({{5, u"1234.50"_s}}), [](ExchangeProduct &p) { p.price = Money::fromUnits(12'345'000); }},
        {"pack rounded to four decimals", ProductLine({{4, u"0.123456788999999997"_s}}),
         [](ExchangeProduct &p) { p.quantityPack = Money::fromUnits(1235); }},
        {"empty stock", ProductLine({{11, QString()}}), [](ExchangeProduct &p) { p.rest = Money(); }},
        {"negative stock", ProductLine({{11, u"-3,5"_s}}), [](ExchangeProduct &p) { p.rest = Money::fromUnits(-35'000); }},
        {"empty texts", ProductLine({{3, QString()}, {8, QString()}, {9, QString()}, {10, QString()}, {12, QString()}}),
         [](ExchangeProduct &p) { p.maker = p.checksum = p.description = p.name = p.barcode = QString(); }},
        {"flags as stored", ProductLine({{6, u"2"_s}, {7, u"-1"_s}, {13, u"1"_s}}),
         [](ExchangeProduct &p) {
             // Flag values other than 0 and 1 are kept as stored, not folded to a boolean.
             p.isOrder = 2;
             p.isStock = -1;
             p.isNew = 1;
         }},
        {"text after the thirteenth field", ProductLine() + u";extra;more"_s, [](ExchangeProduct &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ExchangeData data = ParseOneProduct(c.line);
        ASSERT_EQ(data.products.size(), 1u);
        ExchangeProduct expected = BaseProduct();
        c.change(expected);
        ExpectProduct(data.products[0], expected);
    }
}

TEST(ExchangeFileTest, GroupNameIsTheWholeRestOfTheLine)
{
    const ExchangeData data = ParseExchangeText(
        u"VITRELLA1.5\r\n5;0;1;Инструменты; ручные;\r\n6;5;-2;\r\n7;5;3\r\n###\r\n"_s);
    ASSERT_EQ(data.groups.size(), 3u);
    ExpectGroup(data.groups[0], {5, 0, 1, u"Инструменты; ручные;"_s, 2});
    ExpectGroup(data.groups[1], {6, 5, -2, QString(), 3});
    ExpectGroup(data.groups[2], {7, 5, 3, QString(), 4});
    EXPECT_TRUE(data.products.empty());
}

TEST(ExchangeFileTest, FirstLineMustBeginWithTheWordVitrella)
{
    struct Case {
        QString firstLine;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {u"VITRELLA1.5"_s, true},  {u"VITRELLA2.0"_s, true},   {u"VITRELLA"_s, true},
        {u"vitrella1.5"_s, false}, {u" VITRELLA1.5"_s, false}, {u"VITRELL"_s, false},
        {u"1;0;1;Группа"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.firstLine.toStdString());
        const QString text = c.firstLine + u"\r\n###\r\n"_s + ProductLine() + u"\r\n"_s;
        if (c.accepted) {
            EXPECT_EQ(ParseExchangeText(text).products.size(), 1u);
            continue;
        }
        try {
            ParseExchangeText(text);
            ADD_FAILURE() << "accepted";
        } catch (const ExchangeError &error) {
            EXPECT_EQ(error.reason(), ExchangeError::Reason::NoHeader);
            EXPECT_EQ(error.line(), 1);
            EXPECT_TRUE(error.message().startsWith(u"Строка 1: "_s)) << error.what();
        }
    }
}

TEST(ExchangeFileTest, EmptyFileHasNoHeader)
{
    try {
        ParseExchangeText(QString());
        ADD_FAILURE() << "accepted";
    } catch (const ExchangeError &error) {
        EXPECT_EQ(error.reason(), ExchangeError::Reason::NoHeader);
    }
}

TEST(ExchangeFileTest, BrokenLinesAreRefusedWithTheirLineNumber)
{
    using R = ExchangeError::Reason;
    const QString H = u"VITRELLA1.5"_s;
    const QString G = u"1;0;1;Группа"_s;
    const QString E = u"###"_s;
    const QString P = ProductLine();
    struct Case {
        QStringList lines;
        R reason;
        int line;
        QString fragment;
    };
    const std::vector<Case> cases = {
        {{H}, R::NoGroupEnd, 1, u"###"_s},
        {{H, G, P}, R::NoGroupEnd, 3, u"###"_s},
        {{H, u"## #"_s}, R::NoGroupEnd, 2, u"###"_s},
        {{H, G, u";0;1;Б"_s, E}, R::BadField, 3, u"пустое поле 1"_s},
        {{H, G, u"x;0;1;Б"_s, E}, R::BadField, 3, u"поле 1"_s},
        {{H, u"3000000000;0;1;Б"_s, E}, R::BadField, 2, u"поле 1"_s},
        {{H, u"2;;1;Б"_s, E}, R::BadField, 2, u"пустое поле 2"_s},
        {{H, u"2;0"_s, E}, R::BadField, 2, u"пустое поле 3"_s},
        {{H, u"2;0;1.5;Б"_s, E}, R::BadField, 2, u"поле 3"_s},
        {{H, u"2;0; 1;Б"_s, E}, R::BadField, 2, u"поле 3"_s},
        {{H, G, E, P, ProductLine({{2, u"7a"_s}})}, R::BadField, 5, u"поле 2"_s},
        {{H, G, E, P, ProductLine({{4, QString()}})}, R::BadField, 5, u"пустое поле 4"_s},
        {{H, G, E, P, ProductLine({{4, u"1.2.3"_s}})}, R::BadField, 5, u"поле 4"_s},
        {{H, G, E, P, ProductLine({{5, QString()}})}, R::BadField, 5, u"пустое поле 5"_s},
        {{H, G, E, P, ProductLine({{6, u"yes"_s}})}, R::BadField, 5, u"поле 6"_s},
        {{H, G, E, P, ProductLine({{7, u"40000"_s}})}, R::BadField, 5, u"поле 7"_s},
        {{H, G, E, P, ProductLine({{11, u"x"_s}})}, R::BadField, 5, u"поле 11"_s},
        {{H, G, E, P, ProductLine({{13, QString()}})}, R::BadField, 5, u"пустое поле 13"_s},
        // Eleven fields: barcode and new-product flag are empty, and the flag is required.
        {{H, G, E, P, BaseFields.mid(0, 11).join(u';')}, R::BadField, 5, u"пустое поле 13"_s},
        {{H, E, P, QString(), P}, R::BadField, 4, u"пустое поле 2"_s},
    };
    // Each case is joined with CR LF plus a final CR LF; the message must begin with "Строка N: "
    // for the expected line N.
    for (const Case &c : cases) {
        const QString text = c.lines.join(u"\r\n"_s) + u"\r\n"_s;
        SCOPED_TRACE(text.toStdString());
        try {
            ParseExchangeText(text);
            ADD_FAILURE() << "accepted";
        } catch (const ExchangeError &error) {
            EXPECT_EQ(error.reason(), c.reason);
            EXPECT_EQ(error.line(), c.line);
            EXPECT_TRUE(error.message().startsWith(u"Строка "_s + QString::number(c.line) + u": "_s)) << error.what();
            EXPECT_TRUE(error.message().contains(c.fragment)) << error.what();
        }
    }
}

TEST(ExchangeFileTest, AnyLineEndIsAccepted)
{
    // Lines: header 1, group 2, "###" 3, products 4 and 5.
    const QStringList lines = {u"VITRELLA1.5"_s, u"1;0;1;Овощи"_s, u"###"_s, ProductLine(),
                               ProductLine({{1, u"Свёкла"_s}})};
    const std::vector<std::pair<const char *, QString>> texts = {
        {"CR LF", lines.join(u"\r\n"_s) + u"\r\n"_s},
        {"lone CR", lines.join(u'\r') + u'\r'},
        {"lone LF", lines.join(u'\n') + u'\n'},
        {"mixed, no final end", lines[0] + u'\n' + lines[1] + u'\r' + lines[2] + u"\r\n"_s + lines[3] + u'\n' + lines[4]},
    };
    TestDir dir;
    for (const auto &[what, text] : texts) {
        SCOPED_TRACE(what);
        // Written as Windows-1251 bytes and read from disk, so the Cyrillic code "Свёкла" also
        // checks decoding.
        const QString path = dir.file(u"vitr.txt"_s);
        WriteBytes(path, EncodeWin1251(text));
        const ExchangeData data = ReadExchangeFile(path);
        ASSERT_EQ(data.groups.size(), 1u);
        ExpectGroup(data.groups[0], {1, 0, 1, u"Овощи"_s, 2});
        ASSERT_EQ(data.products.size(), 2u);
        ExchangeProduct first = BaseProduct();
        first.line = 4;
        ExpectProduct(data.products[0], first);
        EXPECT_EQ(data.products[1].code, u"Свёкла"_s);
        EXPECT_EQ(data.products[1].line, 5);
    }
}

// ---- Writing ----

TEST(ExchangeFileTest, LinesAreWrittenInTheirFieldForms)
{
    // Pack 1.2 is written with every digit the double holds ("1.19999999999999996"), price always
    // with two decimals ("1234.50"), stock in short form ("-3.5"). In the description each CR LF,
    // LF and CR becomes <BR>. In the name ';' becomes <SEMICOLON> but line breaks become spaces.
    ProductRow full = Product(u"A-1"_s);
    full.productGroupCode = 12;
    full.maker = u"Ёж"_s;
    full.quantityPack = 1.2;
    full.price = 1234.5;
    full.isOrder = 1;
    full.isStock = 2;
    full.checksum = u"98765"_s;
    full.description = u"x;y\r\nz\nw\rv"_s;
    full.name = u"A;B\r\nC\nD"_s;
    full.rest = -3.5;
    full.barcode = u"4600000000017"_s;
    full.isNew = 1;

    ProductRow cents = Product(u"C"_s);
    cents.price = 0.125; // two decimals, halves away from zero

    const std::vector<std::pair<QString, QString>> products = {
        {ExchangeProductLine(Product(u"P2"_s)), u"P2;0;;0;0.00;0;0;;;;0;;0"_s},
        {ExchangeProductLine(full),
         u"A-1;12;Ёж;1.19999999999999996;1234.50;1;2;98765;x<SEMICOLON>y<BR>z<BR>w<BR>v;A<SEMICOLON>B C D;-3.5;4600000000017;1"_s},
        {ExchangeProductLine(cents), u"C;0;;0;0.13;0;0;;;;0;;0"_s},
    };
    for (const auto &[actual, expected] : products)
        EXPECT_EQ(actual, expected);

    // Group names go out raw, ';' included, with each line break turned into a space; a missing
    // parent is written as 0.
    const std::vector<std::pair<QString, QString>> groups = {
        {ExchangeGroupLine(Group(7, u"Инструменты; ручные"_s, std::nullopt, 3)), u"7;0;3;Инструменты; ручные"_s},
        {ExchangeGroupLine(Group(8, u"две\r\nстроки\nи\rещё"_s, 7, -1)), u"8;7;-1;две строки и ещё"_s},
        {ExchangeGroupLine(Group(9, QString(), 0, 0)), u"9;0;0;"_s},
    };
    for (const auto &[actual, expected] : groups)
        EXPECT_EQ(actual, expected);
}

// Every line, the last included, ends with CR LF, and an empty catalogue still gets the header and
// "###". Whole quantities are written without decimals ("12") and price 99.9 as "99.90".
TEST(ExchangeFileTest, FileBytesAreWindows1251WithCrLfAfterEveryLine)
{
    ProductRow product = Product(u"A-1"_s);
    product.productGroupCode = 2;
    product.maker = u"Ёж"_s;
    product.quantityPack = 12;
    product.price = 99.9;
    product.isStock = 1;
    product.checksum = u"123"_s;
    product.description = u"x;y\r\nz"_s;
    product.name = u"Свёкла"_s;
    product.rest = 3.5;
    product.barcode = u"460"_s;
    product.isNew = 1;

    struct Case {
        const char *what;
        std::vector<ProductGroupRow> groups;
        std::vector<ProductRow> products;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"groups and a product",
         {Group(1, u"Овощи"_s, std::nullopt, 1), Group(2, u"Морковь"_s, 1, 2)},
         {product},
         QByteArray("VITRELLA1.5\r\n"
                    "1;0;1;\xCE\xE2\xEE\xF9\xE8\r\n"
                    "2;1;2;\xCC\xEE\xF0\xEA\xEE\xE2\xFC\r\n"
                    "###\r\n"
                    "A-1;2;\xA8\xE6;12;99.90;0;1;123;x<SEMICOLON>y<BR>z;\xD1\xE2\xB8\xEA\xEB\xE0;3.5;460;1\r\n")},
        {"no groups", {}, {Product(u"P"_s)}, QByteArray("VITRELLA1.5\r\n###\r\nP;0;;0;0.00;0;0;;;;0;;0\r\n")},
        {"empty catalogue", {}, {}, QByteArray("VITRELLA1.5\r\n###\r\n")},
    };
    TestDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(u"vitr.txt"_s);
        WriteExchangeFile(path, c.groups, c.products);
        EXPECT_EQ(ReadBytes(path), c.bytes);
    }
}

TEST(ExchangeFileTest, WrittenFileReadsBack)
{
    const std::vector<ProductGroupRow> groups = {
        Group(1, u"Овощи"_s, std::nullopt, 1),
        Group(2147483647, u"Инструменты; ручные"_s, 1, 2),
        Group(3, u"две\r\nстроки"_s, 2147483647, -5),
        Group(-4, QString(), -1, 0),
    };

    ProductRow cyrillic = Product(u"ВК-001"_s);
    cyrillic.productGroupCode = 2147483647;
    cyrillic.maker = u"Ёлка"_s;
    cyrillic.quantityPack = 0.123456789;
    cyrillic.price = 1234.5;
    cyrillic.isOrder = 1;
    cyrillic.checksum = u"98765432"_s;
    cyrillic.description = u"Первая; строка\r\nвторая"_s;
    cyrillic.name = u"Свёкла; молодая"_s;
    cyrillic.rest = -3.5;
    cyrillic.barcode = u"4600000000017"_s;
    cyrillic.isNew = 1;

    ProductRow tricky = Product(u"T/1"_s);
    tricky.productGroupCode = -4;
    tricky.quantityPack = 123456789012.345678; // written with 18 significant digits
    tricky.price = 0.005;
    tricky.isOrder = 2;
    tricky.isStock = 1;
    tricky.description = u"see <BR> here\nlone LF\rlone CR"_s;
    tricky.name = u"две\r\nстроки"_s;
    tricky.rest = 1e-5;

    const std::vector<ProductRow> products = {cyrillic, Product(u"P-null"_s), tricky};

    TestDir dir;
    const QString path = dir.file(u"vitr.txt"_s);
    WriteExchangeFile(path, groups, products);
    const ExchangeData data = ReadExchangeFile(path);

    ASSERT_EQ(data.groups.size(), 4u);
    ExpectGroup(data.groups[0], {1, 0, 1, u"Овощи"_s, 2});
    ExpectGroup(data.groups[1], {2147483647, 1, 2, u"Инструменты; ручные"_s, 3});
    ExpectGroup(data.groups[2], {3, 2147483647, -5, u"две строки"_s, 4});
    ExpectGroup(data.groups[3], {-4, -1, 0, QString(), 5});

    ASSERT_EQ(data.products.size(), 3u);
    ExchangeProduct first;
    first.code = u"ВК-001"_s;
    first.groupCode = 2147483647;
    first.maker = u"Ёлка"_s;
    // 0.123456789 rounds at the fourth decimal to 0.1235.
    first.quantityPack = Money::fromUnits(1235);
    first.price = Money::fromUnits(12'345'000);
    first.isOrder = 1;
    first.checksum = u"98765432"_s;
    first.description = u"Первая; строка\r\nвторая"_s;
    first.name = u"Свёкла; молодая"_s;
    first.rest = Money::fromUnits(-35'000);
    first.barcode = u"4600000000017"_s;
    first.isNew = 1;
    first.line = 7;
    ExpectProduct(data.products[0], first);

    ExchangeProduct empty;
    empty.code = u"P-null"_s;
    empty.line = 8;
    ExpectProduct(data.products[1], empty);
    // A product with no texts reads back with null strings, not merely empty ones.
    EXPECT_TRUE(data.products[1].maker.isNull());
    EXPECT_TRUE(data.products[1].description.isNull());

    ExchangeProduct third;
    third.code = u"T/1"_s;
    third.groupCode = -4;
    // 123456789012.345678 rounded to four decimals is 123456789012.3457, i.e.
    // 1,234,567,890,123,457 units.
    third.quantityPack = Money::fromUnits(1'234'567'890'123'457);
    third.price = Money::fromUnits(100); // 0.01: FormatMoneyDot rounds the half cent up
    third.isOrder = 2;
    third.isStock = 1;
    // The literal "<BR>" is written as it stands and read back as a line break; lone LF and CR
    // each come back as CR LF.
    third.description = u"see \r\n here\r\nlone LF\r\nlone CR"_s;
    third.name = u"две строки"_s;
    third.rest = Money(); // "1.00000000000000008e-05" is below a ten-thousandth
    third.line = 9;
    ExpectProduct(data.products[2], third);
}

TEST(ExchangeFileTest, WriterRefusesWhatTheFileCannotCarry)
{
    // A valid product "OK" comes first, so the refusal is for the second row, and the message must
    // name its code K-7.
    const auto withField = [](void (*set)(ProductRow &)) {
        ProductRow product = Product(u"K-7"_s);
        set(product);
        return std::vector<ProductRow>{Product(u"OK"_s), product};
    };
    struct Case {
        const char *what;
        std::vector<ProductGroupRow> groups;
        std::vector<ProductRow> products;
        QStringList fragments;
    };
    // The code, trade mark and barcode have no marker for ';' or line breaks, so either is
    // refused. The message shows a code's line break as a blank ("K 7"). A character outside
    // Windows-1251 is refused in any product or group text.
    const std::vector<Case> cases = {
        {"character outside the code page in a product", {},
         withField([](ProductRow &p) { p.description = u"чай 中"_s; }), {u"K-7"_s, u"中"_s, u"Windows-1251"_s}},
        {"character outside the code page in a group", {Group(1, u"ok"_s, 0, 1), Group(5, u"смайлик 😀"_s, 0, 2)}, {},
         {u"Группа 5"_s, u"😀"_s}},
        {"';' in the code", {}, withField([](ProductRow &p) { p.code = u"K;7"_s; }), {u"K;7"_s, u"код"_s}},
        {"';' in the trade mark", {}, withField([](ProductRow &p) { p.maker = u"A;B"_s; }),
         {u"K-7"_s, u"торговая марка"_s}},
        {"';' in the barcode", {}, withField([](ProductRow &p) { p.barcode = u"46;00"_s; }), {u"K-7"_s, u"штрихкод"_s}},
        {"line break in the code", {}, withField([](ProductRow &p) { p.code = u"K\r\n7"_s; }), {u"K 7"_s, u"код"_s}},
        {"line break in the barcode", {}, withField([](ProductRow &p) { p.barcode = u"46\n00"_s; }),
         {u"K-7"_s, u"штрихкод"_s}},
        {"quantity too large", {}, withField([](ProductRow &p) { p.rest = 1e30; }), {u"K-7"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so an empty listing at the end shows the refused write left
        // neither the file nor a temporary file.
        TestDir dir;
        try {
            WriteExchangeFile(dir.file(u"vitr.txt"_s), c.groups, c.products);
            ADD_FAILURE() << "written";
        } catch (const AppError &error) {
            for (const QString &fragment : c.fragments)
                EXPECT_TRUE(error.message().contains(fragment)) << error.what() << " lacks " << fragment.toStdString();
        }
        EXPECT_EQ(Entries(dir.path()), QStringList());
    }
}

TEST(ExchangeFileTest, ALongFileKeepsEveryLineAndIsRefusedAtTheLineThatCannotBeWritten)
{
    // Long enough to be encoded in several batches; the bad product deep in a later one.
    std::vector<ProductRow> products;
    // 20000 products, each with a long name.
    for (int i = 0; i < 20000; ++i) {
        products.push_back(Product(u"P-%1"_s.arg(i)));
        products.back().name = u"Товар номер %1 с длинным наименованием"_s.arg(i);
    }
    TestDir dir;
    const QString path = dir.file(u"vitr.txt"_s);
    WriteExchangeFile(path, {Group(1, u"Группа"_s, std::nullopt, 1)}, products);
    const ExchangeData data = ReadExchangeFile(path);
    ASSERT_EQ(data.products.size(), products.size());
    // Spot-checks every 997th product; line i + 4 because header, one group and "###" come first.
    for (size_t i = 0; i < products.size(); i += 997) {
        EXPECT_EQ(data.products[i].code, products[i].code);
        EXPECT_EQ(data.products[i].name, products[i].name);
        EXPECT_EQ(data.products[i].line, int(i) + 4);
    }
    EXPECT_EQ(data.products.back().code, products.back().code);

    products[15000].name = u"чай 中"_s;
    // Removed so the empty listing at the end shows the refused write created nothing.
    QFile::remove(path);
    try {
        WriteExchangeFile(path, {}, products);
        ADD_FAILURE() << "written";
    } catch (const AppError &error) {
        EXPECT_TRUE(error.message().contains(u"Товар «P-15000»"_s)) << error.what();
        EXPECT_TRUE(error.message().contains(u"中"_s)) << error.what();
    }
    EXPECT_EQ(Entries(dir.path()), QStringList());
}

TEST(ExchangeFileTest, RefusedWriteKeepsThePreviousFile)
{
    TestDir dir;
    const QString path = dir.file(u"vitr.txt"_s);
    WriteBytes(path, "old");
    // A code outside Windows-1251 makes the whole write fail; the earlier content "old" stays, and
    // only vitr.txt remains in the folder.
    EXPECT_THROW(WriteExchangeFile(path, {}, {Product(u"中"_s)}), AppError);
    EXPECT_EQ(ReadBytes(path), QByteArray("old"));
    EXPECT_EQ(Entries(dir.path()), QStringList{u"vitr.txt"_s});
}

TEST(ExchangeFileTest, PictureFileNameDropsForbiddenCharacters)
{
    // Listed punctuation, '/' and '.' included, is dropped and Cyrillic letters and '-' are kept
    // before ".jpg" is added; a code made only of such characters plus "X" becomes "X.jpg".
    const std::vector<std::pair<QString, QString>> cases = {
        {u"ВК-001"_s, u"ВК-001.jpg"_s},
        {u"A/B.1"_s, u"AB1.jpg"_s},
        {u"AB1"_s, u"AB1.jpg"_s}, // shares the file of "A/B.1"
        {u"~!@$%^&*\"№;:?',./|\\`X"_s, u"X.jpg"_s},
    };
    for (const auto &[code, name] : cases)
        EXPECT_EQ(PictureFileName(code), name) << code.toStdString();
}

} // namespace
