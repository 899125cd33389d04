#include "exchange/PriceListImport.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

// Gives the rows that count (all, or the ticked ones) the product of their code as the
// catalogue holds it now, none where it lacks the code. Walks the catalogue once and
// makes texts only for the products the rows name. Returns, for each row that counts,
// the first such row with the same code (-1 for the others).
// For each row that counts (all, or the ticked ones), the first such row with the
// same code (-1 for the others); the first rows by their codes.
std::vector<int> FirstRowsOfCodes(const std::vector<PriceListRow> &rows, bool tickedOnly,
                                  QHash<QString, int> &firstRowOfCode)
{
    std::vector<int> firstOf(rows.size(), -1);
    firstRowOfCode.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (tickedOnly && !rows[i].isSelect)
            continue;
        const auto first = firstRowOfCode.constFind(rows[i].code);
        if (first == firstRowOfCode.cend())
            firstRowOfCode.insert(rows[i].code, int(i));
        firstOf[i] = first == firstRowOfCode.cend() ? int(i) : first.value();
    }
    return firstOf;
}

std::vector<int> TakeStoredProducts(TDM &dm, std::vector<PriceListRow> &rows, bool tickedOnly)
{
    QHash<QString, int> firstRowOfCode;
    const std::vector<int> firstOf = FirstRowsOfCodes(rows, tickedOnly, firstRowOfCode);
    for (size_t i = 0; i < rows.size(); ++i)
        if (firstOf[i] == int(i))
            rows[i].stored.reset();
    FbStatement select(dm.trRead, u"SELECT CODE, PRODUCTGROUPCODE, PRICE, REST, QUANTITYPACK, DESCRIPTION, MAKER, "
                                  u"BARCODE, ISSTOCK FROM PRODUCTS"_s);
    select.open(dm.trRead);
    while (select.fetch()) {
        const auto row = firstRowOfCode.constFind(select.getText(0));
        if (row == firstRowOfCode.cend())
            continue;
        rows[size_t(row.value())].stored =
            StoredProduct{qint32(select.getInt(1)), select.getDouble(2), select.getDouble(3), select.getDouble(4),
                          select.getText(5), select.getText(6), select.getText(7), qint16(select.getInt(8))};
    }
    select.close();
    for (size_t i = 0; i < rows.size(); ++i)
        if (firstOf[i] >= 0 && firstOf[i] != int(i))
            rows[i].stored = rows[size_t(firstOf[i])].stored;
    return firstOf;
}

// A mapped number cell: empty or not a number ends the read.
Money NumberCell(const QString &text, const QString &where)
{
    try {
        return DotStrToCurr(text);
    } catch (const AppError &) {
        throw AppError(where + u": \""_s + text + u"\" не является числом"_s);
    }
}

// The stored product as it is after the row's import.
StoredProduct Imported(const PriceListRow &row, StoredProduct product)
{
    product.group = row.productGroupCode;
    if (row.quantityPack)
        product.quantityPack = *row.quantityPack;
    if (!row.description.isEmpty())
        product.description = row.description;
    if (!row.maker.isEmpty())
        product.maker = row.maker;
    if (row.price)
        product.price = row.price->toDouble();
    product.rest = row.rest.value_or(0);
    if (!row.barcode.isEmpty())
        product.barcode = row.barcode;
    return product;
}

StoredProduct Added(const PriceListRow &row, bool zeroStock)
{
    return {row.productGroupCode, row.price ? row.price->toDouble() : 0, row.rest.value_or(0),
            row.quantityPack.value_or(1), row.description, row.maker, row.barcode, qint16(zeroStock ? 1 : 0)};
}

// Whether the catalogue would show the same product (the stock flag aside).
bool SameProduct(const StoredProduct &a, const StoredProduct &b)
{
    return a.group == b.group && Money::fromDouble(a.price) == Money::fromDouble(b.price) && a.rest == b.rest &&
           a.quantityPack == b.quantityPack && a.description == b.description && a.maker == b.maker &&
           a.barcode == b.barcode;
}

QString Amount(double value)
{
    return FloatToDotStr(value);
}

// "марка A → B", or "марка → B" where there was none.
QString Change(const QString &what, const QString &before, const QString &after)
{
    return what + (before.isEmpty() ? QString() : u' ' + before) + u" → "_s + after;
}

} // namespace

RowChange ChangeOf(const PriceListRow &row)
{
    if (!row.stored)
        return RowChange::New;
    return SameProduct(Imported(row, *row.stored), *row.stored) ? RowChange::Unchanged : RowChange::Changed;
}

