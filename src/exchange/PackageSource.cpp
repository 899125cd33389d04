#include "exchange/PackageSource.h"

#include "core/Settings.h"
#include "exchange/Packer.h"

#include <QFile>
#include <QFileInfo>

QString QuotedFileName(const QString &path)
{
    QString quoted = path;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

ExchangeData UnpackPackage(const QString &archivePath, const QString &workFolder, const QString &shownName)
{
    const QString exchangeFile = JoinPath(workFolder, PackageFileName);
    QFile::remove(exchangeFile);
    if (!QFileInfo(archivePath).isFile())
        throw PackageError(QStringLiteral("Файл с именем ") + QuotedFileName(archivePath)
                               + QStringLiteral(" не существует"),
                           QString());
    try {
        Extract7zMember(archivePath, workFolder, PackageFileName);
    } catch (const AppError &e) {
        // The user chose a file or an address; the working folder is none of theirs.
        throw PackageError(QStringLiteral("Пакет обновления ") +
                               QuotedFileName(shownName.isEmpty() ? archivePath : shownName) +
                               QStringLiteral(" повреждён"),
                           e.message());
    }
    return ReadExchangeFile(exchangeFile);
}

namespace {

std::optional<QByteArray> ReadWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

std::optional<QByteArray> ReadFolderPicture(const QString &directory, const QString &pictureName,
                                            const QString &workFolder)
{
    QFile::remove(JoinPath(workFolder, pictureName));
    const QString path = JoinPath(directory, pictureName);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return ReadWhole(path);
}

std::optional<QByteArray> DownloadPicture(Downloader &downloader, const QString &address, const QString &pictureName,
                                          const QString &workFolder, const DownloadProgress &progress)
{
    // The working folder's copy under the picture's name is out of date now.
    QFile::remove(JoinPath(workFolder, pictureName));
    // Fetched under a name of its own: the product window takes a file of the picture's
    // name for the product's large picture, and a load that is killed or undone must not
    // leave the new picture there beside the old product.
    const QString path = JoinPath(workFolder, QStringLiteral("LoadPicture.part"));
    QFile::remove(path);
    const DownloadResult result = DownloadKeepingUiAlive(downloader, address + pictureName, path, progress);
    std::optional<QByteArray> bytes = result.ok ? ReadWhole(path) : std::nullopt;
    QFile::remove(path);
    return bytes;
}

PackageError ArchiveNotDownloaded(const DownloadResult &result)
{
    const QString sentence = result.sentence.isEmpty()
        ? QStringLiteral("Файл ") + QuotedFileName(PackageArchiveName) + QStringLiteral(" не загружен: ") + result.cause
        : result.sentence;
    return PackageError(sentence, result.error);
}
