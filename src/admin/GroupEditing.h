#pragma once

#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

class FbDatabase;
class FbTransaction;
class ProductGroupsData;

// Editing the product groups: their codes, names, parents and order.
// SORTNUMBER numbers the N groups 1 to N in the
// depth-first pre-order of the tree, so a group and its descendants (its block)
// hold one contiguous range. Every operation here keeps that numbering, runs all
// its statements in one transaction of its own and commits it, or undoes all of
// it and throws, so a failure midway never leaves the numbering broken. Blocks
// are addressed by their range, never by lists of codes, so a block of any size
// moves in a few statements.
class GroupEditing {
public:
    explicit GroupEditing(FbDatabase &database) : m_database(database) {}

    // A new group "Новая группа" with the next free code as the first child of
    // parentCode (at the top of the tree for 0). Returns its code.
    qint32 AddFirstChild(qint32 parentCode);

    // A new top-level group at the end of the tree, then moved under parentCode
    // when that is not 0, as the single-group dialog stores it.
    qint32 AddGroup(qint32 code, const QString &name, qint32 parentCode);

    enum class DeleteRefusal { None, HasProducts, HasSubgroups };
    // Deletes a group without products and subgroups and closes the gap; otherwise
    // deletes nothing and says why.
    DeleteRefusal Delete(qint32 code);
    // What Delete would refuse now, changing nothing: asked before the user is.
    DeleteRefusal WhyNotDelete(qint32 code);

    // Before its previous sibling / after its next sibling, with its whole block;
    // false when it has none (nothing changes).
    bool MoveUp(qint32 code);
    bool MoveDown(qint32 code);

    // A new parent (0: top level): the group becomes the parent's first child, or
    // the first group of the tree. False, and nothing changes, when the parent is
    // the group itself or one of its descendants.
    bool SetParent(qint32 code, qint32 parentCode);

    // A new code for a group. Its subgroups and products follow it, so nothing is
    // orphaned. False, and nothing changes, when another group has that code.
    bool SetCode(qint32 code, qint32 newCode);
    void SetName(qint32 code, const QString &name);

    // Whether candidate is code itself or one of its descendants.
    bool IsInBlock(qint32 code, qint32 candidate);

    // Remembers every group's version as the editor shows it now. From then on a
    // change refuses, with EditConflict naming who and when, to touch a group that
    // someone else changed since: the group itself, and for a move the neighbour
    // it passes or its new parent. Without it (vitrella-admin) nothing is compared.
    void RememberVersions();
    // The same from the groups as they were read and are shown, without reading again.
    void RememberVersions(const ProductGroupsData &shown);

private:
    struct ReadVersion {
        qint64 version;
        QString name;
    };
    void checkAsRead(FbTransaction &transaction, std::initializer_list<qint32> codes);

    FbDatabase &m_database;
    std::optional<std::unordered_map<qint32, ReadVersion>> m_versions;
};

// What the numbering must be: the groups' codes, parents and sort numbers, with
// the first fault found, or nothing when the invariant holds. For tests and checks.
struct GroupOrderRow {
    qint32 code;
    qint32 parentCode;
    qint32 sortNumber;
};
std::optional<QString> GroupOrderFault(const std::vector<GroupOrderRow> &rows);
