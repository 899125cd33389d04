#include "exchange/Loader.h"

#include "core/Checksum.h"
#include "core/Formats.h"
#include "core/Picture.h"
#include "core/TextFile.h"
#include "core/BackgroundWork.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <latch>
#include <optional>

namespace {

QString InterruptedLoadMark(const QString &catalogue) { return catalogue + QStringLiteral(".loading"); }

const QString Savepoint = QStringLiteral("VITRELLA_LOAD");
const QString UpdatingProducts = QStringLiteral("Обновление товара");

qint64 units(double value) { return Money::fromDouble(value).units(); }

// The stored product columns a load compares, in the order it selects them.
enum StoredColumn { Code, GroupCode, Maker, QuantityPack, Price, IsOrder, IsStock, Checksum, Description, Name, Rest,
                    Barcode, IsNew, StoredColumnCount };

// The stored columns a load compares, in the order of StoredColumn, with the length
// of the text ones. The texts are compared as the catalogue's Windows-1251 bytes:
// having the engine convert each of them to UTF-8 would cost it more than the rest
// of the walk. (A catalogue with other text columns would only see every product
// differ and be rewritten, never a change missed.)
struct StoredColumnText {
    const char *name;
    int textLength;   // 0: not text
};
constexpr StoredColumnText StoredColumns[StoredColumnCount] = {
    {"CODE", 20}, {"PRODUCTGROUPCODE", 0}, {"MAKER", 30}, {"QUANTITYPACK", 0}, {"PRICE", 0}, {"ISORDER", 0},
    {"ISSTOCK", 0}, {"CHECKSUM", 30}, {"DESCRIPTION", 1000}, {"NAME", 300}, {"REST", 0}, {"BARCODE", 20}, {"ISNEW", 0}};

// The select of the stored products on an attachment of the given character set: one
// that carries the catalogue's bytes takes the texts as they are, a UTF-8 one has
// them cast to bytes.
QString storedSelect(FbCharset charset)
{
    QStringList columns;
    for (const StoredColumnText &column : StoredColumns) {
        const QString name = QLatin1StringView(column.name);
        columns << (column.textLength == 0 || charset == FbCharset::Win1251
                        ? name
                        : QStringLiteral("CAST(%1 AS VARCHAR(%2) CHARACTER SET OCTETS)").arg(name).arg(column.textLength));
    }
    return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM PRODUCTS");
}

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

// The package's lines by code: the first line of every code, each line's next one
// with the same code, and whether a line's code is on other lines too. An
// open-addressed table of line numbers whose codes stay in the lines: a hash of
// strings would cost a large package a fifth of its load's walk to build.
class PackageLineIndex {
public:
    explicit PackageLineIndex(const std::vector<ExchangeProduct> &lines)
        : m_lines(lines), m_next(lines.size(), -1), m_repeated(lines.size(), false)
    {
        size_t capacity = 16;
        while (capacity < 2 * lines.size())
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, 0);
        m_hashes.assign(capacity, 0);
        for (int i = int(lines.size()) - 1; i >= 0; --i) {
            const QString &code = lines[size_t(i)].code;
            const size_t hash = qHash(code);
            const size_t slot = slotOf(code, hash);
            if (m_slots[slot] > 0) {
                const int after = m_slots[slot] - 1;
                m_next[size_t(i)] = after;
                m_repeated[size_t(i)] = true;
                m_repeated[size_t(after)] = true;
            }
            m_slots[slot] = i + 1;
            m_hashes[slot] = hash;
        }
    }

    // The first line with the code; -1 when no line has it.
    int first(QStringView code) const { return m_slots[slotOf(code, qHash(code))] - 1; }
    // The next line with the same code; -1 after the last.
    int next(size_t line) const { return m_next[line]; }
    bool repeated(size_t line) const { return m_repeated[line]; }

private:
    // The slot holding the code, or the empty one where it would go.
    size_t slotOf(QStringView code, size_t hash) const
    {
        size_t slot = hash & m_mask;
        while (m_slots[slot] != 0 && !(m_hashes[slot] == hash && m_lines[size_t(m_slots[slot] - 1)].code == code))
            slot = (slot + 1) & m_mask;
        return slot;
    }

