/*
 * Rewrites the stored pictures of a list of products at a new quality, measures and compacts the
 * catalogue file, and words the result. RecompressPictures keeps several products in flight: each
 * is read from the database on this thread, coded on a thread started by std::async, and written
 * back in the order of the codes once its future is ready, all in dm.trWrite with one commit at
 * the end. CompactCatalogue closes the connection around the compaction and opens it again.
 * CatalogueFileSize and StorageSizeText give the sizes that RecompressionReportText puts into the
 * report.
 */
#include "admin/PictureRecompression.h"

#include "core/AppError.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "db/Firebird.h"

#include <QFileInfo>

#include <deque>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

struct Coded {
    QByteArray image;
    QByteArray smallImage;
};

// One product on its way: its pictures are coded on a thread of their own while
// the database work of the others goes on here.
struct Job {
    QString code;
    qint64 storedBytes;   // its pictures' bytes before
    std::future<Coded> coded;
};

} // namespace

RecompressionReport RecompressPictures(TDM &dm, const QStringList &codes, int quality,
                                       const std::function<bool(int done)> &keepGoing)
{
    const CatalogueLock lock(dm.DatabaseName, CatalogueLock::Recompression());
    // Only the two pictures travel: the other columns stay as they are.
    FbStatement select(dm.trWrite, QStringLiteral("SELECT IMAGE, SMALLIMAGE FROM PRODUCTS WHERE CODE = ?"));
    FbStatement update(dm.trWrite, QStringLiteral("UPDATE PRODUCTS SET IMAGE = ?, SMALLIMAGE = ? WHERE CODE = ?"));
    // At least two products are coded at once, otherwise one per hardware thread: 8 threads give
    // 8, and an unknown count (0) gives 2.
    const size_t inFlight = std::max(2u, std::thread::hardware_concurrency());
    std::deque<Job> jobs;
    qsizetype next = 0;
    const auto startNext = [&] {
        const QString code = codes[next++];
        QByteArray original;
        qint64 storedBytes = 0;
        try {
            select.setText(0, code);
            select.open(dm.trWrite);
            if (select.fetch() && !select.isNull(0)) {
                original = select.getBlob(0);
                // storedBytes counts the large picture and the thumbnail: 50 000 plus 4 000 gives
                // 54 000. The coding thread gets its own copy of original.
                storedBytes = original.size() + (select.isNull(1) ? 0 : select.getBlob(1).size());
            }
            select.close();
        } catch (const AppError &) {
            if (select.isOpen())
                select.close();
        }
        jobs.push_back({code, storedBytes, std::async(std::launch::async, [original, quality] {
                            if (original.isEmpty())
                                throw AppError(QStringLiteral("Нет изображения"));
                            return Coded{MakeLargePicture(original, quality), MakeThumbnail(original, quality)};
                        })});
    };
    RecompressionReport report;
    while (next < codes.size() || !jobs.empty()) {
        while (jobs.size() < inFlight && next < codes.size())
            startNext();
        // Jobs leave from the front, so updates follow the order of the codes even when a later
        // picture is coded first; get() waits and rethrows an AppError thrown while coding.
        Job job = std::move(jobs.front());
        jobs.pop_front();
        try {
            const Coded coded = job.coded.get();
            update.setBlob(0, coded.image);
            update.setBlob(1, coded.smallImage);
            update.setText(2, job.code);
            update.execute(dm.trWrite);
            ++report.pictures;
            // bytesBefore grows only with rewritten products, so before and after compare the same
            // pictures.
            report.bytesBefore += job.storedBytes;
            report.bytesAfter += coded.image.size() + coded.smallImage.size();
        } catch (const AppError &) {
            // No picture or a damaged one: the product stays as it was; the run goes on.
        }
        ++report.products;
        // done counts every product handled, rewritten or not.
        if (keepGoing && !keepGoing(report.products))
            break;   // pictures already being coded are let finish and dropped
    }
    // Destroying a future from std::async waits for its thread, so this waits for pictures still
    // being coded and drops them.
    jobs.clear();
    dm.CommitWrite();
    return report;
}

qint64 CatalogueFileSize(const TDM &dm)
{
    return IsServerAddress(dm.DatabaseName) ? -1 : QFileInfo(dm.DatabaseName).size();
}

void CompactCatalogue(TDM &dm)
{
    dm.Disconnect();
    QString failure;
    try {
        CompactDatabaseFile(dm.DatabaseName);
    } catch (const AppError &e) {
        // Message and detail are joined by a line break into the detail of the error thrown after
        // reconnecting.
        failure = e.detail().isEmpty() ? e.message() : e.message() + u"\n"_s + e.detail();
    }
    // Reconnects whether or not the compaction succeeded, so the caller keeps a working
    // connection.
    dm.Connect();
    if (!failure.isEmpty())
        throw AppError(u"Файл каталога не сжат, он остался прежним"_s, failure);
}

QString StorageSizeText(qint64 bytes)
{
    constexpr qint64 Megabyte = 1024 * 1024;
    // Below a megabyte, kilobytes rounded to the nearest: 1536 bytes gives 2 КБ, 511 gives 0, and
    // 1 048 064 gives 1024 КБ. From a megabyte on, one decimal: 6 710 886 bytes gives 6.4 МБ.
    if (bytes < Megabyte)
        return u"%1 КБ"_s.arg((bytes + 512) / 1024);
    return u"%1 МБ"_s.arg(double(bytes) / Megabyte, 0, 'f', 1);
}

QString RecompressionReportText(const RecompressionReport &report, qint64 fileBefore, qint64 fileAfter)
{
    QString text = u"Пересжатие изображений завершено.\r\n\r\nПересжато изображений: %1 из %2 товаров."_s
                       .arg(report.pictures)
                       .arg(report.products);
    if (report.pictures > 0)
        text += u"\r\nОбъём этих изображений: было %1, стало %2."_s.arg(StorageSizeText(report.bytesBefore),
                                                                        StorageSizeText(report.bytesAfter));
    // -1 marks a catalogue on a server; the file line is then left out.
    if (fileBefore >= 0 && fileAfter >= 0)
        text += u"\r\nФайл каталога: было %1, стало %2."_s.arg(StorageSizeText(fileBefore), StorageSizeText(fileAfter));
    return text;
}
