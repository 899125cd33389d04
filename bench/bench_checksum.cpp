// Speed of the picture checksum over a file already in the page cache.
// Usage: bench_checksum [size in MB, 64 by default]

#include "core/Checksum.h"
#include "core/Formats.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

int main(int argc, char **argv)
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 64;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: bench_checksum [size in MB]\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("data.bin"));

    // Random bytes, like compressed picture data: the reduction is taken at random.
    QByteArray data(qsizetype(megabytes) << 20, Qt::Uninitialized);
    std::mt19937_64 random(12345);
    for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
        const quint64 word = random();
        std::memcpy(data.data() + i, &word, 8);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();
    data.clear();

    const QString checksum = FileChecksum(path); // brings the file into the page cache
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QString again = FileChecksum(path);
        const qint64 ns = timer.nsecsElapsed();
        if (again != checksum) {
            std::fprintf(stderr, "checksum changed between runs\n");
            return 1;
        }
        best = std::max(best, megabytes / (double(ns) / 1e9));
    }
    std::printf("FileChecksum: %.1f MB/s (%d MB file, best of 3), checksum %s\n", best, megabytes,
                qPrintable(checksum));
    return 0;
}