QString ChangeText(const PriceListRow &row)
{
    if (!row.stored)
        return u"новый товар"_s;
    const StoredProduct after = Imported(row, *row.stored);
    const StoredProduct &before = *row.stored;
    QStringList parts;
    if (Money::fromDouble(after.price) != Money::fromDouble(before.price))
        parts << Change(u"цена"_s, FormatMoneyDot(Money::fromDouble(before.price)),
                        FormatMoneyDot(Money::fromDouble(after.price)));
    if (after.rest != before.rest)
        parts << Change(u"склад"_s, Amount(before.rest), Amount(after.rest));
    if (after.quantityPack != before.quantityPack)
        parts << Change(u"в упак."_s, Amount(before.quantityPack), Amount(after.quantityPack));
    if (after.group != before.group)
        parts << Change(u"группа"_s, QString::number(before.group), QString::number(after.group));
    if (after.description != before.description)
        parts << u"описание"_s;
    if (after.maker != before.maker)
        parts << Change(u"марка"_s, before.maker, after.maker);
    if (after.barcode != before.barcode)
        parts << Change(u"штрихкод"_s, before.barcode, after.barcode);
    return parts.join(u"; "_s);
}

PriceListPreview ReadPriceList(const SheetTable &sheet, const PriceListColumns &columns, TDM &dm,
                               qint32 newProductGroup)
{
    PriceListPreview preview;
    const int lastRow = columns.lastRow != 0 ? columns.lastRow : sheet.rowCount();
    try {
        for (const int column : {columns.code, columns.name, columns.group, columns.price, columns.quantityPack,
                                 columns.description, columns.maker, columns.rest, columns.barcode})
            if (column > sheet.columnCount)
                throw AppError(u"Колонка %1 лежит за последней заполненной колонкой листа (%2)"_s.arg(column).arg(sheet.columnCount));
        for (int sheetRow = std::max(columns.firstRow, 1); sheetRow <= lastRow; ++sheetRow) {
            const auto cell = [&](int column) { return sheet.cell(sheetRow - 1, column - 1).trimmed(); };
            PriceListRow row;
            row.code = cell(columns.code).left(20);
            row.name = cell(columns.name).left(300);
            if (row.code.isEmpty() || row.name.isEmpty())
                continue;
            const QString where = u"Строка %1"_s.arg(sheetRow);
            if (columns.quantityPack > 0)
                row.quantityPack = NumberCell(cell(columns.quantityPack), where).toDouble();
            if (columns.description > 0)
                row.description = cell(columns.description).left(1000);
            if (columns.maker > 0)
                row.maker = cell(columns.maker).left(30);
            if (columns.price > 0)
                row.price = NumberCell(cell(columns.price), where);
            if (columns.rest > 0)
                row.rest = NumberCell(cell(columns.rest), where).toDouble();
            if (columns.barcode > 0)
                row.barcode = cell(columns.barcode).left(20);
            // An empty group cell names no group, as a blank converts to 0.
            if (columns.group > 0 && !cell(columns.group).isEmpty()) {
                bool whole = false;
                const qint32 group = cell(columns.group).toInt(&whole);
                if (!whole)
                    throw AppError(where + u": код группы \""_s + cell(columns.group) + u"\" не является целым числом"_s);
                if (dm.qryProductGroups.Find(group))
                    row.productGroupCode = group;
            }
            preview.rows.push_back(std::move(row));
        }
    } catch (const AppError &e) {
        preview.failed = true;
        preview.failure = e.message();
    }
    preview.catalogueChanges = dm.dbMain.changeCount();
    TakeStoredProducts(dm, preview.rows, false);
    for (PriceListRow &row : preview.rows) {
        row.isAppend = !row.stored;
        if (row.productGroupCode == 0)
            row.productGroupCode = row.stored ? row.stored->group : newProductGroup;
    }
    return preview;
}

