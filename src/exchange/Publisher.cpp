#include "exchange/Publisher.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "exchange/ExchangeFile.h"
#include "exchange/PackageSignature.h"
#include "exchange/PackageSource.h"
#include "exchange/Packer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

void upload(const PublishOptions &options, const QString &path)
{
    const UploadResult result = options.upload(path);
    if (!result.ok)
        throw AppError(u"Файл «%1» не выгружен на сервер FTP"_s.arg(QFileInfo(path).fileName()),
                       result.detail.isEmpty() ? result.error : result.detail);
}

const QString SettingLastPublish = u"LastPublishDate"_s;

// Settings that cannot be written cost the user only the offered date next time.
void RememberPublishDay(const QDate &day)
{
    try {
        AppIni().WriteString(SettingLastPublish, day.toString(Qt::ISODate));
    } catch (const AppError &) {
    }
}

} // namespace

QDate DefaultPublishSince()
{
    QDate last;
    try {
        last = QDate::fromString(AppIni().ReadStringDef(SettingLastPublish, QString()), Qt::ISODate);
    } catch (const AppError &) {
    }
    return last.isValid() ? last : FirstDayOfMonth(QDate::currentDate());
}

const QString PackageProductColumns = QStringLiteral(
    "CODE, NAME, DESCRIPTION, PRODUCTGROUPCODE, PRICE, MAKER, ISSTOCK, ISORDER, QUANTITYPACK, CHECKSUM, REST, BARCODE, ISNEW");

ProductRow ReadPackageColumns(const FbStatement &query)
{
    ProductRow p;
    p.code = query.getText(0);
    p.name = query.getText(1);
    p.description = query.getText(2);
    p.productGroupCode = qint32(query.getInt(3));
    p.price = query.getDouble(4);
    p.maker = query.getText(5);
    p.isStock = qint16(query.getInt(6));
    p.isOrder = qint16(query.getInt(7));
    p.quantityPack = query.getDouble(8);
    p.checksum = query.getText(9);
    p.rest = query.getDouble(10);
    p.barcode = query.getText(11);
    p.isNew = qint16(query.getInt(12));
    return p;
}

bool CatalogueHasProducts(TDM &dm)
{
    FbStatement query(dm.trRead, QStringLiteral("SELECT FIRST 1 1 FROM PRODUCTS"));
    query.open(dm.trRead);
    const bool found = query.fetch();
    query.close();
    return found;
}

