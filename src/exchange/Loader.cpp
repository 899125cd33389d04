#include "exchange/Loader.h"

#include "app/Lib.h"
#include "app/Picture.h"
#include "db/DMUnit.h"

#include <QHash>
#include <QSet>

namespace {

const QString Savepoint = QStringLiteral("VITRELLA_LOAD");

// A product as stored, with the columns a load compares.
struct StoredProduct {
    qint32 groupCode = 0;
    QString maker;
    qint64 quantityPack = 0;   // ten-thousandths, as the file's numbers are read
    qint64 price = 0;
    qint16 isOrder = 0;
    qint16 isStock = 0;
    QString checksum;
    QString description;
    QString name;
    qint64 rest = 0;
    QString barcode;
    qint16 isNew = 0;
};

qint64 units(double value) { return Money::fromDouble(value).units(); }

QHash<QString, StoredProduct> readProducts(TDM &dm)
{
    FbStatement query(dm.trWrite, QStringLiteral(
        "SELECT CODE, PRODUCTGROUPCODE, MAKER, QUANTITYPACK, PRICE, ISORDER, ISSTOCK, CHECKSUM, DESCRIPTION, NAME,"
        " REST, BARCODE, ISNEW FROM PRODUCTS"));
    QHash<QString, StoredProduct> products;
    query.open(dm.trWrite);
    while (query.fetch()) {
        StoredProduct p;
        p.groupCode = qint32(query.getInt(1));
        p.maker = query.getText(2);
        p.quantityPack = units(query.getDouble(3));
        p.price = units(query.getDouble(4));
        p.isOrder = qint16(query.getInt(5));
        p.isStock = qint16(query.getInt(6));
        p.checksum = query.getText(7);
        p.description = query.getText(8);
        p.name = query.getText(9);
        p.rest = units(query.getDouble(10));
        p.barcode = query.getText(11);
        p.isNew = qint16(query.getInt(12));
        products.insert(query.getText(0), p);
    }
    query.close();
    return products;
}

StoredProduct fromPackage(const ExchangeProduct &line, const StoredProduct *stored)
{
    StoredProduct p;
    p.groupCode = line.groupCode;
    p.maker = line.maker;
    p.quantityPack = line.quantityPack.units();
    p.price = line.price.units();
    p.isOrder = line.isOrder;
    p.isStock = line.isStock;
    p.description = line.description;
    p.name = line.name;
    p.rest = line.rest.units();
    // An empty barcode in the package keeps the one the product has.
    p.barcode = line.barcode.isEmpty() && stored ? stored->barcode : line.barcode;
    p.isNew = line.isNew;
    p.checksum = stored ? stored->checksum : QString();
    return p;
}

bool sameData(const StoredProduct &a, const StoredProduct &b)
{
    return a.groupCode == b.groupCode && a.maker == b.maker && a.quantityPack == b.quantityPack && a.price == b.price
           && a.isOrder == b.isOrder && a.isStock == b.isStock && a.description == b.description && a.name == b.name
           && a.rest == b.rest && a.barcode == b.barcode && a.isNew == b.isNew;
}

void bindData(FbStatement &s, const StoredProduct &p)
{
    s.setInt(0, p.groupCode);
    s.setText(1, p.maker);
    s.setDouble(2, double(p.quantityPack) / Money::Scale);
    s.setDouble(3, double(p.price) / Money::Scale);
    s.setInt(4, p.isOrder);
    s.setInt(5, p.isStock);
    s.setText(6, p.description);
    s.setText(7, p.name);
    s.setDouble(8, double(p.rest) / Money::Scale);
    s.setText(9, p.barcode);
    s.setInt(10, p.isNew);
}

// The picture of a product from the package, made into its thumbnail.
struct Picture {
    QByteArray thumbnail;
    QString checksum;
};

class LoadRun {
public:
    LoadRun(TDM &dm, const ExchangeData &package, const LoadOptions &options)
        : m_dm(dm), m_package(package), m_options(options)
    {
        // The exchange file's lines: header, groups, "###", products; a completed load ends exactly here.
        m_progress.maximum = int(package.groups.size() + package.products.size()) + 2;
    }

