#include "exchange/Loader.h"

#include "core/Checksum.h"
#include "core/Formats.h"
#include "core/Picture.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

namespace {

const QString Savepoint = QStringLiteral("VITRELLA_LOAD");
const QString UpdatingProducts = QStringLiteral("Обновление товара");

qint64 units(double value) { return Money::fromDouble(value).units(); }

// The stored product columns a load compares, in the order it selects them.
enum StoredColumn { Code, GroupCode, Maker, QuantityPack, Price, IsOrder, IsStock, Checksum, Description, Name, Rest,
                    Barcode, IsNew, StoredColumnCount };

// The texts come as the catalogue's Windows-1251 bytes and are compared as such: the
// engine converting each of them to the connection's UTF-8 would cost it more than
// the rest of the walk. (A catalogue with other text columns would only see every
// product differ and be rewritten, never a change missed.)
const QString StoredSelect = QStringLiteral(
    "SELECT CAST(CODE AS VARCHAR(20) CHARACTER SET OCTETS), PRODUCTGROUPCODE, CAST(MAKER AS VARCHAR(30) CHARACTER SET OCTETS), QUANTITYPACK, PRICE, ISORDER,"
    " ISSTOCK, CAST(CHECKSUM AS VARCHAR(30) CHARACTER SET OCTETS), CAST(DESCRIPTION AS VARCHAR(1000) CHARACTER SET OCTETS),"
    " CAST(NAME AS VARCHAR(300) CHARACTER SET OCTETS), REST, CAST(BARCODE AS VARCHAR(20) CHARACTER SET OCTETS), ISNEW"
    " FROM PRODUCTS");

// What a load does with a package line, decided against the products as they were stored.
struct Verdict {
    bool stored = false;        // the catalogue has a product with the line's code
    bool differs = false;       // and a column the line carries differs from it
    bool samePicture = false;   // and its picture checksum is the line's
    qint64 price = 0;           // the stored price and stock, in money units
    qint64 rest = 0;
};

// A stored product the package no longer holds.
struct Absent {
    QString code;
    QString name;
    qint64 price = 0;
};

void bindLine(FbStatement &s, const ExchangeProduct &line, const QString &barcode)
{
    s.setInt(0, line.groupCode);
    s.setText(1, line.maker);
    s.setDouble(2, double(line.quantityPack.units()) / Money::Scale);
    s.setDouble(3, double(line.price.units()) / Money::Scale);
    s.setInt(4, line.isOrder);
    s.setInt(5, line.isStock);
    s.setText(6, line.description);
    s.setText(7, line.name);
    s.setDouble(8, double(line.rest.units()) / Money::Scale);
    s.setText(9, barcode);
    s.setInt(10, line.isNew);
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
        EnsureLoadHistoryTable(m_dm.dbMain);
        loadGroups();
        if (!m_stopped) {
            m_dm.dbMain.executeImmediate(m_dm.trWrite, QStringLiteral("SAVEPOINT ") + Savepoint);
            try {
                loadProducts();
                if (!m_stopped)
                    deleteAbsent();
                // Recorded with the changes themselves: undone with them, kept with them.
                m_summary.changes.loaded = QDateTime::currentDateTime();
                RecordLoadChanges(m_dm, m_summary.changes.loaded, m_summary.changes.changes);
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
            step(UpdatingProducts);   // the "###" line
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

    // Compares every stored product with the package lines of its code while the rows
    // stream past, keeping no copy of them: a verdict per line, the barcode a changed
    // product keeps, and the codes the package lacks.
    void judgeStored()
    {
        const std::vector<ExchangeProduct> &lines = m_package.products;
        m_verdicts.assign(lines.size(), Verdict());
        m_nextSameCode.assign(lines.size(), -1);
        m_repeated.assign(lines.size(), false);
        m_lineByCode.reserve(qsizetype(lines.size()));
        for (int i = int(lines.size()) - 1; i >= 0; --i) {
            int &first = m_lineByCode[lines[size_t(i)].code];   // the line number plus one, 0 when new
            if (first > 0) {
                m_nextSameCode[size_t(i)] = first - 1;
                m_repeated[size_t(i)] = true;
                m_repeated[size_t(first - 1)] = true;
            }
            first = i + 1;
        }

        if (const std::optional<QString> middle = middleCode(); !middle || !judgeInTwoHalves(*middle)) {
            Walk walk;
            FbStatement query(m_dm.trWrite, StoredSelect);
            walkStored(query, m_dm.trWrite, walk);
            adopt(walk);
        }
    }

    // What a walk over stored products finds beside the verdicts of the lines.
    struct Walk {
        QHash<int, QString> keptBarcodes;   // by line
        std::vector<Absent> absent;
    };

    // A code near the middle of the package's codes, for a large package: the stored
    // products below and above it are walked at once, each half by an attachment of
    // its own, the engine's walk being most of the load's time.
    std::optional<QString> middleCode() const
    {
        const std::vector<ExchangeProduct> &lines = m_package.products;
        if (lines.size() < 10000)
            return std::nullopt;
        QStringList sample;
        for (size_t i = 0; i < lines.size(); i += lines.size() / 100)
            sample << lines[i].code;
        std::sort(sample.begin(), sample.end());
        return sample[sample.size() / 2];
    }

    // False when the halves could not be walked apart (a second attachment refused,
    // a code the statement cannot take); the single walk then decides everything,
    // and says what fails.
    bool judgeInTwoHalves(const QString &middle)
    {
        Walk lower, upper;
        std::exception_ptr upperFailed, lowerFailed;
        // The products are all committed here: another attachment sees what this one does.
        std::thread other([&] {
            try {
                FbDatabase database;
                database.connect(m_dm.DatabaseName);
                FbTransaction read(database, FbTransaction::Kind::Read);
                FbStatement query(read, StoredSelect + QStringLiteral(" WHERE CODE >= ?"));
                query.setText(0, middle);
                walkStored(query, read, upper);
            } catch (...) {
                upperFailed = std::current_exception();
            }
        });
        try {
            FbStatement query(m_dm.trWrite, StoredSelect + QStringLiteral(" WHERE CODE < ?"));
            query.setText(0, middle);
            walkStored(query, m_dm.trWrite, lower);
        } catch (...) {
            lowerFailed = std::current_exception();
        }
        other.join();
        if (upperFailed || lowerFailed) {
            m_verdicts.assign(m_package.products.size(), Verdict());
            return false;
        }
        adopt(lower);
        adopt(upper);
        return true;
    }

    void adopt(const Walk &walk)
    {
        m_keptBarcodes.insert(walk.keptBarcodes);
        m_absent.insert(m_absent.end(), walk.absent.begin(), walk.absent.end());
    }

    // Judges the lines of every stored product the query yields. Two walks may run at
    // once: each writes the verdicts of its own products' lines only.
    void walkStored(FbStatement &query, FbTransaction &transaction, Walk &walk)
    {
        // A catalogue keeps its products in the order of the package that made it, so the
        // product after the last one found is tried first; the index is for the rest.
        size_t next = 0;
        query.open(transaction);
        while (query.fetch()) {
            // Every row's numbers are converted, in the package or not: one beyond the money
            // range fails the load.
            const qint32 groupCode = qint32(query.getInt(GroupCode));
            const qint64 quantityPack = units(query.getDouble(QuantityPack));
            const qint64 price = units(query.getDouble(Price));
            const qint16 isOrder = qint16(query.getInt(IsOrder));
            const qint16 isStock = qint16(query.getInt(IsStock));
            const qint64 rest = units(query.getDouble(Rest));
            const qint16 isNew = qint16(query.getInt(IsNew));
            const QByteArrayView codeBytes = query.getBytes(Code);
            int first = -1;
            if (next < m_repeated.size() && !m_repeated[next] && Win1251Equals(codeBytes, m_package.products[next].code)) {
                first = int(next);
            } else {
                const QString code = DecodeWin1251(codeBytes);
                const auto found = m_lineByCode.constFind(code);
                if (found == m_lineByCode.cend()) {
                    walk.absent.push_back({code, DecodeWin1251(query.getBytes(Name)), price});
                    continue;
                }
                first = *found - 1;
            }
            next = size_t(first) + 1;
            const QByteArrayView maker = query.getBytes(Maker), checksum = query.getBytes(Checksum),
                                 description = query.getBytes(Description), name = query.getBytes(Name),
                                 barcode = query.getBytes(Barcode);
            for (int i = first; i >= 0; i = m_nextSameCode[size_t(i)]) {
                const ExchangeProduct &line = m_package.products[size_t(i)];
                Verdict &verdict = m_verdicts[size_t(i)];
                verdict.stored = true;
                verdict.price = price;
                verdict.rest = rest;
                verdict.samePicture = Win1251Equals(checksum, line.checksum);
                // An empty barcode in the package keeps the one the product has.
                const bool keepsBarcode = line.barcode.isEmpty();
                verdict.differs = !(line.groupCode == groupCode && Win1251Equals(maker, line.maker)
                                    && line.quantityPack.units() == quantityPack && line.price.units() == price
                                    && line.isOrder == isOrder && line.isStock == isStock
                                    && Win1251Equals(description, line.description) && Win1251Equals(name, line.name)
                                    && line.rest.units() == rest && (keepsBarcode || Win1251Equals(barcode, line.barcode))
                                    && line.isNew == isNew);
                if (verdict.differs && keepsBarcode)
                    walk.keptBarcodes.insert(i, DecodeWin1251(barcode));
            }
        }
        query.close();
    }

    void loadProducts()
    {
        judgeStored();
        FbStatement insert(m_dm.trWrite, QStringLiteral(
            "INSERT INTO PRODUCTS (PRODUCTGROUPCODE, MAKER, QUANTITYPACK, PRICE, ISORDER, ISSTOCK, DESCRIPTION, NAME,"
            " REST, BARCODE, ISNEW, CODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        FbStatement update(m_dm.trWrite, QStringLiteral(
            "UPDATE PRODUCTS SET PRODUCTGROUPCODE = ?, MAKER = ?, QUANTITYPACK = ?, PRICE = ?, ISORDER = ?, ISSTOCK = ?,"
            " DESCRIPTION = ?, NAME = ?, REST = ?, BARCODE = ?, ISNEW = ? WHERE CODE = ?"));
        FbStatement setPicture(m_dm.trWrite, QStringLiteral(
            "UPDATE PRODUCTS SET SMALLIMAGE = ?, CHECKSUM = ?, UPDATEDATE = ? WHERE CODE = ?"));
        const QDate today = QDate::currentDate();

        for (size_t i = 0; i < m_package.products.size(); ++i) {
            const ExchangeProduct &line = m_package.products[i];
            const Verdict &verdict = m_verdicts[i];
            if (!verdict.stored) {
                bindLine(insert, line, line.barcode);
                insert.setText(11, line.code);
                insert.execute(m_dm.trWrite);
                ++m_summary.added;
                note(ChangeKind::Added, line.code, line.name, 0, line.price.units());
            } else if (verdict.differs) {
                bindLine(update, line, line.barcode.isEmpty() ? m_keptBarcodes.value(int(i)) : line.barcode);
                update.setText(11, line.code);
                update.execute(m_dm.trWrite);
                noteUpdate(line, verdict);
            }
            if (!line.checksum.isEmpty() && (!verdict.stored || !verdict.samePicture)) {
                if (const std::optional<Picture> made = picture(line.code)) {
                    setPicture.setBlob(0, made->thumbnail);
                    setPicture.setText(1, made->checksum);
                    setPicture.setDate(2, today);
                    setPicture.setText(3, line.code);
                    setPicture.execute(m_dm.trWrite);
                }
            }
            ++m_summary.processed;
            step(UpdatingProducts);
            if (m_stopped)
                return;
        }
    }

    void note(ChangeKind kind, const QString &code, const QString &name, qint64 oldValue, qint64 newValue)
    {
        m_summary.changes.changes.push_back(
            {kind, code, name, Money::fromUnits(oldValue).toDouble(), Money::fromUnits(newValue).toDouble()});
    }

    void noteUpdate(const ExchangeProduct &line, const Verdict &stored)
    {
        const qint64 price = line.price.units(), rest = line.rest.units();
        if (price != stored.price)
            note(price > stored.price ? ChangeKind::Dearer : ChangeKind::Cheaper, line.code, line.name, stored.price, price);
        if (stored.rest == 0 && rest != 0)
            note(ChangeKind::BackInStock, line.code, line.name, stored.rest, rest);
        else if (stored.rest != 0 && rest == 0)
            note(ChangeKind::OutOfStock, line.code, line.name, stored.rest, rest);
    }

    // A deletion that fails deletes nothing and stops nothing.
    bool executeIgnoringFailure(FbStatement &statement)
    {
        try {
            statement.execute(m_dm.trWrite);
            return true;
        } catch (const DbError &) {
            return false;
        }
    }

    // What the package no longer holds, found by comparing codes in the program:
    // time in proportion to the catalogue, whatever its size.
    void deleteAbsent()
    {
        if (!m_package.products.empty()) {
            m_progress.step = QStringLiteral("Удаление отсутствующего товара");
            FbStatement remove(m_dm.trWrite, QStringLiteral("DELETE FROM PRODUCTS WHERE CODE = ?"));
            for (const Absent &absent : m_absent) {
                remove.setText(0, absent.code);
                if (executeIgnoringFailure(remove))
                    note(ChangeKind::Removed, absent.code, absent.name, absent.price, 0);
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
    // The package lines by code: the first (plus one), then each line's next with the same code.
    QHash<QString, int> m_lineByCode;
    std::vector<int> m_nextSameCode;
    std::vector<bool> m_repeated;   // the line's code is on other lines too
    std::vector<Verdict> m_verdicts;
    QHash<int, QString> m_keptBarcodes;   // by line
    std::vector<Absent> m_absent;         // stored, not in the package
};

} // namespace

LoadSummary LoadPackage(TDM &dm, const ExchangeData &package, const LoadOptions &options)
{
    // The engine would refuse the first statement with its own words; say why first.
    if (dm.DatabaseFileReadOnly)
        throw AppError(QStringLiteral("Файл каталога ") + dm.DatabaseName +
                       QStringLiteral(" открыт только для чтения, обновление загрузить нельзя"));
    // The mark is made before the first change and goes only when the load has ended,
    // completed or stopped or undone: a killed load leaves it behind.
    const QString mark = dm.DatabaseName + QStringLiteral(".loading");
    try {
        WriteFileAtomically(mark, QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8());
    } catch (const AppError &) {
        // A folder that takes no new file still lets the catalogue itself be written.
    }
    LoadRun run(dm, package, options);
    LoadSummary summary;
    try {
        summary = run.run();
    } catch (const AppError &) {
        QFile::remove(mark);   // a failed load undid its product changes
        throw;
    }
    QFile::remove(mark);
    return summary;
}

bool LoadWasInterrupted(const QString &catalogue)
{
    return QFileInfo::exists(catalogue + QStringLiteral(".loading"));
}
