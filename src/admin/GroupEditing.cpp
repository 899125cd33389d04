#include "admin/GroupEditing.h"

#include "core/AppError.h"
#include "db/Firebird.h"
#include "db/ProductGroupsData.h"
#include "db/RowVersions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace {

// One group's sort number, or nothing when there is no such group.
std::optional<qint32> SortNumberOf(FbTransaction &transaction, qint32 code);

// The groups in SORTNUMBER order from one group on, as one transaction sees them,
// read only as far as a question about that group needs: its block, the next block.
// A move of one group so costs the groups it passes, not every group. The reading
// is finished (close) before the transaction changes any group.
class GroupsFrom {
public:
    GroupsFrom(FbTransaction &transaction, qint32 code)
        : m_transaction(transaction),
          m_select(transaction, u"SELECT CODE, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS WHERE SORTNUMBER >= ?"
                                " ORDER BY SORTNUMBER"_s)
    {
        const std::optional<qint32> number = SortNumberOf(transaction, code);
        if (!number)
            throw AppError(u"Группа с кодом %1 не найдена"_s.arg(code));
        m_select.setInt(0, *number);
        m_select.open(transaction);
        m_open = true;
        // Groups of the same number may come before it.
        for (size_t i = 0; has(i); ++i)
            if (m_rows[i].code == code) {
                m_first = i;
                return;
            }
        throw AppError(u"Группа с кодом %1 не найдена"_s.arg(code));
    }
    ~GroupsFrom() { close(); }

    void close()
    {
        if (m_open)
            m_select.close();
        m_open = false;
    }

    // The place of the group it starts from.
    size_t first() const { return m_first; }

    // Whether there is a row at index, reading on to it.
    bool has(size_t index)
    {
        while (m_open && index >= m_rows.size()) {
            if (!m_select.fetch()) {
                close();
                break;
            }
            m_rows.push_back({qint32(m_select.getInt(0)), qint32(m_select.getInt(1)), qint32(m_select.getInt(2))});
            m_parentOf.try_emplace(m_rows.back().code, m_rows.back().parentCode);
        }
        return index < m_rows.size();
    }
    const GroupOrderRow &operator[](size_t index)
    {
        has(index);
        return m_rows[index];
    }

    // The number of descendants of the group at index: the rows after it up to the
    // first one that is not below it.
    int descendantCount(size_t index)
    {
        const qint32 top = (*this)[index].code;
        const auto isBelow = [&](qint32 code) {
            // A parent chain never loops in a sound tree; a broken one is left at its first repeat.
            std::unordered_set<qint32> seen;
            while (seen.insert(code).second) {
                const std::optional<qint32> parent = parentOf(code);
                if (!parent || *parent == 0)
                    return false;
                if (*parent == top)
                    return true;
                code = *parent;
            }
            return false;
        };
        int count = 0;
        for (size_t i = index + 1; has(i) && isBelow(m_rows[i].code); ++i)
            ++count;
        return count;
    }

    // Whether candidate is the group it starts from or one of its descendants.
    bool blockHolds(qint32 candidate)
    {
        const size_t end = m_first + size_t(descendantCount(m_first));
        for (size_t i = m_first; i <= end; ++i)
            if (m_rows[i].code == candidate)
                return true;
        return false;
    }

private:
    // A group's parent: of the rows read, else asked of the database (the groups above).
    std::optional<qint32> parentOf(qint32 code)
    {
        if (const auto known = m_parentOf.find(code); known != m_parentOf.end())
            return known->second;
        if (!m_parentQuery)
            m_parentQuery = std::make_unique<FbStatement>(m_transaction,
                                                          u"SELECT PARENTCODE FROM PRODUCTGROUPS WHERE CODE = ?"_s);
        m_parentQuery->setInt(0, code);
        m_parentQuery->open(m_transaction);
        std::optional<qint32> parent;
        if (m_parentQuery->fetch())
            parent = qint32(m_parentQuery->getInt(0));
        m_parentQuery->close();
        m_parentOf.try_emplace(code, parent);
        return parent;
    }

    FbTransaction &m_transaction;
    FbStatement m_select;
    bool m_open = false;
    size_t m_first = 0;
    std::vector<GroupOrderRow> m_rows;
    std::unordered_map<qint32, std::optional<qint32>> m_parentOf;
    std::unique_ptr<FbStatement> m_parentQuery;
};

// One group's sort number, or nothing when there is no such group.
std::optional<qint32> SortNumberOf(FbTransaction &transaction, qint32 code)
{
    FbStatement select(transaction, u"SELECT SORTNUMBER FROM PRODUCTGROUPS WHERE CODE = ?"_s);
    select.setInt(0, code);
    select.open(transaction);
    std::optional<qint32> number;
    if (select.fetch())
        number = qint32(select.getInt(0));
    select.close();
    return number;
}

