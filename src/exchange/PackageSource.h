#pragma once

#include "exchange/ExchangeFile.h"
#include "net/Downloader.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where a load takes the update package and its pictures from: a folder the
// supplier's package was copied into, or the supplier's web folders.

inline const QString PackageArchiveName = QStringLiteral("vitr.7z");
inline const QString PackageFileName = QStringLiteral("vitr.txt");

// A path in single quotes, a quote inside it doubled, as the load's messages name files.
QString QuotedFileName(const QString &path);

// Why a package could not be had, and the message the load shows for it.
class PackageError : public AppError {
public:
    PackageError(const QString &message, const QString &detail) : AppError(message, detail) {}
};

// Unpacks the exchange file from the archive into the working folder and parses it.
// A missing archive throws PackageError ("Файл с именем '…' не существует"), an
// archive that yields no exchange file PackageError ("Пакет обновления '…' повреждён",
// naming shownName, the file or address the user chose, when given, with the cause
// as the detail); an exchange file that cannot be read throws ExchangeError. The
// exchange file left from an earlier load is removed first.
ExchangeData UnpackPackage(const QString &archivePath, const QString &workFolder, const QString &shownName = QString());

// Why the package's archive could not be downloaded: the sentence the download gave (a
// refused certificate names its site), else "Файл 'vitr.7z' не загружен: " and its cause; curl's words
// as the detail.
PackageError ArchiveNotDownloaded(const DownloadResult &result);

// The picture from the package's folder. The working folder's copy of that name,
// which the detail window may hold from earlier, is removed: it is out of date now.
std::optional<QByteArray> ReadFolderPicture(const QString &directory, const QString &pictureName,
                                            const QString &workFolder);

// The picture from the supplier's picture address (address + name), fetched into the
// working folder under a name of its own and removed from it once read; the working
// folder's copy under the picture's name is removed. Nothing when the download fails.
std::optional<QByteArray> DownloadPicture(Downloader &downloader, const QString &address, const QString &pictureName,
                                          const QString &workFolder, const DownloadProgress &progress = {});
