#include "admin/GroupEditing.h"

#include "core/AppError.h"
#include "db/Firebird.h"
#include "db/RowVersions.h"

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// The groups in SORTNUMBER order, as one transaction sees them.
std::vector<GroupOrderRow> ReadGroups(FbTransaction &transaction)
{
    FbStatement select(transaction, u"SELECT CODE, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS ORDER BY SORTNUMBER"_s);
    std::vector<GroupOrderRow> rows;
    select.open(transaction);
    while (select.fetch())
        rows.push_back({qint32(select.getInt(0)), qint32(select.getInt(1)), qint32(select.getInt(2))});
    select.close();
    return rows;
}

const GroupOrderRow *FindGroup(const std::vector<GroupOrderRow> &rows, qint32 code)
{
    const auto found = std::find_if(rows.begin(), rows.end(), [code](const GroupOrderRow &row) { return row.code == code; });
    return found == rows.end() ? nullptr : &*found;
}

// The number of descendants of the group at index in pre-ordered rows: the rows
// after it up to the first one that is not below it.
int DescendantCount(const std::vector<GroupOrderRow> &rows, size_t index)
{
    std::map<qint32, qint32> parentOf;
    for (const GroupOrderRow &row : rows)
        parentOf[row.code] = row.parentCode;
    const auto isBelow = [&](qint32 code) {
        // A parent chain never loops in a sound tree; the step limit guards a broken one.
        for (size_t steps = 0; steps <= rows.size(); ++steps) {
            const auto parent = parentOf.find(code);
            if (parent == parentOf.end() || parent->second == 0)
                return false;
            if (parent->second == rows[index].code)
                return true;
            code = parent->second;
        }
        return false;
    };
    int count = 0;
    for (size_t i = index + 1; i < rows.size() && isBelow(rows[i].code); ++i)
        ++count;
    return count;
}

size_t IndexOf(const std::vector<GroupOrderRow> &rows, qint32 code)
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].code == code)
            return i;
    throw AppError(u"Группа с кодом %1 не найдена"_s.arg(code));
}

void Run(FbTransaction &transaction, const QString &sql)
{
    transaction.database().executeImmediate(transaction, sql);
}

// Moves the block [start, start + descendants] so that it begins at newStart,
// shifting the groups in between: parked at negative numbers meanwhile, so no
// two statements ever need the block's codes.
void MoveBlock(FbTransaction &transaction, qint32 start, qint32 descendants, qint32 newStart)
{
    if (newStart == start)
        return;
    const qint32 end = start + descendants;
    const qint32 size = descendants + 1;
    Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = -SORTNUMBER WHERE SORTNUMBER BETWEEN %1 AND %2"_s
                         .arg(start).arg(end));
    if (newStart < start)
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER + %1 WHERE SORTNUMBER BETWEEN %2 AND %3"_s
                             .arg(size).arg(newStart).arg(start - 1));
    else
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER - %1 WHERE SORTNUMBER BETWEEN %2 AND %3"_s
                             .arg(size).arg(end + 1).arg(newStart + descendants));
    Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = %1 - SORTNUMBER WHERE SORTNUMBER < 0"_s.arg(newStart - start));
}

// Runs work in a transaction of its own: committed when it returns, undone when it throws.
template <class Work>
auto InTransaction(FbDatabase &database, Work work)
{
    FbTransaction transaction(database, FbTransaction::Kind::Write);
    try {
        auto result = work(transaction);
        transaction.commit();
        return result;
    } catch (...) {
        if (transaction.isActive())
            transaction.rollback();
        throw;
    }
}

qint32 NextCode(FbTransaction &transaction)
{
    FbStatement select(transaction, u"SELECT MAX(CODE) FROM PRODUCTGROUPS"_s);
    select.open(transaction);
    const qint32 code = select.fetch() && !select.isNull(0) ? qint32(select.getInt(0)) + 1 : 1;
    select.close();
    return code;
}

void InsertGroup(FbTransaction &transaction, qint32 code, const QString &name, qint32 parentCode, qint32 sortNumber)
{
    FbStatement insert(transaction,
                       u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (?, ?, ?, ?)"_s);
    insert.setInt(0, code);
    insert.setText(1, name);
    insert.setInt(2, parentCode);
    insert.setInt(3, sortNumber);
    insert.execute(transaction);
}

// Moves the group's block right after its (already stored) new parent, or to the
// top of the tree for parent 0: the new place of a group that changed parent.
void PlaceUnderParent(FbTransaction &transaction, qint32 code)
{
    const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
    const size_t index = IndexOf(rows, code);
    const qint32 start = rows[index].sortNumber;
    const qint32 descendants = DescendantCount(rows, index);
    const GroupOrderRow *parent = FindGroup(rows, rows[index].parentCode);
    if (!parent)
        MoveBlock(transaction, start, descendants, 1);
    else if (start < parent->sortNumber)
        MoveBlock(transaction, start, descendants, parent->sortNumber - descendants);
    else
        MoveBlock(transaction, start, descendants, parent->sortNumber + 1);
}

} // namespace

