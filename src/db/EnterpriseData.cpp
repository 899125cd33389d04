/*
 * Reads and writes the single ENTERPRISE row, keeping a copy of it in memory for Row(). Each
 * statement is built with PrepareOnce on the read transaction and kept in its own member until
 * ReleaseStatements resets it; writes run in the write transaction. Open must come first: it sets
 * m_rowExists, which decides whether Post updates or inserts. The column order is shared by
 * Columns, bindRow, readRow and UpdateStatement, so all four must change together.
 */
#include "db/EnterpriseData.h"

#include "db/Firebird.h"
#include "db/ServerRoles.h"

namespace {

// The order fixes the parameter and field indices used below. For example, READONLY is the
// eleventh column, so it is index 10 in both bindRow and readRow, and the INSERT needs exactly
// fifteen placeholders.
const QString Columns = QStringLiteral(
    "DATEPRICES, NAME, IMAGE, ADDRESS, PHONE, INN, EMAIL, WWW, WORKINGTIME, COMMENT,"
    " READONLY, INET, FORMATORDER, SHOWCHILDGROUPPRODUCTS, IMAGEINET");

// Fills parameters 0 to 14 in Columns order; PostVersion binds the expected version as parameter
// 15, after these.
void bindRow(FbStatement &s, const EnterpriseRow &row)
{
    s.setDate(0, row.datePrices);
    s.setText(1, row.name);
    s.setBlob(2, row.image);
    s.setText(3, row.address);
    s.setText(4, row.phone);
    s.setText(5, row.inn);
    s.setText(6, row.email);
    s.setText(7, row.www);
    s.setText(8, row.workingTime);
    s.setText(9, row.comment);
    s.setInt(10, row.readOnly);
    s.setText(11, row.inet);
    s.setInt(12, row.formatOrder);
    s.setInt(13, row.showChildGroupProducts);
    s.setText(14, row.imageInet);
}

EnterpriseRow readRow(const FbStatement &s)
{
    EnterpriseRow row;
    row.datePrices = s.getDate(0);
    row.name = s.getText(1);
    row.image = s.getBlob(2);
    row.address = s.getText(3);
    row.phone = s.getText(4);
    row.inn = s.getText(5);
    row.email = s.getText(6);
    row.www = s.getText(7);
    row.workingTime = s.getText(8);
    row.comment = s.getText(9);
    row.readOnly = qint32(s.getInt(10));
    row.inet = s.getText(11);
    row.formatOrder = qint32(s.getInt(12));
    row.showChildGroupProducts = qint32(s.getInt(13));
    row.imageInet = s.getText(14);
    return row;
}

} // namespace

EnterpriseData::EnterpriseData(FbTransaction &read, FbTransaction &write) : m_read(read), m_write(write) {}

EnterpriseData::~EnterpriseData() = default;

void EnterpriseData::Open()
{
    FbStatement &select = PrepareOnce(m_select, m_read, QStringLiteral("SELECT FIRST 1 ") + Columns + QStringLiteral(" FROM ENTERPRISE"));
    select.open(m_read);
    m_rowExists = select.fetch();
    m_row = m_rowExists ? readRow(select) : EnterpriseRow();
    // Set after the row is read, so a viewer gets readOnly 1 even when the stored READONLY is 0.
    // IsEditable then returns false.
    if (IsViewerAttachment(m_read.database()))
        m_row.readOnly = 1;   // a server's viewer browses the catalogue as a customer does
    select.close();
    m_open = true;
}

// The table holds one row, so the update needs no condition but the version.
const QString UpdateStatement = QStringLiteral(
    "UPDATE ENTERPRISE SET DATEPRICES = ?, NAME = ?, IMAGE = ?, ADDRESS = ?, PHONE = ?, INN = ?,"
    " EMAIL = ?, WWW = ?, WORKINGTIME = ?, COMMENT = ?, READONLY = ?, INET = ?, FORMATORDER = ?,"
    " SHOWCHILDGROUPPRODUCTS = ?, IMAGEINET = ?");

bool EnterpriseData::PostVersion(const EnterpriseRow &row, qint64 version)
{
    // RETURNING gives NULL when the condition found no row.
    FbStatement &update = PrepareOnce(m_updateVersion, m_read,
                                      UpdateStatement + QStringLiteral(" WHERE COALESCE(ROWVERSION, 0) = ? RETURNING ROWVERSION"));
    bindRow(update, row);
    update.setInt(15, version);
    update.execute(m_write);
    // A NULL from RETURNING means no row matched the version. For example, passing version 3 while
    // the row holds 4 leaves m_row unchanged. COALESCE lets a row whose ROWVERSION is NULL match
    // version 0.
    if (update.isNull(0))
        return false;
    m_row = row;
    return true;
}

void EnterpriseData::Post(const EnterpriseRow &row)
{
    // After the first insert sets m_rowExists, every later Post takes the UPDATE branch.
    FbStatement &statement = m_rowExists
        ? PrepareOnce(m_update, m_read, UpdateStatement)
        : PrepareOnce(m_insert, m_read, QStringLiteral("INSERT INTO ENTERPRISE (") + Columns
                                            + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    bindRow(statement, row);
    statement.execute(m_write);
    m_row = row;
    m_rowExists = true;
}

void EnterpriseData::SetPartner(const QString &fullName, const QString &touch, const QString &phone)
{
    m_partnerFullName = fullName;
    m_partnerTouch = touch;
    m_partnerPhone = phone;
}

void EnterpriseData::ReleaseStatements()
{
    m_select.reset();
    m_update.reset();
    m_updateVersion.reset();
    m_insert.reset();
}
