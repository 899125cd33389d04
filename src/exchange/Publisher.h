#pragma once

#include "net/FtpUploader.h"

#include <QDate>
#include <QString>

#include <functional>

class FbStatement;
class TDM;
struct ProductRow;

// The product columns a package carries, first in every select that feeds it,
// and the reading of them from the current row.
extern const QString PackageProductColumns;
ProductRow ReadPackageColumns(const FbStatement &query);

struct PublishOptions {
    QString directory;   // where the package is written
    QDate since;         // pictures whose update date is on or after it go along
    // Puts a written file into the FTP folder of a connected session; empty when the
    // package goes to the directory only.
    std::function<UploadResult(const QString &file)> upload;
    std::function<void(const QString &step)> step;
    // Called now and then during the long parts, so that a window keeps painting.
    std::function<void()> keepAlive;
    // The supplier's key file; empty for the one of the data folder (made on first use).
    QString keyPath;
};

struct PublishSummary {
    int products = 0;
    int pictures = 0;
};

// Whether the catalogue holds any product, which publishing needs.
bool CatalogueHasProducts(TDM &dm);

// Writes the catalogue's update package into the directory, made when missing: the
// pictures changed since the date, "vitr.7z" holding "vitr.txt", and "vitr.sig" signing
// them with the supplier's key under the catalogue's next package number. They are written
// into a folder inside it (uploaded from there) and moved into place only when all
// are written and uploaded, the archive last, so that a failure, a stop or a kill
// before leaves the previous package whole; a run killed while moving is finished
// by the next one. A whole package records today as the last publish day
// (DefaultPublishSince). Throws AppError ("Нет данных для выгрузки" for a catalogue
// without products), its sentence Russian, the system's text in its detail.
PublishSummary PublishPackage(TDM &dm, const PublishOptions &options);

// The date pictures are published from unless the user says otherwise: the day of the
// last package written on this computer (by the window or vitrella-admin), the first
// day of the current month before the first one.
QDate DefaultPublishSince();

// "Выгрузка данных не завершена, пакет в папке выгрузки остался прежним. " + cause.
QString PublishFailedText(const QString &cause);
