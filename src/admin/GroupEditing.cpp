#include "admin/GroupEditing.h"

#include "core/AppError.h"
#include "db/Firebird.h"
#include "db/ProductGroupsData.h"
#include "db/RowVersions.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace {

// The groups in SORTNUMBER order, as one transaction sees them, with each code's
// place: what a move is worked out on. Only the moves need every group.
class GroupOrder {
public:
    explicit GroupOrder(FbTransaction &transaction)
    {
        FbStatement select(transaction, u"SELECT CODE, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS ORDER BY SORTNUMBER"_s);
        select.open(transaction);
        while (select.fetch())
            m_rows.push_back({qint32(select.getInt(0)), qint32(select.getInt(1)), qint32(select.getInt(2))});
        select.close();
        m_indexOf.reserve(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_indexOf.try_emplace(m_rows[i].code, i);
    }

    const std::vector<GroupOrderRow> &rows() const { return m_rows; }
    const GroupOrderRow &operator[](size_t index) const { return m_rows[index]; }
    size_t size() const { return m_rows.size(); }

    const GroupOrderRow *find(qint32 code) const
    {
        const auto found = m_indexOf.find(code);
        return found == m_indexOf.end() ? nullptr : &m_rows[found->second];
    }

    size_t indexOf(qint32 code) const
    {
        const auto found = m_indexOf.find(code);
        if (found == m_indexOf.end())
            throw AppError(u"Группа с кодом %1 не найдена"_s.arg(code));
        return found->second;
    }

    // The number of descendants of the group at index: the rows after it up to the
    // first one that is not below it.
    int descendantCount(size_t index) const
    {
        const qint32 top = m_rows[index].code;
        const auto isBelow = [&](qint32 code) {
            // A parent chain never loops in a sound tree; the step limit guards a broken one.
            for (size_t steps = 0; steps <= m_rows.size(); ++steps) {
                const GroupOrderRow *row = find(code);
                if (!row || row->parentCode == 0)
                    return false;
                if (row->parentCode == top)
                    return true;
                code = row->parentCode;
            }
            return false;
        };
        int count = 0;
        for (size_t i = index + 1; i < m_rows.size() && isBelow(m_rows[i].code); ++i)
            ++count;
        return count;
    }

    // Whether candidate is code itself or one of its descendants.
    bool isInBlock(qint32 code, qint32 candidate) const
    {
        const size_t index = indexOf(code);
        const auto found = m_indexOf.find(candidate);
        return found != m_indexOf.end() && found->second >= index
            && found->second <= index + size_t(descendantCount(index));
    }

    // The parent just stored for code.
    void setParent(qint32 code, qint32 parentCode) { m_rows[indexOf(code)].parentCode = parentCode; }

private:
    std::vector<GroupOrderRow> m_rows;
    std::unordered_map<qint32, size_t> m_indexOf;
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

// Moves the group's block right after its (already stored) new parent, or to the
// top of the tree for parent 0: the new place of a group that changed parent.
void PlaceUnderParent(FbTransaction &transaction, const GroupOrder &order, qint32 code)
{
    const size_t index = order.indexOf(code);
    const qint32 start = order[index].sortNumber;
    const qint32 descendants = order.descendantCount(index);
    const GroupOrderRow *parent = order.find(order[index].parentCode);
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
            PlaceUnderParent(transaction, GroupOrder(transaction), code);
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
        const GroupOrder rows(transaction);
        const size_t index = rows.indexOf(code);
        // The previous sibling is the nearest row before with the same parent, as
        // long as no row in between is above the group.
        for (size_t i = index; i-- > 0;) {
            if (rows[i].code == rows[index].parentCode)
                return false;
            if (rows[i].parentCode == rows[index].parentCode) {
                checkAsRead(transaction, {code, rows[i].code});
                MoveBlock(transaction, rows[index].sortNumber, rows.descendantCount(index), rows[i].sortNumber);
                return true;
            }
        }
        return false;
    });
}

bool GroupEditing::MoveDown(qint32 code)
{
    return InTransaction(m_database, [this, code](FbTransaction &transaction) {
        const GroupOrder rows(transaction);
        const size_t index = rows.indexOf(code);
        const int descendants = rows.descendantCount(index);
        const size_t next = index + size_t(descendants) + 1;
        // Right after the block comes the next sibling, or something that is not one.
        if (next >= rows.size() || rows[next].parentCode != rows[index].parentCode)
            return false;
        checkAsRead(transaction, {code, rows[next].code});
        const int nextDescendants = rows.descendantCount(next);
        MoveBlock(transaction, rows[index].sortNumber, descendants, rows[index].sortNumber + nextDescendants + 1);
        return true;
    });
}

bool GroupEditing::IsInBlock(qint32 code, qint32 candidate)
{
    return InTransaction(m_database,
                         [&](FbTransaction &transaction) { return GroupOrder(transaction).isInBlock(code, candidate); });
}

bool GroupEditing::SetParent(qint32 code, qint32 parentCode)
{
    return InTransaction(m_database, [&](FbTransaction &transaction) {
        // One reading of the groups serves the check, the new parent and the new place.
        GroupOrder rows(transaction);
        if (rows.isInBlock(code, parentCode))
            return false;
        const qint32 parent = rows.find(parentCode) ? parentCode : 0;
        checkAsRead(transaction, {code, parent});
        Run(transaction, u"UPDATE PRODUCTGROUPS SET PARENTCODE = %1 WHERE CODE = %2"_s.arg(parent).arg(code));
        rows.setParent(code, parent);
        PlaceUnderParent(transaction, rows, code);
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