    LoadSummary run()
    {
        loadGroups();
        if (!m_stopped) {
            m_dm.dbMain.executeImmediate(m_dm.trWrite, QStringLiteral("SAVEPOINT ") + Savepoint);
            try {
                loadProducts();
                if (!m_stopped)
                    deleteAbsent();
            } catch (...) {
                m_dm.dbMain.executeImmediate(m_dm.trWrite, QStringLiteral("ROLLBACK TO SAVEPOINT ") + Savepoint);
                throw;
            }
        }
        EnterpriseRow company = m_dm.qryEnterprise.Row();
        company.datePrices = QDate::currentDate();
        m_dm.qryEnterprise.Post(company);
        m_dm.CommitWrite();
        m_summary.completed = !m_stopped;
        if (m_summary.completed)
            step(QStringLiteral("Загрузка завершена"), 1);
        return m_summary;
    }

private:
    // Advances the progress and asks whether to go on.
    void step(const QString &text, int by = 1)
    {
        m_progress.position += by;
        m_progress.step = text;
        if (m_options.progress && !m_options.progress(m_progress))
            m_stopped = true;
    }

    void loadGroups()
    {
        m_progress.step = QStringLiteral("Обновление групп товара");
        // Read afresh: the shared group data may be older than the database.
        QHash<qint32, ProductGroupRow> stored;
        {
            FbStatement query(m_dm.trWrite, QStringLiteral("SELECT CODE, PARENTCODE, SORTNUMBER, NAME FROM PRODUCTGROUPS"));
            query.open(m_dm.trWrite);
            while (query.fetch())
                stored.insert(qint32(query.getInt(0)),
                              {qint32(query.getInt(0)), query.getText(3), qint32(query.getInt(1)), qint32(query.getInt(2))});
            query.close();
        }
        m_storedGroups = stored.keys();
        FbStatement insert(m_dm.trWrite, QStringLiteral(
            "INSERT INTO PRODUCTGROUPS (CODE, PARENTCODE, SORTNUMBER, NAME) VALUES (?, ?, ?, ?)"));
        FbStatement update(m_dm.trWrite, QStringLiteral(
            "UPDATE PRODUCTGROUPS SET PARENTCODE = ?, SORTNUMBER = ?, NAME = ? WHERE CODE = ?"));
        for (const ExchangeGroup &group : m_package.groups) {
            m_groupCodes.insert(group.code);
            const auto found = stored.constFind(group.code);
            if (found == stored.cend()) {
                insert.setInt(0, group.code);
                insert.setInt(1, group.parentCode);
                insert.setInt(2, group.sortNumber);
                insert.setText(3, group.name);
                insert.execute(m_dm.trWrite);
            } else if (found->parentCode.value_or(0) != group.parentCode || found->sortNumber != group.sortNumber
                       || found->name != group.name) {
                update.setInt(0, group.parentCode);
                update.setInt(1, group.sortNumber);
                update.setText(2, group.name);
                update.setInt(3, group.code);
                update.execute(m_dm.trWrite);
            }
            step(QStringLiteral("Обновление групп товара"));
            if (m_stopped)
                break;
        }
        // The group section is committed as a whole: no half-changed tree is left behind.
        m_dm.CommitWrite();
        if (!m_stopped)
            step(QStringLiteral("Обновление товара"));   // the "###" line
    }

    std::optional<Picture> picture(const QString &code)
    {
        if (!m_options.loadImages || !m_options.fetchPicture)
            return std::nullopt;
        const std::optional<QByteArray> bytes = m_options.fetchPicture(PictureFileName(code));
        if (!bytes)
            return std::nullopt;
        ++m_summary.pictures;
        try {
            return Picture{MakeThumbnail(*bytes), QString::number(ChecksumOfBytes(bytes->constData(), bytes->size()))};
        } catch (const AppError &) {
            return std::nullopt;   // a damaged picture leaves the product's thumbnail as it was
        }
    }

