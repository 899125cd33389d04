#pragma once

#include "core/Money.h"
#include "exchange/SheetReader.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class TDM;

// Which sheet columns hold what (1-based, A = 1; 0: not read) and which rows to read.
struct PriceListColumns {
    int code = 1;
    int name = 2;
    int group = 3;
    int price = 4;
    int quantityPack = 5;
    int description = 6;
    int maker = 7;
    int rest = 8;
    int barcode = 9;
    int firstRow = 1;
    int lastRow = 0;   // 0: the last used row of the sheet
};

// What the catalogue holds for a product, as far as an import can change it.
struct StoredProduct {
    qint32 group = 0;
    double price = 0;
    double rest = 0;
    double quantityPack = 0;
    QString description;
    QString maker;
    QString barcode;
    qint16 isStock = 0;
};

// One row of the preview.
struct PriceListRow {
    QString code;   // at most 20 characters
    QString name;
    QString description;
    QString maker;
    QString barcode;
    std::optional<Money> price;
    std::optional<double> quantityPack;
    std::optional<double> rest;
    qint32 productGroupCode = 0;   // 0: none
    bool isSelect = false;
    bool isImport = false;
    bool isAppend = false;   // no product had the code when the row was read
    // The product as stored, for telling what an import of the row would change;
    // none when the catalogue lacks the code.
    std::optional<StoredProduct> stored;
};

// What importing a row would do to the catalogue.
enum class RowChange { New, Changed, Unchanged };
RowChange ChangeOf(const PriceListRow &row);
// The changes in words: "цена 10.00 → 12.50; склад 5 → 3"; "новый товар"; "".
QString ChangeText(const PriceListRow &row);

// The rows of the sheet, read as the import window reads them. A sheet that does
// not fit the columns (a mapped column beyond the used area, a price, pack or
// stock that is not a number, a group code that is not a whole number) ends the
// read: failed is set and the rows before it are kept.
struct PriceListPreview {
    std::vector<PriceListRow> rows;
    bool failed = false;
    QString failure;   // what ended the read, for whoever looks into it
    // The catalogue's change count when the rows took their stored products.
    quint64 catalogueChanges = 0;
};
PriceListPreview ReadPriceList(const SheetTable &sheet, const PriceListColumns &columns, TDM &dm,
                               qint32 newProductGroup);

struct PriceListImportOptions {
    bool append = false;   // add the products the catalogue lacks
    qint32 newProductGroup = 0;
    bool zeroStock = false;   // all other products out of stock, the imported ones in stock
};
struct PriceListImportSummary {
    int updated = 0;
    int unchanged = 0;   // of the updated: already as the row has it, so not written again
    int added = 0;
    QStringList skipped;   // code and reason
};
// Called now and then with the rows walked so far; false stops the import after
// the rows committed so far.
using PriceListImportProgress = std::function<bool(int walked, int total)>;
// Imports the ticked rows. Rows are committed in small batches, each batch whole or
// not at all; a row is marked imported only once its batch is committed, so an
// import that fails midway leaves exactly the marked rows in the catalogue. A
// database error is thrown after the rows committed before it are marked.
// snapshotChanges: the change count at which the rows' stored products were taken
// (PriceListPreview::catalogueChanges); while the catalogue has not changed since,
// they are used as they are instead of being read again.
PriceListImportSummary ImportPriceList(TDM &dm, std::vector<PriceListRow> &rows, const PriceListImportOptions &options,
                                       const PriceListImportProgress &progress = {},
                                       std::optional<quint64> snapshotChanges = std::nullopt);
