#include "TestSupport.h"

#include "admin/PictureRecompression.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray Jpeg(int width, int height)
{
    Bitmap bitmap{width, height, 3, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = uint8_t(i * 13 % 241);
    return EncodeJpeg(bitmap, 95);
}

class PictureRecompressionTest : public ::testing::Test {
protected:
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
            row.smallImage = p.image.isEmpty() || p.image.size() < 100 ? QByteArray("thumb") : MakeThumbnail(p.image);
            row.checksum = u"12345"_s;
            row.updateDate = QDate(2026, 1, 15);
            dm.qryProduct.Insert(row);
        }
        dm.CommitWrite();
    }
    void TearDown() override { dm.Disconnect(); }

    TestDir dir;
    TDM dm;
    const QStringList codes{u"BIG"_s, u"SMALL"_s, u"BROKEN"_s, u"NONE"_s};
};

TEST_F(PictureRecompressionTest, EncodesAnewAndKeepsChecksumAndDate)
{
    const ProductRow before = *dm.qryProduct.Read(u"SMALL"_s);
    std::vector<int> progress;
    EXPECT_EQ(RecompressPictures(dm, codes, 40, [&](int done) { progress.push_back(done); return true; }), 2);
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));

    const ProductRow big = *dm.qryProduct.Read(u"BIG"_s);
    EXPECT_EQ(JpegSize(big.image), QSize(800, 600));
    EXPECT_EQ(JpegSize(big.smallImage), QSize(133, 100));
    const ProductRow small = *dm.qryProduct.Read(u"SMALL"_s);
    EXPECT_EQ(JpegSize(small.image), QSize(300, 200));
    EXPECT_LT(small.image.size(), before.image.size());   // quality 40 against 95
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
    EXPECT_EQ(RecompressPictures(dm, codes, 40, [](int done) { return done < 1; }), 1);
    dm.Disconnect();
    dm.Connect();
    EXPECT_EQ(JpegSize(dm.qryProduct.Read(u"BIG"_s)->image), QSize(800, 600));
    EXPECT_EQ(dm.qryProduct.Read(u"SMALL"_s)->image, small.image);   // not reached
}

} // namespace
