// Recompressing the pictures of 1 000 products (800 x 600 large pictures, as the
// catalogue stores them) at quality 80, beside the thumbnail rate of the picture
// module as the thumbnail benchmark measures it (1600 x 1200 photographs) and for
// the stored pictures themselves, in one run.
//
//   bench_recompress [N]

#include "admin/PictureRecompression.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Input that atoi cannot read gives 0, which is raised to 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("Vitrella.fdb"));
    CreateCatalogue(path);
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    // Group 1 is the one group that every inserted product refers to.
    dm.qryProductGroups.Post({1, QStringLiteral("Группа"), 0, 1});

    // A handful of photo-like pictures, used in turn.
    const auto photo = [](int width, int height, int seed) {
        // Each channel is 128 plus or minus 100, from 28 to 228, so it never leaves uint8_t. The
        // seed shifts the pattern along x, so each picture differs.
        Bitmap bitmap{width, height, 3, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    bitmap.pixels[size_t((y * width + x) * 3 + c)] =
                        uint8_t(128 + 100 * std::sin((x + seed * 37) * 0.02 * (c + 1)) * std::cos(y * 0.015));
        return EncodeJpeg(bitmap, 90);
    };
    std::vector<QByteArray> pictures, photographs;
    // Eight pictures of each size, used in turn through i % 8.
    for (int p = 0; p < 8; ++p) {
        pictures.push_back(photo(800, 600, p));
        photographs.push_back(photo(1600, 1200, p));
    }
    QStringList codes;
    for (int i = 0; i < count; ++i) {
        ProductRow row;
        row.code = QStringLiteral("P%1").arg(i);
        row.name = row.code;
        row.productGroupCode = 1;
        row.image = pictures[size_t(i) % pictures.size()];
        // Each product is stored with a large picture and its thumbnail, as the catalogue keeps
        // them.
        row.smallImage = MakeThumbnail(row.image);
        dm.qryProduct.Insert(row);
        codes << row.code;
    }
    // Committing before any timing keeps the insert cost out of the figures.
    dm.CommitWrite();

    // Makes count thumbnails, cycling through the sources, and returns thumbnails per second; the
    // thumbnails themselves are discarded.
    const auto thumbnailRate = [count](const std::vector<QByteArray> &sources) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i)
            MakeThumbnail(sources[size_t(i) % sources.size()]);
        return count / (timer.nsecsElapsed() / 1e9);
    };
    const double foundation = thumbnailRate(photographs);
    const double thumbnails = thumbnailRate(pictures);
    QElapsedTimer timer;

    timer.restart();
    // Quality 80 with a callback that always returns true. The rate divides the pictures actually
    // changed, not count, by the elapsed time.
    const int changed = RecompressPictures(dm, codes, 80, [](int) { return true; }).pictures;
    const double recompressed = changed / (timer.nsecsElapsed() / 1e9);

    out << "products: " << count << ", recompressed: " << changed << "\n";
    out << "thumbnails of 1600 x 1200 photographs (the thumbnail benchmark's): " << qRound(foundation) << " pictures/s\n";
    out << "thumbnails of the stored 800 x 600 pictures: " << qRound(thumbnails) << " pictures/s\n";
    out << "recompression (thumbnail, large picture, stored): " << qRound(recompressed) << " pictures/s\n";
    out << "ratio to the thumbnail benchmark's rate: " << QString::number(recompressed / foundation, 'f', 2)
        << ", to the stored pictures' thumbnails: " << QString::number(recompressed / thumbnails, 'f', 2) << "\n";
    dm.Disconnect();
    return 0;
}
