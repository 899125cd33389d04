/*
 * Tests for the helpers behind editing a product. The pure ones pick the group of a new product
 * from the tree selection, read numbers as users type them, turn a picture file or bytes into a
 * large picture, a thumbnail, a checksum and a date, and reject bytes that are not JPEG with a
 * sentence naming the source. ProductStoreTest runs against a real catalogue file. It checks the
 * order of CheckProduct's problems, that a failed SaveProduct changes nothing, that text
 * Windows-1251 cannot hold is found by field, and that deletes are committed.
 */
#include "TestSupport.h"

#include "admin/ProductEditing.h"
#include "core/AppError.h"
#include "core/Checksum.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The same kind of synthetic JPEG as in the recompression tests, with a different fill pattern.
QByteArray Jpeg(int width, int height)
{
    Bitmap bitmap{width, height, 3, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = uint8_t(i * 7 % 251);
    return EncodeJpeg(bitmap, 95);
}

TEST(ProductEditingTest, NewProductsStartInTheGroupOfTheSelectedNode)
{
    const std::vector<ProductGroupRow> groups = {
        {1, u"Крепёж"_s, 0, 1}, {2, u"  Болты"_s, 1, 2}, {3, u"Инструмент"_s, 0, 3}};
    const struct {
        std::optional<QString> node;
        qint32 group;
    } cases[] = {
        {u"Болты [14]"_s, 2},      // the count is cut off, the stored name trimmed
        {u"Инструмент"_s, 3},
        {u"Весь товар"_s, 3},      // no group of that name: the last one
        {std::nullopt, 1},         // nothing selected: the first
    };
    for (const auto &c : cases)
        EXPECT_EQ(DefaultGroupForNewProduct(groups, c.node), c.group) << c.node.value_or(u"-"_s).toStdString();
    // With no groups at all there is no group code to give, so the result is 0.
    EXPECT_EQ(DefaultGroupForNewProduct({}, u"Весь товар"_s), 0);
}

TEST(ProductEditingTest, TypedNumbers)
{
    const struct {
        const char16_t *text;
        std::optional<double> value;
    } cases[] = {
        {u"1 250,50", 1250.5}, {u"1250.5", 1250.5}, {u"", 0.0}, {u" 7 ", 7.0}, {u"-3", -3.0},
        {u"1,5x", std::nullopt}, {u"1.2.3", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseTypedNumber(QString::fromUtf16(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

TEST(ProductEditingTest, PictureFilesFollowThePictureRules)
{
    TestDir dir;
    const struct {
        int width, height;
        bool keptAsChosen;
        QSize large, small;
    } cases[] = {
        {1024, 768, false, {800, 600}, {133, 100}},   // over both limits: shrunk
        {1000, 500, true, {1000, 500}, {150, 75}},    // over one limit only: the file's own bytes
        {120, 80, true, {120, 80}, {120, 80}},        // small pictures are never enlarged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const QByteArray bytes = Jpeg(c.width, c.height);
        const QString path = dir.file(u"p.jpg"_s);
        WriteBytes(path, bytes);
        const ProductPicture picture = PictureFromFile(path);
        // Comparing with the written bytes tells whether the file was kept as it is or encoded
        // again.
        EXPECT_EQ(picture.image == bytes, c.keptAsChosen);
        EXPECT_EQ(JpegSize(picture.image), c.large);
        EXPECT_EQ(JpegSize(picture.smallImage), c.small);
        // The checksum is ChecksumOfBytes of the stored large image, as decimal text, so it
        // matches the bytes that are actually saved.
        EXPECT_EQ(picture.checksum, QString::number(ChecksumOfBytes(picture.image.constData(), picture.image.size())));
        EXPECT_EQ(picture.updateDate, QDate::currentDate());
    }
}

TEST(ProductEditingTest, AFileThatIsNoPictureIsRefusedByName)
{
    TestDir dir;
    const QString path = dir.file(u"price.jpg"_s);
    // The file name ends in .jpg but its content is not a picture; the error must name the path so
    // the user knows which file was refused.
    WriteBytes(path, "not a picture at all");
    try {
        PictureFromFile(path);
        ADD_FAILURE() << "no error";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
    // A file that does not exist is refused with AppError as well.
    EXPECT_THROW(PictureFromFile(dir.file(u"missing.jpg"_s)), AppError);
}

// Bytes that are no picture the catalogue can take are refused in one sentence that
// says what they are; the decoder's own words go behind it, never repeated in it.
TEST(ProductEditingTest, BytesThatAreNoJpegAreSaidWhatTheyAre)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A real PNG made through QImage, so the message can name the format it actually is.
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
    QByteArray damaged = Jpeg(40, 30);
    // Only the first 20 bytes of a JPEG are kept, so the data starts as a JPEG but cannot be
    // decoded.
    damaged.truncate(20);
    const QString source = u"Файл по адресу http://example.com/a.jpg"_s;
    const struct {
        const char *name;
        QByteArray bytes;
        QString message;
    } cases[] = {
        {"png", png, source + u" не является изображением JPEG (это изображение PNG)"_s},
        {"web page", "\r\n<!DOCTYPE html><html><body>Нет такой страницы</body></html>",
         source + u" не является изображением JPEG (это веб-страница)"_s},
        {"something else", "PK\x03\x04", source + u" не является изображением JPEG"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PictureFromBytes(c.bytes, source);
            ADD_FAILURE() << "no error";
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), c.message);
            // The decoder's own words go into detail(), never into the message.
            EXPECT_FALSE(e.detail().isEmpty());
        }
    }
    // A JPEG the decoder cannot read is said in its words, once.
    try {
        PictureFromBytes(damaged, source);
        ADD_FAILURE() << "no error";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().startsWith(source + u": "_s)) << e.message().toStdString();
        // "JPEG" appears once, so the source sentence and the decoder's words do not both repeat
        // it.
        EXPECT_EQ(e.message().count(u"JPEG"_s), 1) << e.message().toStdString();
    }
}

class ProductStoreTest : public ::testing::Test {
protected:
    // Every test starts from a new file holding one group and product A-1. It is saved with no old
    // code, that is, as a new product.
    void SetUp() override
    {
        path = dir.file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        dm.qryProductGroups.Post({1, u"Группа"_s, 0, 1});
        SaveProduct(dm, std::nullopt, product(u"A-1"_s, u"Болт"_s));
    }
    void TearDown() override { dm.Disconnect(); }

    static ProductRow product(const QString &code, const QString &name, qint32 group = 1)
    {
        ProductRow row;
        row.code = code;
        row.name = name;
        row.productGroupCode = group;
        row.quantityPack = 1;
        return row;
    }

    TestDir dir;
    QString path;
    TDM dm;
};

TEST_F(ProductStoreTest, ChecksComeInTheirOrder)
{
    const struct {
        // isNew decides whether a code that already exists counts as a duplicate: a product being
        // saved under its own code is not one.
        ProductRow row;
        bool isNew;
        ProductProblem problem;
    } cases[] = {
        {product(u"A-1"_s, u"Другой"_s), true, ProductProblem::DuplicateCode},
        {product(u"A-1"_s, u"Болт"_s), false, ProductProblem::None},   // its own code is no duplicate
        {product(QString(), QString()), true, ProductProblem::NoCode},   // both empty: only the code
        {product(u"B-2"_s, QString()), true, ProductProblem::NoName},
        {product(u"B-2"_s, u"Гайка"_s, 0), true, ProductProblem::NoGroup},
        {product(u"B'2"_s, u"Гайка"_s), true, ProductProblem::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CheckProduct(dm, c.row, c.isNew), c.problem) << c.row.code.toStdString();
}

TEST_F(ProductStoreTest, AFailedSaveLeavesEverythingAsItWas)
{
    SaveProduct(dm, std::nullopt, product(u"B-2"_s, u"Гайка"_s));
    // Renaming B-2 to the code of A-1 breaks the key: nothing of it may stay.
    ProductRow clash = product(u"A-1"_s, u"Гайка новая"_s);
    // The second argument is the code the product had before, so this saves B-2 under A-1's code.
    EXPECT_THROW(SaveProduct(dm, u"B-2"_s, clash), AppError);
    EXPECT_EQ(dm.qryProduct.Read(u"B-2"_s)->name, u"Гайка"_s);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->name, u"Болт"_s);
    // The next save works and is committed.
    SaveProduct(dm, u"B-2"_s, product(u"B-3"_s, u"Гайка М6"_s));
    dm.Disconnect();
    dm.Connect();
    // After reconnecting, only committed data is seen: the rename removed B-2 and stored B-3.
    EXPECT_FALSE(dm.qryProduct.Read(u"B-2"_s));
    EXPECT_EQ(dm.qryProduct.Read(u"B-3"_s)->name, u"Гайка М6"_s);
}

TEST_F(ProductStoreTest, TextWindows1251CannotHoldIsNamed)
{
    ProductRow row = product(u"C-1"_s, u"Чашка ☕"_s);
    // The coffee cup sign has no Windows-1251 code, so the name field is reported by its label.
    // Guillemets and a dash are in the code page and pass.
    const std::optional<TextProblem> problem = UnwritableText(row);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->field, u"Наименование"_s);
    EXPECT_TRUE(UnwritableText(product(u"C-1"_s, u"Чашка «Утро» — 0,5 л"_s)) == std::nullopt);
}

TEST_F(ProductStoreTest, DeletingCommits)
{
    // The reconnect below shows whether the delete was committed, not just made in the open
    // transaction.
    DeleteProduct(dm, u"A-1"_s);
    dm.Disconnect();
    dm.Connect();
    EXPECT_FALSE(dm.qryProduct.Read(u"A-1"_s));
}

} // namespace
