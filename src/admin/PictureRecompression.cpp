#include "admin/PictureRecompression.h"

#include "core/AppError.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "db/Firebird.h"

#include <deque>
#include <future>
#include <thread>

namespace {

struct Coded {
    QByteArray image;
    QByteArray smallImage;
};

// One product on its way: its pictures are coded on a thread of their own while
// the database work of the others goes on here.
struct Job {
    QString code;
    std::future<Coded> coded;
};

} // namespace

int RecompressPictures(TDM &dm, const QStringList &codes, int quality, const std::function<bool(int done)> &keepGoing)
{
    const CatalogueLock lock(dm.DatabaseName, CatalogueLock::Recompression());
    // Only the two pictures travel: the other columns stay as they are.
    FbStatement select(dm.trWrite, QStringLiteral("SELECT IMAGE FROM PRODUCTS WHERE CODE = ?"));
    FbStatement update(dm.trWrite, QStringLiteral("UPDATE PRODUCTS SET IMAGE = ?, SMALLIMAGE = ? WHERE CODE = ?"));
    const size_t inFlight = std::max(2u, std::thread::hardware_concurrency());
    std::deque<Job> jobs;
    qsizetype next = 0;
    const auto startNext = [&] {
        const QString code = codes[next++];
        QByteArray original;
        try {
            select.setText(0, code);
            select.open(dm.trWrite);
            if (select.fetch() && !select.isNull(0))
                original = select.getBlob(0);
            select.close();
        } catch (const AppError &) {
            if (select.isOpen())
                select.close();
        }
        jobs.push_back({code, std::async(std::launch::async, [original, quality] {
                            if (original.isEmpty())
                                throw AppError(QStringLiteral("Нет изображения"));
                            return Coded{MakeLargePicture(original, quality), MakeThumbnail(original, quality)};
                        })});
    };
    int changed = 0;
    int done = 0;
    while (next < codes.size() || !jobs.empty()) {
        while (jobs.size() < inFlight && next < codes.size())
            startNext();
        Job job = std::move(jobs.front());
        jobs.pop_front();
        try {
            const Coded coded = job.coded.get();
            update.setBlob(0, coded.image);
            update.setBlob(1, coded.smallImage);
            update.setText(2, job.code);
            update.execute(dm.trWrite);
            ++changed;
        } catch (const AppError &) {
            // No picture or a damaged one: the product stays as it was; the run goes on.
        }
        ++done;
        if (keepGoing && !keepGoing(done))
            break;   // pictures already being coded are let finish and dropped
    }
    jobs.clear();
    dm.CommitWrite();
    return changed;
}
