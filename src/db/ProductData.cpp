/*
 * Reads and writes single PRODUCTS rows as ProductRow values. The Columns list fixes the order of
 * the sixteen fields, and bindRow, readRow and the UPDATE text all use positions 0 to 15 in that
 * same order, so all three must change together. Each operation prepares its statement once
 * through PrepareOnce, keeps it in a member and reuses it; changes run in the write transaction
 * and selects in the read one. ReleaseStatements drops them all, and the next call prepares them
 * again.
 */
#include "db/ProductData.h"

#include "db/Firebird.h"

namespace {

const QString Columns = QStringLiteral(
    "CODE, NAME, DESCRIPTION, IMAGE, SMALLIMAGE, PRODUCTGROUPCODE, PRICE, MAKER, ISSTOCK, ISORDER,"
    " QUANTITYPACK, CHECKSUM, UPDATEDATE, REST, BARCODE, ISNEW");

void bindRow(FbStatement &s, const ProductRow &row)
{
    // Empty texts, empty blobs and an invalid date bind NULL, so an unset field is stored as NULL.
    s.setText(0, row.code);
    s.setText(1, row.name);
    s.setText(2, row.description);
    s.setBlob(3, row.image);
    s.setBlob(4, row.smallImage);
    s.setInt(5, row.productGroupCode);
    s.setDouble(6, row.price);
    s.setText(7, row.maker);
    s.setInt(8, row.isStock);
    s.setInt(9, row.isOrder);
    s.setDouble(10, row.quantityPack);
    s.setText(11, row.checksum);
    s.setDate(12, row.updateDate);
    s.setDouble(13, row.rest);
    s.setText(14, row.barcode);
    s.setInt(15, row.isNew);
}

ProductRow readRow(const FbStatement &s)
{
    ProductRow row;
    // NULL columns come back as empty text, 0 or an invalid date, so a row written by bindRow with
    // empty fields reads back the same.
    row.code = s.getText(0);
    row.name = s.getText(1);
    row.description = s.getText(2);
    row.image = s.getBlob(3);
    row.smallImage = s.getBlob(4);
    row.productGroupCode = qint32(s.getInt(5));
    row.price = s.getDouble(6);
    row.maker = s.getText(7);
    row.isStock = qint16(s.getInt(8));
    row.isOrder = qint16(s.getInt(9));
    row.quantityPack = s.getDouble(10);
    row.checksum = s.getText(11);
    row.updateDate = s.getDate(12);
    row.rest = s.getDouble(13);
    row.barcode = s.getText(14);
    row.isNew = qint16(s.getInt(15));
    return row;
}

} // namespace

ProductData::ProductData(FbTransaction &read, FbTransaction &write) : m_read(read), m_write(write) {}

ProductData::~ProductData() = default;

std::optional<ProductRow> ProductData::Read(const QString &code)
{
    FbStatement &select = PrepareOnce(m_select, m_read,
                                      QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM PRODUCTS WHERE CODE = ?"));
    select.setText(0, code);
    select.open(m_read);
    std::optional<ProductRow> row;
    // Only the first matching row is read. Closing the cursor lets the kept statement be opened
    // again on the next call.
    if (select.fetch())
        row = readRow(select);
    select.close();
    return row;
}

void ProductData::Insert(const ProductRow &row)
{
    FbStatement &insert = PrepareOnce(m_insert, m_read, QStringLiteral("INSERT INTO PRODUCTS (") + Columns
                                          + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    bindRow(insert, row);
    insert.execute(m_write);
}

const QString UpdateStatement = QStringLiteral(
    "UPDATE PRODUCTS SET CODE = ?, NAME = ?, DESCRIPTION = ?, IMAGE = ?, SMALLIMAGE = ?, PRODUCTGROUPCODE = ?,"
    " PRICE = ?, MAKER = ?, ISSTOCK = ?, ISORDER = ?, QUANTITYPACK = ?, CHECKSUM = ?, UPDATEDATE = ?, REST = ?,"
    " BARCODE = ?, ISNEW = ? WHERE CODE = ?");

void ProductData::Update(const QString &oldCode, const ProductRow &row)
{
    FbStatement &update = PrepareOnce(m_update, m_read, UpdateStatement);
    bindRow(update, row);
    // Position 16 is the WHERE CODE, so an update can rename a product from oldCode to row.code.
    update.setText(16, oldCode);
    update.execute(m_write);
}

bool ProductData::UpdateVersion(const QString &oldCode, const ProductRow &row, qint64 version)
{
    // RETURNING gives NULL when the condition found no row.
    FbStatement &update = PrepareOnce(m_updateVersion, m_read,
                                      UpdateStatement + QStringLiteral(" AND COALESCE(ROWVERSION, 0) = ? RETURNING ROWVERSION"));
    bindRow(update, row);
    update.setText(16, oldCode);
    // A NULL ROWVERSION counts as 0. For example, with version 3 and a stored ROWVERSION of 4, no
    // row matches and the call returns false.
    update.setInt(17, version);
    update.execute(m_write);
    return !update.isNull(0);
}

void ProductData::Delete(const QString &code)
{
    FbStatement &remove = PrepareOnce(m_delete, m_read, QStringLiteral("DELETE FROM PRODUCTS WHERE CODE = ?"));
    remove.setText(0, code);
    remove.execute(m_write);
}

void ProductData::ReleaseStatements()
{
    // Destroys the prepared statements; each one is prepared again the next time it is used.
    m_select.reset();
    m_insert.reset();
    m_update.reset();
    m_updateVersion.reset();
    m_delete.reset();
}
