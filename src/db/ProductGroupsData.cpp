/*
 * Holds every product group in memory in SORTNUMBER order, with a hash from code to row index and,
 * when the table has a ROWVERSION column, each row's version in a parallel vector. Open, Reread,
 * Post and Delete all end in readRows, which reads the table through the read transaction and
 * replaces everything via setRows. Post and Delete execute on the write transaction and commit it
 * retaining before rereading, so Rows reflects the change at once.
 */
#include "db/ProductGroupsData.h"

#include "db/Firebird.h"
#include "db/RowVersions.h"

ProductGroupsData::ProductGroupsData(FbTransaction &read, FbTransaction &write) : m_read(read), m_write(write) {}

ProductGroupsData::~ProductGroupsData() = default;

void ProductGroupsData::Open()
{
    // m_open and afterOpen change only after a successful read: if readRows throws, neither does.
    readRows();
    m_open = true;
    if (afterOpen)
        afterOpen();
}

void ProductGroupsData::Reread()
{
    readRows();
    m_open = true;
}

void ProductGroupsData::Close()
{
    setRows({}, {});
    m_open = false;
}

void ProductGroupsData::readRows()
{
    // The versions come with the rows, so that the group editor compares against
    // exactly what it shows without reading every group a second time.
    const bool versions = HasRowVersions(m_read, QStringLiteral("PRODUCTGROUPS"));
    // HasRowVersions is asked on every read, so columns added later are picked up. The two selects
    // differ in column count and are cached separately.
    FbStatement &select = versions
        ? PrepareOnce(m_selectVersions, m_read,
                      QStringLiteral("SELECT CODE, NAME, PARENTCODE, SORTNUMBER, ROWVERSION FROM PRODUCTGROUPS ORDER BY SORTNUMBER"))
        : PrepareOnce(m_select, m_read,
                      QStringLiteral("SELECT CODE, NAME, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS ORDER BY SORTNUMBER"));
    std::vector<ProductGroupRow> rows;
    std::vector<qint64> rowVersions;
    select.open(m_read);
    while (select.fetch()) {
        // parentCode is always engaged here, 0 for a root, because it is built from an integer.
        rows.push_back({qint32(select.getInt(0)), select.getText(1), qint32(select.getInt(2)), qint32(select.getInt(3))});
        if (versions)
            rowVersions.push_back(select.getInt(4));
    }
    select.close();
    setRows(std::move(rows), std::move(rowVersions));
}

void ProductGroupsData::setRows(std::vector<ProductGroupRow> rows, std::vector<qint64> versions)
{
    m_rows = std::move(rows);
    m_rowVersions = std::move(versions);
    m_indexOfCode.clear();
    m_indexOfCode.reserve(m_rows.size());
    // Codes 5, 7, 5 in that order give 5 → 0 and 7 → 1.
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_indexOfCode.try_emplace(m_rows[i].code, i);
}

const ProductGroupRow *ProductGroupsData::Find(qint32 code) const
{
    const auto found = m_indexOfCode.find(code);
    // The pointer points into m_rows and is invalidated by the next setRows, that is by any Open,
    // Reread, Post, Delete or Close.
    return found == m_indexOfCode.end() ? nullptr : &m_rows[found->second];
}

void ProductGroupsData::Post(const ProductGroupRow &row, std::optional<qint32> oldCode)
{
    FbStatement &statement = oldCode
        ? PrepareOnce(m_update, m_read, QStringLiteral("UPDATE PRODUCTGROUPS SET CODE = ?, NAME = ?, PARENTCODE = ?, SORTNUMBER = ? WHERE CODE = ?"))
        : PrepareOnce(m_insert, m_read, QStringLiteral("INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (?, ?, ?, ?)"));
    statement.setInt(0, row.code);
    statement.setText(1, row.name);
    statement.setInt(2, row.parentCode.value_or(0));
    statement.setInt(3, row.sortNumber);
    if (oldCode)
        statement.setInt(4, *oldCode);
    statement.execute(m_write);
    m_write.commitRetaining();
    readRows();
}

void ProductGroupsData::Delete(qint32 code)
{
    FbStatement &statement = PrepareOnce(m_delete, m_read, QStringLiteral("DELETE FROM PRODUCTGROUPS WHERE CODE = ?"));
    statement.setInt(0, code);
    statement.execute(m_write);
    m_write.commitRetaining();
    readRows();
}

void ProductGroupsData::ReleaseStatements()
{
    m_select.reset();
    m_selectVersions.reset();
    m_insert.reset();
    m_update.reset();
    m_delete.reset();
}