qint32 GroupEditing::AddFirstChild(qint32 parentCode)
{
    return InTransaction(m_database, [parentCode](FbTransaction &transaction) {
        const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
        const GroupOrderRow *parent = FindGroup(rows, parentCode);
        const qint32 start = parent ? parent->sortNumber : 0;
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER + 1 WHERE SORTNUMBER >= %1"_s.arg(start + 1));
        const qint32 code = NextCode(transaction);
        InsertGroup(transaction, code, u"Новая группа"_s, parent ? parentCode : 0, start + 1);
        return code;
    });
}

qint32 GroupEditing::AddGroup(qint32 code, const QString &name, qint32 parentCode)
{
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
        const qint32 last = rows.empty() ? 0 : rows.back().sortNumber;
        const bool hasParent = FindGroup(rows, parentCode) != nullptr;
        InsertGroup(transaction, code, name, hasParent ? parentCode : 0, last + 1);
        if (hasParent)
            PlaceUnderParent(transaction, code);
        return code;
    });
}

namespace {

// Why the group cannot go, as the transaction sees it.
GroupEditing::DeleteRefusal RefusalOfDelete(FbTransaction &transaction, qint32 code)
{
    const auto exists = [&transaction](const QString &sql) {
        FbStatement select(transaction, sql);
        select.open(transaction);
        const bool found = select.fetch();
        select.close();
        return found;
    };
    if (exists(u"SELECT FIRST 1 CODE FROM PRODUCTS WHERE PRODUCTGROUPCODE = %1"_s.arg(code)))
        return GroupEditing::DeleteRefusal::HasProducts;
    if (exists(u"SELECT FIRST 1 CODE FROM PRODUCTGROUPS WHERE PARENTCODE = %1"_s.arg(code)))
        return GroupEditing::DeleteRefusal::HasSubgroups;
    return GroupEditing::DeleteRefusal::None;
}

} // namespace

GroupEditing::DeleteRefusal GroupEditing::WhyNotDelete(qint32 code)
{
    return InTransaction(m_database, [code](FbTransaction &transaction) { return RefusalOfDelete(transaction, code); });
}

GroupEditing::DeleteRefusal GroupEditing::Delete(qint32 code)
{
    return InTransaction(m_database, [code](FbTransaction &transaction) {
        if (const DeleteRefusal refusal = RefusalOfDelete(transaction, code); refusal != DeleteRefusal::None)
            return refusal;
        const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
        const qint32 start = rows[IndexOf(rows, code)].sortNumber;
        Run(transaction, u"DELETE FROM PRODUCTGROUPS WHERE CODE = %1"_s.arg(code));
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER - 1 WHERE SORTNUMBER >= %1"_s.arg(start));
        return DeleteRefusal::None;
    });
}

bool GroupEditing::MoveUp(qint32 code)
{
    return InTransaction(m_database, [this, code](FbTransaction &transaction) {
        const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
        const size_t index = IndexOf(rows, code);
        // The previous sibling is the nearest row before with the same parent, as
        // long as no row in between is above the group.
        for (size_t i = index; i-- > 0;) {
            if (rows[i].code == rows[index].parentCode)
                return false;
            if (rows[i].parentCode == rows[index].parentCode) {
                checkAsRead(transaction, {code, rows[i].code});
                MoveBlock(transaction, rows[index].sortNumber, DescendantCount(rows, index), rows[i].sortNumber);
                return true;
            }
        }
        return false;
    });
}

bool GroupEditing::MoveDown(qint32 code)
{
    return InTransaction(m_database, [this, code](FbTransaction &transaction) {
        const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
        const size_t index = IndexOf(rows, code);
        const int descendants = DescendantCount(rows, index);
        const size_t next = index + size_t(descendants) + 1;
        // Right after the block comes the next sibling, or something that is not one.
        if (next >= rows.size() || rows[next].parentCode != rows[index].parentCode)
            return false;
        checkAsRead(transaction, {code, rows[next].code});
        const int nextDescendants = DescendantCount(rows, next);
        MoveBlock(transaction, rows[index].sortNumber, descendants, rows[index].sortNumber + nextDescendants + 1);
        return true;
    });
}

