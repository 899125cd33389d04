#pragma once

#include "core/Money.h"
#include "exchange/SheetReader.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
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
    int sheetRow = 0;   // the row's number on the sheet (1: the first)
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
    bool codeCut = false;    // the sheet's code was longer than 20 characters
    // Why the code can never be stored: it holds control characters, or another row's
    // different code became the same after the cut. Empty when it can.
    QString codeRefusal;
    // The group cell when it names no group of the catalogue ("999", "Крепёж").
    QString unknownGroup;
    // The product as stored, for telling what an import of the row would change;
    // none when the catalogue lacks the code.
    std::optional<StoredProduct> stored;
};

// What importing a row would do to the catalogue.
enum class RowChange { New, Changed, Unchanged };
RowChange ChangeOf(const PriceListRow &row);
// The changes in words: "цена 10.00 → 12.50; склад 5 → 3"; "новый товар"; "".
QString ChangeText(const PriceListRow &row);

// A code as it can be shown: each control character as the replacement character "�".
QString VisibleCode(const QString &code);

// Why a price, pack or stock text gives no amount.
enum class NumberProblem { None, Empty, NotANumber, OutOfRange };
// The amount of a price, pack or stock as the sheet or the preview holds it ("12,5",
// "1.2E3", blanks around it); none, with the problem set, when it has none.
std::optional<Money> NumberOfText(const QString &text, NumberProblem &problem);

// The rows of the sheet, read as the import window reads them.
//
// Empty cells are simply empty, and so are the cells of a column beyond the sheet's last
// used one: an empty price, pack or stock is no value (the import then keeps the stored
// price and pack, and sets the stock to 0, as without the column). A row without a code
// or a name is not a row of the price list.
//
// A header row is recognised and skipped: the first row read that has two cells filled
// (a row with fewer is never read as data either) is the header when at least two
// different columns are named by its cells and none of its cells holds a number. The
// titles, compared without regard to case, to blanks around and within them, to ё/е
// and to a final '.' or ':':
//   code: Код, Артикул; name: Наименование, Название, Товар; group: Группа, Код группы;
//   price: Цена; pack: Кол-во в упак., В упаковке, Упаковка; description: Описание;
//   maker: Торговая марка, Марка, Бренд, Производитель; rest: На складе, Остаток,
//   Склад, Кол-во на складе; barcode: Штрихкод, Штрих-код, EAN.
// A column the header names is read from where it stands there (the first cell naming
// it wins); the others keep the number given, except that one naming a column the header
// gives to another is no longer read. A row with numbers is data, however its texts read,
// so that a data row is never taken for a header.
//
// A price, pack or stock cell that holds no number, or one out of range, ends the read:
// a column of such cells is most likely the wrong column, and importing the rest of the
// row would write the wrong values. failed is set and the
// rows before it are kept. Everything else is said on its row instead: a group cell
// naming no group (unknownGroup; an existing product keeps its group, a new one goes to
// newProductGroup when given), a code longer than 20 characters (cut), a code with
// control characters or one that the cut makes equal to another row's different code
// (codeRefusal, on both rows).
struct PriceListPreview {
    std::vector<PriceListRow> rows;
    bool failed = false;
    QString failure;   // what ended the read: "в строке 6 в колонке 4 (цена) стоит «—», а не число"
    // The catalogue's change count when the rows took their stored products.
    quint64 catalogueChanges = 0;
    // The columns the rows were read with: those given, as the header row set them.
    PriceListColumns columns;
    int headerRow = 0;   // the sheet row taken for the header; 0: none
    // What the header did, for the user: "Строка 2 — заголовок; номера колонок взяты из
    // него: код — 1, наименование — 2, цена — 4; не читается: группа". Empty: no header.
    QString headerNote;
};
PriceListPreview ReadPriceList(const SheetTable &sheet, const PriceListColumns &columns, TDM &dm,
                               qint32 newProductGroup);

