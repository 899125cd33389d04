#include "exchange/Publisher.h"

#include "core/AppError.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "exchange/ExchangeFile.h"
#include "exchange/Packer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

void upload(const PublishOptions &options, const QString &path)
{
    const UploadResult result = options.upload(path);
    if (!result.ok)
        throw AppError(result.detail.isEmpty() ? result.error : result.detail);
}

} // namespace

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

// A publish cut off midway leaves its exchange file and the half-written copies of
// atomic writes ("B-1.jpg.Xq3ZkA") in the package folder; they go before the next one.
void RemoveLeftoversOfEarlierRuns(const QString &directory)
{
    static const QRegularExpression halfWritten(QStringLiteral("^.+\\.(jpg|7z|txt)\\.[A-Za-z0-9]{6}$"));
    QDir folder(directory);
    for (const QString &name : folder.entryList(QDir::Files)) {
        if (name == QStringLiteral("vitr.txt") || halfWritten.match(name).hasMatch())
            folder.remove(name);
    }
}

} // namespace

PublishSummary PublishPackage(TDM &dm, const PublishOptions &options)
{
    RemoveLeftoversOfEarlierRuns(options.directory);
    const auto step = [&](const QString &text) {
        if (options.step)
            options.step(text);
    };
    FbStatement query(dm.trRead, QStringLiteral("SELECT ") + PackageProductColumns
                                     + QStringLiteral(", UPDATEDATE, IMAGE FROM PRODUCTS"));
    std::vector<ProductRow> products;
    PublishSummary summary;
    step(QStringLiteral("Создание файла обновления"));
    query.open(dm.trRead);
    while (query.fetch()) {
        if (options.keepAlive && products.size() % 256 == 0)
            options.keepAlive();
        ProductRow p = ReadPackageColumns(query);
        p.updateDate = query.getDate(13);
        // The large picture goes along when it changed on or after the date; it is read only then.
        if (!query.isNull(14) && p.updateDate.isValid() && p.updateDate >= options.since) {
            const QString file = JoinPath(options.directory, PictureFileName(p.code));
            WriteFileAtomically(file, query.getBlob(14));
            ++summary.pictures;
            if (options.upload) {
                step(QStringLiteral("Выгрузка рисунка товара ") + p.code + QStringLiteral(" на сервер FTP"));
                upload(options, file);
            }
        }
        products.push_back(std::move(p));
    }
    query.close();
    if (products.empty())
        throw AppError(QStringLiteral("Нет данных для выгрузки"));
    summary.products = int(products.size());

    // Read again without rebuilding the main window's tree.
    dm.qryProductGroups.Reread();
    const QString exchangeFile = JoinPath(options.directory, QStringLiteral("vitr.txt"));
    const QString archive = JoinPath(options.directory, QStringLiteral("vitr.7z"));
    WriteExchangeFile(exchangeFile, dm.qryProductGroups.Rows(), products);
    try {
        Pack7z(exchangeFile, archive, QStringLiteral("vitr.txt"), options.keepAlive);
    } catch (...) {
        QFile::remove(exchangeFile);
        throw;
    }
    QFile::remove(exchangeFile);
    if (options.upload) {
        step(QStringLiteral("Выгрузка файла обновления на сервер FTP"));
        upload(options, archive);
    }
    return summary;
}