bool GroupEditing::IsInBlock(qint32 code, qint32 candidate)
{
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
        const size_t index = IndexOf(rows, code);
        const int descendants = DescendantCount(rows, index);
        for (size_t i = index; i <= index + size_t(descendants); ++i)
            if (rows[i].code == candidate)
                return true;
        return false;
    });
}

bool GroupEditing::SetParent(qint32 code, qint32 parentCode)
{
    if (IsInBlock(code, parentCode))
        return false;
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        const std::vector<GroupOrderRow> rows = ReadGroups(transaction);
        const qint32 parent = FindGroup(rows, parentCode) ? parentCode : 0;
        checkAsRead(transaction, {code, parent});
        Run(transaction, u"UPDATE PRODUCTGROUPS SET PARENTCODE = %1 WHERE CODE = %2"_s.arg(parent).arg(code));
        PlaceUnderParent(transaction, code);
        return true;
    });
}

bool GroupEditing::SetCode(qint32 code, qint32 newCode)
{
    if (newCode == code)
        return true;
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        if (FindGroup(ReadGroups(transaction), newCode))
            return false;
        checkAsRead(transaction, {code});
        Run(transaction, u"UPDATE PRODUCTGROUPS SET CODE = %1 WHERE CODE = %2"_s.arg(newCode).arg(code));
        Run(transaction, u"UPDATE PRODUCTGROUPS SET PARENTCODE = %1 WHERE PARENTCODE = %2"_s.arg(newCode).arg(code));
        Run(transaction, u"UPDATE PRODUCTS SET PRODUCTGROUPCODE = %1 WHERE PRODUCTGROUPCODE = %2"_s.arg(newCode).arg(code));
        return true;
    });
}

void GroupEditing::SetName(qint32 code, const QString &name)
{
    InTransaction(m_database, [&](FbTransaction &transaction) {
        checkAsRead(transaction, {code});
        FbStatement update(transaction, u"UPDATE PRODUCTGROUPS SET NAME = ? WHERE CODE = ?"_s);
        update.setText(0, name);
        update.setInt(1, code);
        update.execute(transaction);
        return true;
    });
}

void GroupEditing::RememberVersions()
{
    FbTransaction read(m_database, FbTransaction::Kind::Read);
    if (!HasRowVersions(read, u"PRODUCTGROUPS"_s)) {
        m_versions.reset();
        return;
    }
    std::map<qint32, ReadVersion> versions;
    FbStatement select(read, u"SELECT CODE, ROWVERSION, NAME FROM PRODUCTGROUPS"_s);
    select.open(read);
    while (select.fetch())
        versions[qint32(select.getInt(0))] = {select.getInt(1), select.getText(2)};
    select.close();
    read.commit();
    m_versions = std::move(versions);
}

void GroupEditing::checkAsRead(FbTransaction &transaction, std::initializer_list<qint32> codes)
{
    if (!m_versions)
        return;
    for (const qint32 code : codes) {
        const auto read = m_versions->find(code);
        if (code == 0 || read == m_versions->end())
            continue;   // the top level, or a group the editor never showed
        // Locked until the change commits, so that nobody changes it between this look and the change.
        FbStatement lock(transaction, u"SELECT ROWVERSION, CHANGEDBY, CAST(CHANGEDAT AS VARCHAR(24)) FROM PRODUCTGROUPS"
                                      " WHERE CODE = ? WITH LOCK"_s);
        lock.setInt(0, code);
        lock.open(transaction);
        std::optional<RowStamp> now;
        if (lock.fetch())
            now = RowStamp{lock.getInt(0), lock.getText(1).trimmed(),
                           QDateTime::fromString(lock.getText(2).left(19), u"yyyy-MM-dd HH:mm:ss"_s)};
        lock.close();
        CheckUnchanged(GroupSubject(read->second.name), RowStamp{read->second.version, {}, {}}, now);
    }
}

std::optional<QString> GroupOrderFault(const std::vector<GroupOrderRow> &rows)
{
    std::vector<GroupOrderRow> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.sortNumber < b.sortNumber; });
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].sortNumber != qint32(i + 1))
            return u"Номера групп не идут подряд с 1: на месте %1 стоит %2"_s.arg(i + 1).arg(sorted[i].sortNumber);
    // Pre-order: every group's parent is 0 or an open group on the path above it.
    std::vector<qint32> path;
    for (const GroupOrderRow &row : sorted) {
        while (!path.empty() && path.back() != row.parentCode)
            path.pop_back();
        if (path.empty() && row.parentCode != 0 && FindGroup(sorted, row.parentCode))
            return u"Группа %1 стоит не под своей главной группой %2"_s.arg(row.code).arg(row.parentCode);
        path.push_back(row.code);
    }
    return std::nullopt;
}