    void loadProducts()
    {
        const QHash<QString, StoredProduct> stored = readProducts(m_dm);
        m_storedCodes.reserve(stored.size());
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            m_storedCodes.append(it.key());
        FbStatement insert(m_dm.trWrite, QStringLiteral(
            "INSERT INTO PRODUCTS (PRODUCTGROUPCODE, MAKER, QUANTITYPACK, PRICE, ISORDER, ISSTOCK, DESCRIPTION, NAME,"
            " REST, BARCODE, ISNEW, CODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        FbStatement update(m_dm.trWrite, QStringLiteral(
            "UPDATE PRODUCTS SET PRODUCTGROUPCODE = ?, MAKER = ?, QUANTITYPACK = ?, PRICE = ?, ISORDER = ?, ISSTOCK = ?,"
            " DESCRIPTION = ?, NAME = ?, REST = ?, BARCODE = ?, ISNEW = ? WHERE CODE = ?"));
        FbStatement setPicture(m_dm.trWrite, QStringLiteral(
            "UPDATE PRODUCTS SET SMALLIMAGE = ?, CHECKSUM = ?, UPDATEDATE = ? WHERE CODE = ?"));
        const QDate today = QDate::currentDate();

        for (const ExchangeProduct &line : m_package.products) {
            m_packageCodes.insert(line.code);
            const auto found = stored.constFind(line.code);
            const StoredProduct *before = found == stored.cend() ? nullptr : &*found;
            const StoredProduct after = fromPackage(line, before);
            if (!before) {
                bindData(insert, after);
                insert.setText(11, line.code);
                insert.execute(m_dm.trWrite);
                ++m_summary.added;
            } else if (!sameData(*before, after)) {
                bindData(update, after);
                update.setText(11, line.code);
                update.execute(m_dm.trWrite);
            }
            if (!line.checksum.isEmpty() && (!before || line.checksum != before->checksum)) {
                if (const std::optional<Picture> made = picture(line.code)) {
                    setPicture.setBlob(0, made->thumbnail);
                    setPicture.setText(1, made->checksum);
                    setPicture.setDate(2, today);
                    setPicture.setText(3, line.code);
                    setPicture.execute(m_dm.trWrite);
                }
            }
            ++m_summary.processed;
            step(QStringLiteral("Обновление товара"));
            if (m_stopped)
                return;
        }
    }

    // A deletion that fails deletes nothing and stops nothing.
    void executeIgnoringFailure(FbStatement &statement)
    {
        try {
            statement.execute(m_dm.trWrite);
        } catch (const DbError &) {
        }
    }

    // What the package no longer holds, found by comparing codes in the program:
    // time in proportion to the catalogue, whatever its size.
    void deleteAbsent()
    {
        if (!m_package.products.empty()) {
            m_progress.step = QStringLiteral("Удаление отсутствующего товара");
            FbStatement remove(m_dm.trWrite, QStringLiteral("DELETE FROM PRODUCTS WHERE CODE = ?"));
            for (const QString &code : m_storedCodes) {
                if (m_packageCodes.contains(code))
                    continue;
                remove.setText(0, code);
                executeIgnoringFailure(remove);
            }
        }
        if (!m_package.groups.empty()) {
            m_progress.step = QStringLiteral("Удаление отсутствующих групп товара");
            FbStatement remove(m_dm.trWrite, QStringLiteral("DELETE FROM PRODUCTGROUPS WHERE CODE = ?"));
            for (qint32 code : m_storedGroups) {
                if (m_groupCodes.contains(code))
                    continue;
                remove.setInt(0, code);
                executeIgnoringFailure(remove);
            }
        }
    }

    TDM &m_dm;
    const ExchangeData &m_package;
    const LoadOptions &m_options;
    LoadProgress m_progress;
    LoadSummary m_summary;
    bool m_stopped = false;
    QSet<qint32> m_groupCodes;
    QList<qint32> m_storedGroups;
    QSet<QString> m_packageCodes;
    QStringList m_storedCodes;
};

} // namespace

LoadSummary LoadPackage(TDM &dm, const ExchangeData &package, const LoadOptions &options)
{
    LoadRun run(dm, package, options);
    return run.run();
}