void Run(FbTransaction &transaction, const QString &sql)
{
    transaction.database().executeImmediate(transaction, sql);
}

// Swaps the neighbouring ranges [first, firstEnd] and [firstEnd + 1, secondEnd]. The
// smaller one is parked at negative numbers meanwhile, so no two statements ever need
// a range's codes, and as few rows as can be are written twice.
void SwapRanges(FbTransaction &transaction, qint32 first, qint32 firstEnd, qint32 secondEnd)
{
    const qint32 firstSize = firstEnd - first + 1;
    const qint32 secondSize = secondEnd - firstEnd;
    if (firstSize <= 0 || secondSize <= 0)
        return;
    if (firstSize <= secondSize) {
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = -SORTNUMBER WHERE SORTNUMBER BETWEEN %1 AND %2"_s
                             .arg(first).arg(firstEnd));
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER - %1 WHERE SORTNUMBER BETWEEN %2 AND %3"_s
                             .arg(firstSize).arg(firstEnd + 1).arg(secondEnd));
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = %1 - SORTNUMBER WHERE SORTNUMBER < 0"_s.arg(secondSize));
    } else {
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = -SORTNUMBER WHERE SORTNUMBER BETWEEN %1 AND %2"_s
                             .arg(firstEnd + 1).arg(secondEnd));
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER + %1 WHERE SORTNUMBER BETWEEN %2 AND %3"_s
                             .arg(secondSize).arg(first).arg(firstEnd));
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = %1 - SORTNUMBER WHERE SORTNUMBER < 0"_s.arg(-firstSize));
    }
}

// Moves the block [start, start + descendants] so that it begins at newStart,
// shifting the groups in between the other way.
void MoveBlock(FbTransaction &transaction, qint32 start, qint32 descendants, qint32 newStart)
{
    const qint32 end = start + descendants;
    if (newStart < start)
        SwapRanges(transaction, newStart, start - 1, end);
    else if (newStart > start)
        SwapRanges(transaction, start, end, newStart + descendants);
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

// Moves the block [start, start + descendants] of a group right after its new
// parent, or to the top of the tree when there is no such parent: the new place
// of a group that changed parent.
void PlaceUnderParent(FbTransaction &transaction, qint32 start, qint32 descendants, qint32 parentCode)
{
    const std::optional<qint32> parent = SortNumberOf(transaction, parentCode);
    if (!parent)
        MoveBlock(transaction, start, descendants, 1);
    else if (start < *parent)
        MoveBlock(transaction, start, descendants, *parent - descendants);
    else
        MoveBlock(transaction, start, descendants, *parent + 1);
}

} // namespace

qint32 GroupEditing::AddFirstChild(qint32 parentCode)
{
    return InTransaction(m_database, [parentCode](FbTransaction &transaction) {
        const std::optional<qint32> parent = SortNumberOf(transaction, parentCode);
        const qint32 start = parent.value_or(0);
        // The groups after the new one move one place on: the numbers stay 1 to N.
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER + 1 WHERE SORTNUMBER >= %1"_s.arg(start + 1));
        const qint32 code = NextCode(transaction);
        InsertGroup(transaction, code, u"Новая группа"_s, parent ? parentCode : 0, start + 1);
        return code;
    });
}

qint32 GroupEditing::AddGroup(qint32 code, const QString &name, qint32 parentCode)
{
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        FbStatement select(transaction, u"SELECT MAX(SORTNUMBER) FROM PRODUCTGROUPS"_s);
        select.open(transaction);
        const qint32 last = select.fetch() && !select.isNull(0) ? qint32(select.getInt(0)) : 0;
        select.close();
        const bool hasParent = SortNumberOf(transaction, parentCode).has_value();
        InsertGroup(transaction, code, name, hasParent ? parentCode : 0, last + 1);
        if (hasParent)
            PlaceUnderParent(transaction, last + 1, 0, parentCode);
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
        const std::optional<qint32> start = SortNumberOf(transaction, code);
        if (!start)
            throw AppError(u"Группа с кодом %1 не найдена"_s.arg(code));
        Run(transaction, u"DELETE FROM PRODUCTGROUPS WHERE CODE = %1"_s.arg(code));
        Run(transaction, u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER - 1 WHERE SORTNUMBER >= %1"_s.arg(*start));
        return DeleteRefusal::None;
    });
}