namespace {

// A new package is made in this folder inside the target folder (on the same disk,
// so that its files move into place by renaming) and moved there only when whole.
const QString StagingFolderName = u".vitrella-publish"_s;
// Written into the staging folder when the package is whole: the names to move, the
// archive last. A run killed while moving is finished by the next run.
const QString MoveListName = u"move-list"_s;
// The files a move replaces, kept until all moves are done, to put back after a failure.
const QString ReplacedFolderName = u"replaced"_s;

std::filesystem::path FsPath(const QString &path) { return std::filesystem::path(path.toStdU16String()); }

// The target folder, made when it is missing.
void EnsureFolder(const QString &directory)
{
    const QFileInfo info(directory);
    if (info.isDir())
        return;
    if (info.exists())
        throw AppError(u"«%1» — это файл, а не папка"_s.arg(QDir::toNativeSeparators(directory)));
    std::error_code error;
    std::filesystem::create_directories(FsPath(directory), error);
    if (error || !QFileInfo(directory).isDir())
        throw AppError(u"Папка «%1» не существует, и создать её не удалось"_s.arg(QDir::toNativeSeparators(directory)),
                       QString::fromStdString(error.message()));
}

void Rename(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(FsPath(from), FsPath(to), error);   // replaces a file at to
    if (error)
        throw AppError(u"Файл «%1» не удалось поместить в папку выгрузки"_s.arg(QFileInfo(to).fileName()),
                       QString::fromStdString(error.message()));
}

// Keeps a copy of a file about to be replaced: a second name for it where the disk
// allows one, else a copy.
void KeepReplaced(const QString &file, const QString &copy)
{
    std::error_code error;
    std::filesystem::create_hard_link(FsPath(file), FsPath(copy), error);
    if (error && !QFile::copy(file, copy))
        throw AppError(u"Файл «%1» не удалось сохранить перед заменой"_s.arg(QFileInfo(file).fileName()),
                       QString::fromStdString(error.message()));
}

// Puts back what the moves of these names replaced; false when something could not be.
bool PutBackReplaced(const QString &staging, const QString &directory, const QStringList &moved)
{
    bool restored = true;
    for (const QString &name : moved) {
        const QString target = JoinPath(directory, name);
        const QString copy = JoinPath(JoinPath(staging, ReplacedFolderName), name);
        std::error_code error;
        if (QFile::exists(copy))
            std::filesystem::rename(FsPath(copy), FsPath(target), error);
        else
            std::filesystem::remove(FsPath(target), error);
        restored = restored && !error;
    }
    return restored;
}

// Moves the staged files into the folder in the order given and removes the staging
// folder. A move that fails puts back what the moves before it replaced, so that the
// folder holds the previous package; should even that fail, the staging folder stays
// for the next run to finish the moves.
void MoveIntoPlace(const QString &staging, const QString &directory, const QStringList &names)
{
    QDir().mkpath(JoinPath(staging, ReplacedFolderName));
    QStringList moved;
    try {
        for (const QString &name : names) {
            const QString target = JoinPath(directory, name);
            if (QFileInfo(target).isFile())
                KeepReplaced(target, JoinPath(JoinPath(staging, ReplacedFolderName), name));
            Rename(JoinPath(staging, name), target);
            moved << name;
        }
    } catch (const AppError &) {
        if (PutBackReplaced(staging, directory, moved))
            QDir(staging).removeRecursively();
        throw;
    }
    QDir(staging).removeRecursively();
}

// A run that was killed leaves its staging folder behind. When its package was whole
// (the move list is there) the moves are finished; otherwise it is thrown away.
void FinishOrDiscardEarlierRun(const QString &directory)
{
    const QString staging = JoinPath(directory, StagingFolderName);
    if (!QFileInfo(staging).isDir())
        return;
    const QString moveList = JoinPath(staging, MoveListName);
    if (QFile::exists(moveList)) {
        for (const QString &name : ReadWin1251Lines(moveList))
            if (QFile::exists(JoinPath(staging, name)))
                Rename(JoinPath(staging, name), JoinPath(directory, name));
    }
    QDir(staging).removeRecursively();
}

// Earlier versions wrote straight into the folder: a publish cut off midway left its
// exchange file and the half-written copies of atomic writes ("B-1.jpg.Xq3ZkA").
void RemoveLeftoversOfEarlierVersions(const QString &directory)
{
    static const QRegularExpression halfWritten(u"^.+\\.(jpg|7z|txt)\\.[A-Za-z0-9]{6}$"_s);
    QDir folder(directory);
    for (const QString &name : folder.entryList(QDir::Files)) {
        if (name == u"vitr.txt"_s || halfWritten.match(name).hasMatch())
            folder.remove(name);
    }
}

// Writes a picture of the package into the staging folder; a failure names the target folder.
void WritePicture(const QString &staging, const QString &directory, const QString &name, const QByteArray &bytes)
{
    try {
        WriteFileAtomically(JoinPath(staging, name), bytes);
    } catch (const AppError &e) {
        throw AppError(u"Рисунок «%1» не удалось записать в папку «%2»"_s.arg(name, QDir::toNativeSeparators(directory)),
                       e.message());
    }
}

// In a transaction of its own: the shared write transaction may hold edits not meant to be committed now.
void RecordPictureDigests(TDM &dm, const QHash<QString, PictureDigest> &digests)
{
    if (digests.isEmpty())
        return;
    FbTransaction transaction(dm.dbMain, FbTransaction::Kind::Write);
    WritePictureDigests(transaction, digests);
    transaction.commit();
}

} // namespace

QString PublishFailedText(const QString &cause)
{
    return u"Выгрузка данных не завершена, пакет в папке выгрузки остался прежним. "_s + cause;
}