// The same reading over rows that come one at a time, so that a sheet need not be held
// whole: addRow() for every row of the sheet in order (the first call is row 1), then
// finish() once for the preview, exactly as ReadPriceList gives it for that sheet.
class PriceListReader {
public:
    PriceListReader(const PriceListColumns &columns, TDM &dm, qint32 newProductGroup);
    ~PriceListReader();
    PriceListReader(const PriceListReader &) = delete;
    PriceListReader &operator=(const PriceListReader &) = delete;

    void addRow(std::vector<QString> &&cells);
    PriceListPreview finish();

private:
    struct State;
    std::unique_ptr<State> m;
};

// ReadPriceList over the file read apart (ReadSheetRowsApart), each row taken into the
// preview as it arrives. Throws what ReadSheetFileApart throws.
PriceListPreview ReadPriceListApart(const QString &path, const PriceListColumns &columns, TDM &dm,
                                    qint32 newProductGroup, const std::function<bool()> &keepWaiting = {});

struct PriceListImportOptions {
    bool append = false;   // add the products the catalogue lacks
    // The group of a new product whose row has no group of its own; 0: none chosen.
    qint32 newProductGroup = 0;
    bool zeroStock = false;   // all other products out of stock, the imported ones in stock
};

// Why the row's code can be no product's code: codeRefusal, or a character that the
// catalogue (Windows-1251) cannot store. Empty when it can be.
QString CodeRefusal(const PriceListRow &row);
// Why a row cannot be imported, whatever the options: its code refused, or another of
// its texts holding a character that the catalogue cannot store. Empty when it can be.
QString RowRefusal(const PriceListRow &row);

// What keeps importing a row from happening with these options.
enum class RowBlock {
    None,
    Refused,       // RowRefusal says why
    NewNotAdded,   // not in the catalogue, and new products are not added
    NoGroup,       // a new product without a group: none of its own, none chosen for new ones
};
RowBlock BlockOf(const PriceListRow &row, const PriceListImportOptions &options);
// The block in words, as the preview and the import's report give it; empty for None.
QString BlockReason(const PriceListRow &row, const PriceListImportOptions &options);
// The group a row would go to: its own, or for a new product the one for new products.
qint32 GroupOfRow(const PriceListRow &row, const PriceListImportOptions &options);
// Whether the preview shows the row as one that will not be imported: refused, or
// ticked and blocked by the options (an unticked row is not going to be imported anyway).
bool ShownAsNotImported(const PriceListRow &row, const PriceListImportOptions &options);
// What the preview says of a row: "не импортируется: " + why, when it is shown so; else
// what an import would change, followed by what the sheet had that the catalogue does
// not take (an unknown group, a cut code).
QString RowReport(const PriceListRow &row, const PriceListImportOptions &options);
// Whether a ticked new product lacks a group while new products are to be added and
// none is chosen for them: the one case where the group for new products is needed.
bool NewProductGroupNeeded(const std::vector<PriceListRow> &rows, const PriceListImportOptions &options);

// A ticked row that was not imported, and why (BlockReason).
struct SkippedRow {
    int sheetRow = 0;
    QString code;
    RowBlock block = RowBlock::None;
    QString reason;
};
struct PriceListImportSummary {
    int updated = 0;
    int unchanged = 0;   // of the updated: already as the row has it, so not written again
    int added = 0;
    std::vector<SkippedRow> skipped;   // in the order of the rows
};
// Called now and then with the rows walked so far; false stops the import after
// the rows committed so far.
using PriceListImportProgress = std::function<bool(int walked, int total)>;
// Imports the ticked rows; a blocked one (BlockOf) is skipped and reported. Rows are
// committed in small batches, each batch whole or not at all; a row is marked imported
// only once its batch is committed, so an import that fails midway leaves exactly the
// marked rows in the catalogue. A database error is thrown after the rows committed
// before it are marked.
// snapshotChanges: the change count at which the rows' stored products were taken
// (PriceListPreview::catalogueChanges); while the catalogue has not changed since,
// they are used as they are instead of being read again.
PriceListImportSummary ImportPriceList(TDM &dm, std::vector<PriceListRow> &rows, const PriceListImportOptions &options,
                                       const PriceListImportProgress &progress = {},
                                       std::optional<quint64> snapshotChanges = std::nullopt);