bool GroupEditing::MoveUp(qint32 code)
{
    return InTransaction(m_database, [this, code](FbTransaction &transaction) {
        GroupsFrom block(transaction, code);
        const GroupOrderRow group = block[block.first()];
        const int descendants = block.descendantCount(block.first());
        // The rows before it, nearest first: those of its own number read before it, then
        // the lower numbers from the highest down, in the order the index keeps them.
        std::vector<GroupOrderRow> before;
        for (size_t i = block.first(); i-- > 0;)
            before.push_back(block[i]);
        block.close();
        FbStatement select(transaction, u"SELECT CODE, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS WHERE SORTNUMBER < ?"
                                        " ORDER BY SORTNUMBER DESC, RDB$DB_KEY DESC"_s);
        select.setInt(0, group.sortNumber);
        select.open(transaction);
        // The previous sibling is the nearest row before with the same parent, as
        // long as no row in between is above the group.
        std::optional<GroupOrderRow> sibling;
        for (size_t i = 0;; ++i) {
            if (i >= before.size()) {
                if (!select.fetch())
                    break;
                before.push_back({qint32(select.getInt(0)), qint32(select.getInt(1)), qint32(select.getInt(2))});
            }
            if (before[i].code == group.parentCode)
                break;
            if (before[i].parentCode == group.parentCode) {
                sibling = before[i];
                break;
            }
        }
        select.close();
        if (!sibling)
            return false;
        checkAsRead(transaction, {code, sibling->code});
        MoveBlock(transaction, group.sortNumber, descendants, sibling->sortNumber);
        return true;
    });
}

bool GroupEditing::MoveDown(qint32 code)
{
    return InTransaction(m_database, [this, code](FbTransaction &transaction) {
        GroupsFrom rows(transaction, code);
        const size_t index = rows.first();
        const GroupOrderRow group = rows[index];
        const int descendants = rows.descendantCount(index);
        const size_t next = index + size_t(descendants) + 1;
        // Right after the block comes the next sibling, or something that is not one.
        if (!rows.has(next) || rows[next].parentCode != group.parentCode)
            return false;
        const qint32 nextCode = rows[next].code;
        const int nextDescendants = rows.descendantCount(next);
        rows.close();
        checkAsRead(transaction, {code, nextCode});
        MoveBlock(transaction, group.sortNumber, descendants, group.sortNumber + nextDescendants + 1);
        return true;
    });
}

bool GroupEditing::IsInBlock(qint32 code, qint32 candidate)
{
    return InTransaction(m_database,
                         [&](FbTransaction &transaction) { return GroupsFrom(transaction, code).blockHolds(candidate); });
}

bool GroupEditing::SetParent(qint32 code, qint32 parentCode)
{
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        // One reading of the block serves the check and the new place.
        GroupsFrom block(transaction, code);
        if (block.blockHolds(parentCode))
            return false;
        const qint32 parent = SortNumberOf(transaction, parentCode) ? parentCode : 0;
        // Read before anything changes; a new parent leaves the block as it is.
        const qint32 start = block[block.first()].sortNumber;
        const qint32 descendants = block.descendantCount(block.first());
        block.close();
        checkAsRead(transaction, {code, parent});
        Run(transaction, u"UPDATE PRODUCTGROUPS SET PARENTCODE = %1 WHERE CODE = %2"_s.arg(parent).arg(code));
        PlaceUnderParent(transaction, start, descendants, parent);
        return true;
    });
}

bool GroupEditing::SetCode(qint32 code, qint32 newCode)
{
    if (newCode == code)
        return true;
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        if (SortNumberOf(transaction, newCode))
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
    std::unordered_map<qint32, ReadVersion> versions;
    FbStatement select(read, u"SELECT CODE, ROWVERSION, NAME FROM PRODUCTGROUPS"_s);
    select.open(read);
    while (select.fetch())
        versions[qint32(select.getInt(0))] = {select.getInt(1), select.getText(2)};
    select.close();
    read.commit();
    m_versions = std::move(versions);
}

void GroupEditing::RememberVersions(const ProductGroupsData &shown)
{
    const std::vector<ProductGroupRow> &rows = shown.Rows();
    const std::vector<qint64> &read = shown.RowVersions();
    if (read.size() != rows.size()) {
        m_versions.reset();   // a catalogue without versions
        return;
    }
    std::unordered_map<qint32, ReadVersion> versions;
    versions.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        versions.try_emplace(rows[i].code, ReadVersion{read[i], rows[i].name});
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
    std::unordered_set<qint32> codes;
    for (const GroupOrderRow &row : sorted)
        codes.insert(row.code);
    std::vector<qint32> path;
    for (const GroupOrderRow &row : sorted) {
        while (!path.empty() && path.back() != row.parentCode)
            path.pop_back();
        if (path.empty() && row.parentCode != 0 && codes.count(row.parentCode))
            return u"Группа %1 стоит не под своей главной группой %2"_s.arg(row.code).arg(row.parentCode);
        path.push_back(row.code);
    }
    return std::nullopt;
}
