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

QHash<QString, StoredProduct> ReadStoredProducts(TDM &dm)
{
    QHash<QString, StoredProduct> products;
    FbStatement select(dm.trRead, u"SELECT CODE, PRODUCTGROUPCODE, PRICE, REST, QUANTITYPACK, DESCRIPTION, MAKER, "
                                  u"BARCODE FROM PRODUCTS"_s);
    select.open(dm.trRead);
    while (select.fetch())
        products.insert(select.getText(0), {qint32(select.getInt(1)), select.getDouble(2), select.getDouble(3),
                                            select.getDouble(4), select.getText(5), select.getText(6),
                                            select.getText(7)});
    select.close();
    return products;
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

StoredProduct Added(const PriceListRow &row)
{
    return {row.productGroupCode,  row.price ? row.price->toDouble() : 0, row.rest.value_or(0),
            row.quantityPack.value_or(1), row.description, row.maker, row.barcode};
}

QString Amount(double value)
{
    return FloatToDotStr(value);
}

} // namespace

RowChange ChangeOf(const PriceListRow &row)
{
    if (!row.stored)
        return RowChange::New;
    const StoredProduct after = Imported(row, *row.stored);
    const StoredProduct &before = *row.stored;
    const bool same = after.group == before.group && Money::fromDouble(after.price) == Money::fromDouble(before.price) &&
                      after.rest == before.rest && after.quantityPack == before.quantityPack &&
                      after.description == before.description && after.maker == before.maker &&
                      after.barcode == before.barcode;
    return same ? RowChange::Unchanged : RowChange::Changed;
}

QString ChangeText(const PriceListRow &row)
{
    if (!row.stored)
        return u"новый товар"_s;
    const StoredProduct after = Imported(row, *row.stored);
    const StoredProduct &before = *row.stored;
    QStringList parts;
    if (Money::fromDouble(after.price) != Money::fromDouble(before.price))
        parts << u"цена "_s + FormatMoneyDot(Money::fromDouble(before.price)) + u" → "_s +
                     FormatMoneyDot(Money::fromDouble(after.price));
    if (after.rest != before.rest)
        parts << u"склад "_s + Amount(before.rest) + u" → "_s + Amount(after.rest);
    if (after.quantityPack != before.quantityPack)
        parts << u"в упак. "_s + Amount(before.quantityPack) + u" → "_s + Amount(after.quantityPack);
    if (after.group != before.group)
        parts << u"группа "_s + QString::number(before.group) + u" → "_s + QString::number(after.group);
    if (after.description != before.description)
        parts << u"описание"_s;
    if (after.maker != before.maker)
        parts << u"марка "_s + before.maker + u" → "_s + after.maker;
    if (after.barcode != before.barcode)
        parts << u"штрихкод "_s + before.barcode + u" → "_s + after.barcode;
    return parts.join(u"; "_s);
}

PriceListPreview ReadPriceList(const SheetTable &sheet, const PriceListColumns &columns, TDM &dm,
                               qint32 newProductGroup)
{
    PriceListPreview preview;
    const QHash<QString, StoredProduct> stored = ReadStoredProducts(dm);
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
            const auto product = stored.find(row.code);
            row.isAppend = product == stored.end();
            if (!row.isAppend) {
                if (row.productGroupCode == 0)
                    row.productGroupCode = product->group;
                row.stored = *product;
            } else if (row.productGroupCode == 0) {
                row.productGroupCode = newProductGroup;
            }
            preview.rows.push_back(std::move(row));
        }
    } catch (const AppError &e) {
        preview.failed = true;
        preview.failure = e.message();
    }
    return preview;
}

PriceListImportSummary ImportPriceList(TDM &dm, std::vector<PriceListRow> &rows, const PriceListImportOptions &options,
                                       const PriceListImportProgress &progress)
{
    static const QString Savepoint = u"PRICE_IMPORT"_s;
    PriceListImportSummary summary;
    if (options.zeroStock)
        dm.ExecuteStatement(u"UPDATE Products SET Rest = 0"_s);   // its own transaction; a failure is ignored

    FbStatement exists(dm.trWrite, u"SELECT 1 FROM PRODUCTS WHERE CODE = ?"_s);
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

    // The rows written since the last commit, marked imported when it succeeds.
    struct Pending {
        PriceListRow *row;
        StoredProduct after;
        bool added;
    };
    std::vector<Pending> batch;
    bool inBatch = false;
    QElapsedTimer sinceCommit;
    const auto commitBatch = [&] {
        if (!inBatch)
            return;
        dm.CommitWrite();
        inBatch = false;
        for (Pending &done : batch) {
            done.row->isImport = true;
            done.row->stored = done.after;
            if (done.added) {
                done.row->isAppend = true;
                ++summary.added;
            } else {
                ++summary.updated;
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
            if (!inBatch) {
                dm.dbMain.executeImmediate(dm.trWrite, u"SAVEPOINT "_s + Savepoint);
                inBatch = true;
                sinceCommit.start();
            }
            exists.setText(0, row.code);
            exists.open(dm.trWrite);
            const bool found = exists.fetch();
            exists.close();
            if (found) {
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
                batch.push_back({&row, Imported(row, row.stored.value_or(Added(row))), false});
            } else if (options.append) {
                const StoredProduct added = Added(row);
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
                batch.push_back({&row, added, true});
            } else {
                summary.skipped << row.code + u": нет в каталоге"_s;
            }
            // A commit costs a write to disk: a batch is a few hundred rows or a fifth of a second.
            if (batch.size() >= 500 || sinceCommit.elapsed() >= 200) {
                commitBatch();
                if (progress && !progress(i + 1, total))
                    return summary;
            }
        }
        commitBatch();
    } catch (const AppError &) {
        if (inBatch) {
            try {
                dm.dbMain.executeImmediate(dm.trWrite, u"ROLLBACK TO SAVEPOINT "_s + Savepoint);
                dm.CommitWrite();
            } catch (const AppError &) {
                dm.trWrite.rollback();
            }
        }
        throw;
    }
    if (progress)
        progress(total, total);
    return summary;
}