    const std::vector<ExchangeProduct> &m_lines;
    std::vector<int> m_next;
    std::vector<bool> m_repeated;
    std::vector<int> m_slots;   // a line number plus one; 0 when empty
    std::vector<size_t> m_hashes;
    size_t m_mask = 0;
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
        // A line the catalogue cannot hold is named before anything changes.
        checkLines();
        // What the shared write transaction holds goes in before the products are walked on
        // other attachments: every walk sees the same products.
        m_dm.CommitWrite();
        startJudging();   // the walk needs nothing of the groups
        // A table made for this load goes again with a load that fails.
        const bool madeHistoryTable = EnsureLoadHistoryTable(m_dm.dbMain);
        const bool madeTrustTable = m_options.trust && EnsurePackageTrustTable(m_dm.dbMain);
        m_dm.dbMain.executeImmediate(m_dm.trWrite, QStringLiteral("SAVEPOINT ") + Savepoint);
        try {
            loadGroups();
            if (!m_stopped)
                step(UpdatingProducts);   // the "###" line
            if (!m_stopped)
                loadProducts();
            if (!m_stopped)
                deleteAbsent();
            commit();
        } catch (...) {
            undo(madeHistoryTable, madeTrustTable);
            throw;
        }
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
            try {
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
            } catch (const DbError &e) {
                throw LoadError(group.line, QStringLiteral("группа %1 не записана в каталог из-за ошибки базы данных")
                                                .arg(group.code), e.message());
            }
            // A later line of the same code finds the group as this one left it.
            stored.insert(group.code, {group.code, group.name, group.parentCode, group.sortNumber});
            step(QStringLiteral("Обновление групп товара"));
            if (m_stopped)
                break;
        }
    }

    // Record, price date and commit: the load goes into the catalogue whole, here or never.
    void commit()
    {
        try {
            m_summary.changes.loaded = QDateTime::currentDateTime();
            RecordLoadChanges(m_dm, m_summary.changes.loaded, m_summary.changes.changes);
            if (m_options.trust && !m_stopped)
                WritePackageTrust(m_dm.trWrite, *m_options.trust);
            EnterpriseRow company = m_dm.qryEnterprise.Row();
            company.datePrices = QDate::currentDate();
            m_datePosted = true;
            m_dm.qryEnterprise.Post(company);
            m_dm.CommitWrite();
        } catch (const DbError &e) {
            throw LoadError(0, QStringLiteral("При записи загрузки в каталог произошла ошибка базы данных"), e.message());
        }
    }

    // Takes back everything the load did. Should the engine refuse to go back to the
    // savepoint, the whole write transaction goes, so that no later commit can carry
    // a part of the load.
    void undo(bool madeHistoryTable, bool madeTrustTable) noexcept
    {
        try {
            m_dm.dbMain.executeImmediate(m_dm.trWrite, QStringLiteral("ROLLBACK TO SAVEPOINT ") + Savepoint);
        } catch (const AppError &) {
            try {
                m_dm.trWrite.rollback();
            } catch (const AppError &) {
            }
        }
        try {
            if (m_datePosted)
                m_dm.qryEnterprise.Open();   // the data set holds the date it posted
            if (madeHistoryTable)
                DropLoadHistoryTable(m_dm);
            if (madeTrustTable)
                DropPackageTrustTable(m_dm);
        } catch (const AppError &) {
            // Neither changes the catalogue's products, groups or date.
        }
    }

    // The texts of a package line that go into columns of a fixed length, and the
    // numbers and names the exchange file's reader gives their fields. (The picture's
    // checksum is only compared; the one stored is computed from the picture.)
    struct LineText {
        StoredColumn column;
        int field;
        const char16_t *label;
        QString ExchangeProduct::*text;
    };
    static constexpr LineText ProductTexts[] = {
        {Code, 1, u"код товара", &ExchangeProduct::code},
        {Maker, 3, u"торговая марка", &ExchangeProduct::maker},
        {Description, 9, u"описание", &ExchangeProduct::description},
        {Name, 10, u"наименование", &ExchangeProduct::name},
        {Barcode, 12, u"штрихкод", &ExchangeProduct::barcode},
    };
    static constexpr int GroupNameLength = 300;

    // The engine would refuse a text longer than its column or an empty code, with
    // the statement for a reason; said here instead, with the line and the field.
    void checkLines() const
    {
        for (const ExchangeGroup &group : m_package.groups)
            checkLength(group.line, 4, u"название группы", group.name, GroupNameLength);
        for (const ExchangeProduct &line : m_package.products) {
            if (line.code.isEmpty())
                throw LoadError(line.line, QStringLiteral("пустое поле 1 (код товара)"));
            for (const LineText &text : ProductTexts)
                checkLength(line.line, text.field, text.label, line.*text.text, StoredColumns[text.column].textLength);
        }
    }

    static void checkLength(int line, int field, const char16_t *label, const QString &text, int length)
    {
        if (text.size() <= length)
            return;
        // A description may run to pages: its beginning names it well enough.
        const QString shown = text.size() > 60 ? text.left(60) + u'…' : text;
        throw LoadError(line, QStringLiteral("поле %1 (%2): «%3» — длиннее %4 символов")
                                  .arg(field).arg(QString::fromUtf16(label), shown).arg(length));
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

    // A large package has the stored products below and above its middle code walked
    // at once, each half in the background on an attachment of its own from before the
    // groups load: the engine's walk is most of the load's time. The attachments open
    // while the lines are indexed; the walks wait for the index.
    void startJudging()
    {
        // Counted down however this ends, a thread that would not start included: a walk
        // never waits for ever.
        struct IndexReady {
            std::latch &latch;
            ~IndexReady() { latch.count_down(); }
        } ready{m_indexReady};
        if (const std::optional<QString> middle = middleCode()) {
            m_lowerWalk.emplace([this, middle] { walkHalf(QStringLiteral(" WHERE CODE < ?"), *middle, m_lowerHalf); });
            m_upperWalk.emplace([this, middle] { walkHalf(QStringLiteral(" WHERE CODE >= ?"), *middle, m_upperHalf); });
        }
        m_verdicts.assign(m_package.products.size(), Verdict());
        m_lines.emplace(m_package.products);
    }

    // Compares every stored product with the package lines of its code: a verdict per
    // line, the barcode a changed product keeps, and the codes the package lacks.
    void judgeStored()
    {
        // Both halves are waited for before either's findings are dropped.
        const bool lowerWalked = m_lowerWalk && m_lowerWalk->Wait();
        const bool upperWalked = m_upperWalk && m_upperWalk->Wait();
        if (lowerWalked && upperWalked) {
            adopt(m_lowerHalf);
            adopt(m_upperHalf);
            return;
        }
        // No halves, or they could not be walked apart (an attachment refused, a code the
        // statement cannot take): one walk decides everything, and says what fails.
        m_verdicts.assign(m_package.products.size(), Verdict());
        Walk walk;
        FbStatement query(m_dm.trWrite, storedSelect(FbCharset::Utf8));
        walkStored(query, m_dm.trWrite, walk);
        adopt(walk);
    }

    // What a walk over stored products finds beside the verdicts of the lines.
    struct Walk {
        QHash<int, QString> keptBarcodes;   // by line
        std::vector<Absent> absent;
    };

    // A code near the middle of the package's codes, for a large package.
    std::optional<QString> middleCode() const
    {
        const std::vector<ExchangeProduct> &lines = m_package.products;
        if (lines.empty() || lines.size() < m_options.twoHalvesFrom)
            return std::nullopt;
        QStringList sample;
        for (size_t i = 0; i < lines.size(); i += std::max<size_t>(1, lines.size() / 100))
            sample << lines[i].code;
        std::sort(sample.begin(), sample.end());
        return sample[sample.size() / 2];
    }

    // One half of the stored products, walked on an attachment of its own that carries
    // the catalogue's bytes.
    void walkHalf(const QString &condition, const QString &middle, Walk &walk)
    {
        FbDatabase database;
        database.connect(m_dm.DatabaseName, FbLogin(), FbCharset::Win1251);
        FbTransaction read(database, FbTransaction::Kind::Read);
        FbStatement query(read, storedSelect(FbCharset::Win1251) + condition);
        query.setText(0, middle);
        m_indexReady.wait();
        if (!m_lines)
            throw AppError(QStringLiteral("Строки пакета не разобраны"));
        walkStored(query, read, walk);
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
            const StoredNumbers numbers(query);
            const QByteArrayView codeBytes = query.getBytes(Code);
            int first = -1;
            if (next < m_package.products.size() && !m_lines->repeated(next)
                && Win1251Equals(codeBytes, m_package.products[next].code)) {
                first = int(next);
            } else {
                const QString code = DecodeWin1251(codeBytes);
                first = m_lines->first(code);
                if (first < 0) {
                    walk.absent.push_back({code, DecodeWin1251(query.getBytes(Name)), numbers.price});
                    continue;
                }
            }
            next = size_t(first) + 1;
            for (int i = first; i >= 0; i = m_lines->next(size_t(i)))
                judgeLine(size_t(i), query, numbers, walk.keptBarcodes);
        }
        query.close();
    }

    // A stored product's numbers, converted for every row, in the package or not: one
    // beyond the money range fails the load.
    struct StoredNumbers {
        explicit StoredNumbers(const FbStatement &query)
            : groupCode(qint32(query.getInt(GroupCode))), quantityPack(units(query.getDouble(QuantityPack))),
              price(units(query.getDouble(Price))), rest(units(query.getDouble(Rest))),
              isOrder(qint16(query.getInt(IsOrder))), isStock(qint16(query.getInt(IsStock))),
              isNew(qint16(query.getInt(IsNew)))
        {
        }
        qint32 groupCode;
        qint64 quantityPack, price, rest;
        qint16 isOrder, isStock, isNew;
    };

    // Judges line i against the stored product of the query's current row. Two walks
    // may run at once: each judges the lines of its own products only.
    void judgeLine(size_t i, const FbStatement &query, const StoredNumbers &stored, QHash<int, QString> &keptBarcodes)
    {
        const ExchangeProduct &line = m_package.products[i];
        Verdict &verdict = m_verdicts[i];
        verdict.stored = true;
        verdict.price = stored.price;
        verdict.rest = stored.rest;
        verdict.samePicture = Win1251Equals(query.getBytes(Checksum), line.checksum);
        // An empty barcode in the package keeps the one the product has.
        const bool keepsBarcode = line.barcode.isEmpty();
        const QByteArrayView barcode = query.getBytes(Barcode);
        verdict.differs = !(line.groupCode == stored.groupCode && Win1251Equals(query.getBytes(Maker), line.maker)
                            && line.quantityPack.units() == stored.quantityPack && line.price.units() == stored.price
                            && line.isOrder == stored.isOrder && line.isStock == stored.isStock
                            && Win1251Equals(query.getBytes(Description), line.description)
                            && Win1251Equals(query.getBytes(Name), line.name) && line.rest.units() == stored.rest
                            && (keepsBarcode || Win1251Equals(barcode, line.barcode)) && line.isNew == stored.isNew);
        if (verdict.differs && keepsBarcode)
            keptBarcodes.insert(int(i), DecodeWin1251(barcode));
    }

    // A later line of a code the package repeats finds the product as the lines before
    // it left it, as a load going line after line would; the walk saw it only as stored.
    void judgeAgain(size_t i)
    {
        FbStatement &query = PrepareOnce(m_storedByCode, m_dm.trWrite,
                                         storedSelect(FbCharset::Utf8) + QStringLiteral(" WHERE CODE = ?"));
        query.setText(0, m_package.products[i].code);
        m_verdicts[i] = Verdict();
        m_keptBarcodes.remove(int(i));
        query.open(m_dm.trWrite);
        if (query.fetch())
            judgeLine(i, query, StoredNumbers(query), m_keptBarcodes);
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
            try {
                loadProduct(i, insert, update, setPicture, today);
            } catch (const DbError &e) {
                throw LoadError(line.line, QStringLiteral("товар «%1» не записан в каталог из-за ошибки базы данных")
                                               .arg(line.code), e.message());
            }
            ++m_summary.processed;
            step(UpdatingProducts);
            if (m_stopped)
                return;
        }
    }

    // One product line: inserted, or updated where it differs, and its picture.
    void loadProduct(size_t i, FbStatement &insert, FbStatement &update, FbStatement &setPicture, const QDate &today)
    {
        const ExchangeProduct &line = m_package.products[i];
        if (m_lines->repeated(i) && m_lines->first(line.code) < int(i))
            judgeAgain(i);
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
            // In the order of their codes, however the stored products were walked: a load
            // compared in two halves records the same as one compared in one walk.
            std::sort(m_absent.begin(), m_absent.end(), [](const Absent &a, const Absent &b) { return a.code < b.code; });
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
    bool m_datePosted = false;
    QSet<qint32> m_groupCodes;
    QList<qint32> m_storedGroups;
    std::optional<PackageLineIndex> m_lines;
    std::unique_ptr<FbStatement> m_storedByCode;
    Walk m_lowerHalf, m_upperHalf;
    std::latch m_indexReady{1};
    std::vector<Verdict> m_verdicts;
    QHash<int, QString> m_keptBarcodes;   // by line
    std::vector<Absent> m_absent;         // stored, not in the package
    // Last: destroyed first, they end before anything they use (the verdicts, which a
    // load stopped or failed before its products still has them writing).
    std::optional<BackgroundWork> m_lowerWalk, m_upperWalk;
};

} // namespace

LoadSummary LoadPackage(TDM &dm, const ExchangeData &package, const LoadOptions &options)
{
    // The engine would refuse the first statement with its own words; say why first.
    if (dm.DatabaseFileReadOnly)
        throw AppError(QStringLiteral("Файл каталога ") + dm.DatabaseName +
                       QStringLiteral(" открыт только для чтения, обновление загрузить нельзя"));
    const CatalogueLock lock(dm.DatabaseName, CatalogueLock::UpdateLoad());
    LoadRun run(dm, package, options);
    const LoadSummary summary = run.run();
    // Every group and product is now as the package has them, whatever an earlier load left.
    if (summary.completed)
        QFile::remove(InterruptedLoadMark(dm.DatabaseName));
    return summary;
}

bool LoadWasInterrupted(const QString &catalogue)
{
    return QFileInfo::exists(InterruptedLoadMark(catalogue));
}

QString InterruptedLoadText()
{
    return QStringLiteral("Загрузка обновления была прервана, и каталог может содержать только часть изменений");
}

LoadError::LoadError(int line, const QString &what, const QString &detail)
    : AppError(line > 0 ? QStringLiteral("Строка %1: %2").arg(line).arg(what) : what, detail), m_line(line)
{
}
