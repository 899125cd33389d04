/*
 * Tests for re-encoding the pictures stored with products at a chosen quality, and for compacting
 * the catalogue file afterwards. RecompressPictures takes product codes and a quality, reports the
 * count of products done after each one to a callback that returns whether to go on, and returns
 * counts and byte totals. Pictures over the size limits are shrunk, and the checksum and update
 * date are kept. Bytes that are no JPEG, and empty images, are left as they are. Work done before
 * a stop is committed. RecompressionReportText turns a report and the file sizes into the message
 * shown to the user.
 */
#include "TestSupport.h"

#include "admin/PictureRecompression.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A 3-channel bitmap filled with a repeating byte pattern, encoded at quality 95, so that
// re-encoding at a lower quality has room to make it smaller.
QByteArray Jpeg(int width, int height)
{
    // The casts to size_t keep width * height * 3 from overflowing int.
    Bitmap bitmap{width, height, 3, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = uint8_t(i * 13 % 241);
    return EncodeJpeg(bitmap, 95);
}

class PictureRecompressionTest : public ::testing::Test {
protected:
    // Each test gets a new catalogue file with one group and four products, one for each case: a
    // picture over the limits, one within them, bytes that are no JPEG, and no picture at all.
    void SetUp() override
    {
        const QString path = dir.file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        dm.qryProductGroups.Post({1, u"Группа"_s, 0, 1});
        const struct {
            const char16_t *code;
            QByteArray image;
        } products[] = {
            {u"BIG", Jpeg(1024, 768)}, {u"SMALL", Jpeg(300, 200)}, {u"BROKEN", QByteArray("not a jpeg")}, {u"NONE", {}}};
        for (const auto &p : products) {
            ProductRow row;
            row.code = QString::fromUtf16(p.code);
            row.name = row.code;
            row.productGroupCode = 1;
            row.image = p.image;
            // Images that are empty or under 100 bytes get a placeholder thumbnail, so
            // MakeThumbnail is only given real JPEGs; BROKEN and NONE take this branch.
            row.smallImage = p.image.isEmpty() || p.image.size() < 100 ? QByteArray("thumb") : MakeThumbnail(p.image);
            // A fixed checksum and date, so the tests can see that recompression leaves both
            // unchanged.
            row.checksum = u"12345"_s;
            row.updateDate = QDate(2026, 1, 15);
            dm.qryProduct.Insert(row);
        }
        dm.CommitWrite();
    }
    void TearDown() override { dm.Disconnect(); }

    TestDir dir;
    TDM dm;
    // Each code is one step of progress, so four codes give four reports.
    const QStringList codes{u"BIG"_s, u"SMALL"_s, u"BROKEN"_s, u"NONE"_s};
};

// BROKEN and NONE count as products, which makes 4, but not as pictures; only BIG and SMALL make
// up the 2 pictures and their bytes.
TEST_F(PictureRecompressionTest, EncodesAnewAndKeepsChecksumAndDate)
{
    const ProductRow before = *dm.qryProduct.Read(u"SMALL"_s);
    const ProductRow bigBefore = *dm.qryProduct.Read(u"BIG"_s);
    std::vector<int> progress;
    const RecompressionReport report =
        RecompressPictures(dm, codes, 40, [&](int done) { progress.push_back(done); return true; });
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));
    // The report counts what was done, with the bytes of exactly those pictures.
    EXPECT_EQ(report.products, 4);
    EXPECT_EQ(report.pictures, 2);
    EXPECT_EQ(report.bytesBefore,
              bigBefore.image.size() + bigBefore.smallImage.size() + before.image.size() + before.smallImage.size());

    const ProductRow big = *dm.qryProduct.Read(u"BIG"_s);
    // 1024x768 is shrunk to 800x600, keeping 4:3. The thumbnail is 100 high, and 100 * 1024 / 768
    // = 133.3 gives 133 wide.
    EXPECT_EQ(JpegSize(big.image), QSize(800, 600));
    EXPECT_EQ(JpegSize(big.smallImage), QSize(133, 100));
    const ProductRow small = *dm.qryProduct.Read(u"SMALL"_s);
    // SMALL is within the limits, so it keeps its size and is only encoded again at the lower
    // quality.
    EXPECT_EQ(JpegSize(small.image), QSize(300, 200));
    EXPECT_LT(small.image.size(), before.image.size());   // quality 40 against 95
    EXPECT_EQ(report.bytesAfter, big.image.size() + big.smallImage.size() + small.image.size() + small.smallImage.size());
    for (const ProductRow &row : {big, small}) {
        EXPECT_EQ(row.checksum, u"12345"_s);
        EXPECT_EQ(row.updateDate, QDate(2026, 1, 15));
    }
    EXPECT_EQ(dm.qryProduct.Read(u"BROKEN"_s)->image, QByteArray("not a jpeg"));   // left as it was
    EXPECT_EQ(dm.qryProduct.Read(u"BROKEN"_s)->smallImage, QByteArray("thumb"));
}

