#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class FbStatement;
class FbTransaction;

struct ProductGroupRow {
    qint32 code = 0;
    QString name;
    // No parent is stored as 0; an empty value here is written as 0.
    std::optional<qint32> parentCode;
    qint32 sortNumber = 0;
};

// The groups of the catalogue, all of them, in SORTNUMBER order. Every change is
// committed at once; opening calls afterOpen so that the group tree can follow.
class ProductGroupsData {
public:
    ProductGroupsData(FbTransaction &read, FbTransaction &write);
    ~ProductGroupsData();

    // Reads every group and then calls afterOpen.
    void Open();
    // Reads every group again without calling afterOpen.
    void Reread();
    void Close();
    bool IsOpen() const { return m_open; }

    const std::vector<ProductGroupRow> &Rows() const { return m_rows; }
    // Each row's ROWVERSION as read with it, in the same order; empty when the
    // catalogue keeps no versions.
    const std::vector<qint64> &RowVersions() const { return m_rowVersions; }
    // The group with that code, or null; by hash, as the price-list preview asks per row.
    const ProductGroupRow *Find(qint32 code) const;

    // Inserts a new group, or with oldCode rewrites the group that had that code.
    void Post(const ProductGroupRow &row, std::optional<qint32> oldCode = std::nullopt);
    void Delete(qint32 code);

    // Called after every Open (the main window rebuilds its tree).
    std::function<void()> afterOpen;

    // Prepared statements belong to the attachment; released before it closes.
    void ReleaseStatements();

private:
    void readRows();
    // Takes rows as the groups and indexes them by code.
    void setRows(std::vector<ProductGroupRow> rows, std::vector<qint64> versions);

    FbTransaction &m_read;
    FbTransaction &m_write;
    std::unique_ptr<FbStatement> m_select, m_selectVersions, m_insert, m_update, m_delete;
    std::vector<ProductGroupRow> m_rows;
    std::vector<qint64> m_rowVersions;
    // Code to index in m_rows; the first row wins when a broken catalogue repeats a code.
    std::unordered_map<qint32, size_t> m_indexOfCode;
    bool m_open = false;
};