PublishSummary PublishPackage(TDM &dm, const PublishOptions &options)
{
    const CatalogueLock lock(dm.DatabaseName, CatalogueLock::Publishing());
    const QString &directory = options.directory;
    EnsureFolder(directory);
    FinishOrDiscardEarlierRun(directory);
    RemoveLeftoversOfEarlierVersions(directory);
    const QString staging = JoinPath(directory, StagingFolderName);
    if (!QDir().mkpath(staging))
        throw AppError(u"В папке «%1» не удалось создать рабочую папку"_s.arg(QDir::toNativeSeparators(directory)));
    // Whatever stops the run before the package is whole leaves the folder as it was.
    auto discard = qScopeGuard([&staging] { QDir(staging).removeRecursively(); });

    const auto step = [&](const QString &text) {
        if (options.step)
            options.step(text);
    };
    // The number is taken first: a publish that fails after leaves a gap, never a number twice.
    PackageSigning signing = PrepareSignedPackage(dm, options.keyPath.isEmpty() ? SupplierKeyPath() : options.keyPath, true);
    EnsurePictureDigestTable(dm.dbMain);
    const QHash<QString, PictureDigest> digests = ReadPictureDigests(dm.trRead);
    QHash<QString, PictureDigest> newDigests;

    FbStatement query(dm.trRead, u"SELECT "_s + PackageProductColumns + u", UPDATEDATE, IMAGE FROM PRODUCTS"_s);
    // The product lines go to a file of their own as they are read, the groups after them
    // into another, and the archive joins the two: the catalogue is never held whole, and the
    // groups, read last, name every group a product read before them has.
    const QString productLines = JoinPath(staging, u"vitr.products"_s);
    const QString headLines = JoinPath(staging, u"vitr.groups"_s);
    ExchangeFileWriter products(productLines);
    PublishSummary summary;
    QStringList pictures;
    step(u"Создание файла обновления"_s);
    query.open(dm.trRead);
    while (query.fetch()) {
        if (options.keepAlive && summary.products % 256 == 0)
            options.keepAlive();
        ProductRow p = ReadPackageColumns(query);
        p.updateDate = query.getDate(13);
        // The large picture goes along when it changed on or after the date; it is read only
        // then, or to take its SHA-256 for the signature when that is not on record yet.
        const bool hasPicture = !query.isNull(14);
        const QString name = hasPicture ? PictureFileName(p.code) : QString();
        const bool goesAlong = hasPicture && p.updateDate.isValid() && p.updateDate >= options.since;
        const auto recorded = digests.constFind(p.code);
        QByteArray bytes;
        if (goesAlong || (hasPicture && (recorded == digests.cend() || recorded->checksum != p.checksum))) {
            bytes = query.getBlob(14);
            const PictureDigest digest{p.checksum, Sha256(bytes)};
            if (recorded == digests.cend() || recorded->checksum != digest.checksum || recorded->sha256 != digest.sha256)
                newDigests.insert(p.code, digest);
            signing.manifest.pictures.insert(name, digest.sha256);
        } else if (hasPicture) {
            signing.manifest.pictures.insert(name, recorded->sha256);
        }
        if (goesAlong) {
            WritePicture(staging, directory, name, bytes);
            pictures << name;
            ++summary.pictures;
            if (options.upload) {
                step(u"Выгрузка рисунка товара "_s + p.code + u" на сервер FTP"_s);
                upload(options, JoinPath(staging, name));
            }
        }
        products.addProduct(p);
        ++summary.products;
    }
    query.close();
    if (summary.products == 0)
        throw AppError(u"Нет данных для выгрузки"_s);
    products.commit();

    // Read again without rebuilding the main window's tree.
    dm.qryProductGroups.Reread();
    {
        ExchangeFileWriter head(headLines);
        head.addHeader();
        for (const ProductGroupRow &group : dm.qryProductGroups.Rows())
            head.addGroup(group);
        head.addGroupEnd();
        head.commit();
    }
    Pack7zParts({headLines, productLines}, JoinPath(staging, PackageArchiveName), PackageFileName, options.keepAlive);
    QFile::remove(headLines);
    QFile::remove(productLines);
    const QString archive = JoinPath(staging, PackageArchiveName);
    signing.manifest.archiveSha256 = FileSha256(archive);
    signing.manifest.archiveSize = QFileInfo(archive).size();
    WriteFileAtomically(JoinPath(staging, PackageSignatureName), SignedManifestText(signing.manifest, signing.secretKey));
    RecordPictureDigests(dm, newDigests);
    if (options.upload) {
        step(u"Выгрузка файла обновления на сервер FTP"_s);
        // The signature after the archive: an archive the server refuses leaves the site's
        // previous archive beside the signature that matches it, still a package to load.
        upload(options, archive);
        upload(options, JoinPath(staging, PackageSignatureName));
    }

    // The package is whole: it replaces the previous one, the archive that names the pictures last.
    pictures.removeDuplicates();   // two codes may make one file name
    const QStringList names = pictures + QStringList{PackageSignatureName, PackageArchiveName};
    WriteWin1251Lines(JoinPath(staging, MoveListName), names);
    discard.dismiss();
    MoveIntoPlace(staging, directory, names);
    RememberPublishDay(QDate::currentDate());
    return summary;
}