PriceListImportSummary ImportPriceList(TDM &dm, std::vector<PriceListRow> &rows, const PriceListImportOptions &options,
                                       const PriceListImportProgress &progress, std::optional<quint64> snapshotChanges)
{
    static const QString Savepoint = u"PRICE_IMPORT"_s;
    PriceListImportSummary summary;
    if (options.zeroStock)
        dm.ExecuteStatement(u"UPDATE Products SET Rest = 0"_s);   // its own transaction; a failure is ignored

    // The products as they are now, stock zeroing done: a row that would leave its product
    // as it is needs no write, which makes a weekly price list of mostly the same prices quick.
    // The rows' stored products are read again unless nothing was written since they were taken.
    QHash<QString, int> firstRowOfCode;
    const std::vector<int> firstOf = snapshotChanges && *snapshotChanges == dm.dbMain.changeCount()
                                         ? FirstRowsOfCodes(rows, true, firstRowOfCode)
                                         : TakeStoredProducts(dm, rows, true);
    // A code met again further down is compared with what the last row before made of it:
    // the row, by the first row of its code. A row's own picture of its product becomes
    // its result as soon as it is walked.
    std::vector<int> lastOfFirst(rows.size(), -1);
    // Only what the row has is written: a NULL keeps the stored value.
    FbStatement update(dm.trWrite,
                       u"UPDATE PRODUCTS SET PRODUCTGROUPCODE = ?, QUANTITYPACK = COALESCE(?, QUANTITYPACK), "
                       u"DESCRIPTION = COALESCE(?, DESCRIPTION), MAKER = COALESCE(?, MAKER), PRICE = COALESCE(?, PRICE), "
                       u"REST = ?, BARCODE = COALESCE(?, BARCODE), ISSTOCK = COALESCE(?, ISSTOCK) WHERE CODE = ?"_s);
    FbStatement insert(dm.trWrite,
                       u"INSERT INTO PRODUCTS (CODE, NAME, QUANTITYPACK, DESCRIPTION, MAKER, PRODUCTGROUPCODE, PRICE, "
                       u"REST, ISORDER, ISSTOCK, BARCODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"_s);
    const auto textOrNull = [](FbStatement &statement, int index, const QString &text) {
        if (text.isEmpty())
            statement.setNull(index);
        else
            statement.setText(index, text);
    };

    // The rows walked since the last commit, marked imported when it succeeds.
    struct Pending {
        PriceListRow *row;
        bool added;
        bool written;
    };
    std::vector<Pending> batch;
    batch.reserve(rows.size());
    int writes = 0;   // since the last commit; the batch's savepoint stands while there are some
    QElapsedTimer sinceCommit;
    const auto beginWrite = [&] {
        if (writes++ == 0) {
            dm.dbMain.executeImmediate(dm.trWrite, u"SAVEPOINT "_s + Savepoint);
            sinceCommit.start();
        }
    };
    const auto commitBatch = [&] {
        if (writes > 0)
            dm.CommitWrite();
        writes = 0;
        for (Pending &done : batch) {
            done.row->isImport = true;
            if (done.added) {
                done.row->isAppend = true;
                ++summary.added;
            } else {
                ++summary.updated;
                summary.unchanged += done.written ? 0 : 1;
            }
        }
        batch.clear();
    };

    const int total = int(rows.size());
    try {
        for (int i = 0; i < total; ++i) {
            PriceListRow &row = rows[size_t(i)];
            if (!row.isSelect)
                continue;
            if (row.productGroupCode == 0) {
                summary.skipped << row.code + u": нет группы товара"_s;
                continue;
            }
            int &last = lastOfFirst[size_t(firstOf[size_t(i)])];
            const std::optional<StoredProduct> &stored = last >= 0 ? rows[size_t(last)].stored : row.stored;
            if (stored) {
                StoredProduct after = Imported(row, *stored);
                after.isStock = options.zeroStock ? 1 : stored->isStock;
                const bool write = !SameProduct(after, *stored) || after.isStock != stored->isStock;
                if (write) {
                    beginWrite();
                    update.setInt(0, row.productGroupCode);
                    row.quantityPack ? update.setDouble(1, *row.quantityPack) : update.setNull(1);
                    textOrNull(update, 2, row.description);
                    textOrNull(update, 3, row.maker);
                    row.price ? update.setDouble(4, row.price->toDouble()) : update.setNull(4);
                    update.setDouble(5, row.rest.value_or(0));
                    textOrNull(update, 6, row.barcode);
                    options.zeroStock ? update.setInt(7, 1) : update.setNull(7);
                    update.setText(8, row.code);
                    update.execute(dm.trWrite);
                }
                row.stored = std::move(after);
                last = i;
                batch.push_back({&row, false, write});
            } else if (options.append) {
                const StoredProduct added = Added(row, options.zeroStock);
                beginWrite();
                insert.setText(0, row.code);
                insert.setText(1, row.name);
                insert.setDouble(2, added.quantityPack);
                insert.setText(3, row.description);
                textOrNull(insert, 4, row.maker);
                insert.setInt(5, row.productGroupCode);
                insert.setDouble(6, added.price);
                insert.setDouble(7, added.rest);
                insert.setInt(8, options.zeroStock ? 1 : 0);
                textOrNull(insert, 9, row.barcode);
                insert.execute(dm.trWrite);
                row.stored = added;
                last = i;
                batch.push_back({&row, true, true});
            } else {
                summary.skipped << row.code + u": нет в каталоге"_s;
            }
            // A commit costs a wait for the disk: a batch is a few thousand written rows or
            // half a second of writing, so that a stop or a failure loses little work.
            if (writes >= 5000 || (writes > 0 && sinceCommit.elapsed() >= 500)) {
                commitBatch();
                if (progress && !progress(i + 1, total))
                    return summary;
            }
        }
        commitBatch();
    } catch (const AppError &) {
        if (writes > 0) {
            try {
                dm.dbMain.executeImmediate(dm.trWrite, u"ROLLBACK TO SAVEPOINT "_s + Savepoint);
                dm.CommitWrite();
            } catch (const AppError &) {
                dm.trWrite.rollback();
            }
        }
        // The rows walked after the last commit took results that were undone.
        try {
            TakeStoredProducts(dm, rows, true);
        } catch (const AppError &) {
            // The first error is the one to report; the preview then tells less.
        }
        throw;
    }
    if (progress)
        progress(total, total);
    return summary;
}