TEST_F(PictureRecompressionTest, AStopTakesEffectAfterTheProductAtHandAndIsCommitted)
{
    const ProductRow small = *dm.qryProduct.Read(u"SMALL"_s);
    // done < 1 lets the first product through; after it, done is 1 and the callback returns false,
    // so SMALL is never reached.
    const RecompressionReport report = RecompressPictures(dm, codes, 40, [](int done) { return done < 1; });
    EXPECT_EQ(report.products, 1);
    EXPECT_EQ(report.pictures, 1);
    // Reconnecting reads from the file, so BIG's new picture shows only if the stop committed it.
    dm.Disconnect();
    dm.Connect();
    EXPECT_EQ(JpegSize(dm.qryProduct.Read(u"BIG"_s)->image), QSize(800, 600));
    EXPECT_EQ(dm.qryProduct.Read(u"SMALL"_s)->image, small.image);   // not reached
}

// The replaced pictures' space stays in the file until it is compacted; then the file
// is smaller and holds the same catalogue, open again.
TEST_F(PictureRecompressionTest, CompactingGivesBackTheSpaceOfTheReplacedPictures)
{
    QStringList many;
    for (int i = 0; i < 30; ++i) {
        ProductRow row;
        row.code = u"P%1"_s.arg(i);
        row.name = row.code;
        row.productGroupCode = 1;
        // Widths differ by one pixel, so no two of the 30 pictures are the same.
        row.image = Jpeg(1000 + i, 700);
        row.smallImage = MakeThumbnail(row.image);
        dm.qryProduct.Insert(row);
        many << row.code;
    }
    dm.CommitWrite();
    // An empty callback means no progress reports and no stop.
    const RecompressionReport report = RecompressPictures(dm, many, 20, {});
    EXPECT_EQ(report.pictures, 30);
    EXPECT_LT(report.bytesAfter, report.bytesBefore);
    // Measured before compacting, while the space of the replaced pictures still sits in the file.
    const qint64 grown = CatalogueFileSize(dm);
    const ProductRow stored = *dm.qryProduct.Read(u"P7"_s);

    CompactCatalogue(dm);

    // The file must lose more than half of the bytes that recompression saved.
    EXPECT_LT(CatalogueFileSize(dm), grown - (report.bytesBefore - report.bytesAfter) / 2);
    const ProductRow after = *dm.qryProduct.Read(u"P7"_s);   // the connection works again
    EXPECT_EQ(after.image, stored.image);
    EXPECT_EQ(after.smallImage, stored.smallImage);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"Vitrella.fdb"_s});   // nothing of the work left beside it
}

// The report is {products, pictures, bytesBefore, bytesAfter}, followed by the file size before
// and after. 3 * 1024 * 1024 + 300 * 1024 bytes is 3.29 MB, shown as 3.3. 6710886 / 1048576 is
// just under 6.4, shown as 6.4.
TEST(RecompressionReportTest, SaysThePicturesAndTheSizes)
{
    EXPECT_EQ(RecompressionReportText({40, 38, 7 * 1024 * 1024, 3 * 1024 * 1024 + 300 * 1024}, 6710886, 8074035),
              u"Пересжатие изображений завершено.\r\n\r\nПересжато изображений: 38 из 40 товаров."
              "\r\nОбъём этих изображений: было 7.0 МБ, стало 3.3 МБ.\r\nФайл каталога: было 6.4 МБ, стало 7.7 МБ."_s);
    // Nothing done; a catalogue on a server has no file size here.
    EXPECT_EQ(RecompressionReportText({3, 0, 0, 0}, -1, -1),
              u"Пересжатие изображений завершено.\r\n\r\nПересжато изображений: 0 из 3 товаров."_s);
    // Below a megabyte the size is shown in kilobytes: 300 * 1024 bytes is "300 КБ".
    EXPECT_EQ(StorageSizeText(300 * 1024), u"300 КБ"_s);
}

} // namespace
