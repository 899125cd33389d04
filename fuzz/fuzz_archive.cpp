// The update package's archive: the exchange file taken out of a 7z archive.

#include "core/AppError.h"
#include "exchange/Packer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("vitr.7z"));
    const QString target = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(target);
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        Extract7zMember(archive, target, QStringLiteral("vitr.txt"), qint64(16) << 20);   // a size limit the fuzzer cannot outrun
    } catch (const AppError &) {
        // A refused archive is the right answer to most inputs.
    }
    QFile::remove(QDir(target).filePath(QStringLiteral("vitr.txt")));
    return 0;
}
