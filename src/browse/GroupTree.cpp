/*
 * Builds the tree of product groups for browsing from the group rows and the product count of each
 * group, and reads those counts from the database. BuildGroupTreeData walks the groups depth first
 * with an explicit stack, starting at parent code 0, and appends nodes to a flat vector in which
 * parents and children refer to each other by index. A set of placed codes puts each group in the
 * tree at most once.
 */
#include "browse/GroupTree.h"

#include "db/CatalogueDatabase.h"

#include <QSet>

namespace {

// Skips every leading character at or below the space, control characters included; "  Tools"
// gives "Tools".
QString withoutLeadingBlanks(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] <= u' ')
        ++i;
    return text.mid(i);
}

// Code 15 becomes '15', as one entry of the IN list.
QString quotedCode(qint32 code) { return QLatin1Char('\'') + QString::number(code) + QLatin1Char('\''); }

} // namespace

GroupTreeData BuildGroupTreeData(const std::vector<ProductGroupRow> &groups, const QHash<qint32, int> &productCounts,
                                 bool showChildGroupProducts)
{
    // Children of every parent code, in the groups' own (SORTNUMBER) order.
    QHash<qint32, std::vector<const ProductGroupRow *>> childrenOf;
    // Groups without a parent are keyed by 0, the root's key, as are groups whose parent code is
    // 0.
    for (const ProductGroupRow &group : groups)
        childrenOf[group.parentCode.value_or(0)].push_back(&group);

    GroupTreeData tree;
    GroupNode root;
    root.text = QStringLiteral("Весь товар");
    root.codeList = QStringLiteral("NULL");
    tree.nodes.push_back(root);

    QSet<qint32> placed;
    // Depth first, as the groups are numbered; an explicit stack keeps deep trees safe.
    struct Pending {
        int node;
        qint32 parentCode;
        size_t next;
    };
    // The root (node 0) starts the walk over the groups keyed by 0; next is the position in that
    // child list.
    std::vector<Pending> stack{{0, 0, 0}};
    while (!stack.empty()) {
        // top is only read before the push_back below, which may move the stack's storage.
        Pending &top = stack.back();
        const auto found = childrenOf.constFind(top.parentCode);
        if (found == childrenOf.cend() || top.next >= found->size()) {
            stack.pop_back();
            continue;
        }
        const ProductGroupRow &group = *(*found)[top.next++];
        const int parentNode = top.node;
        if (placed.contains(group.code))
            continue;   // a parent loop or a duplicate code: show each group once
        const int count = productCounts.value(group.code);
        const bool hasChildren = childrenOf.contains(group.code);
        // A group with subgroups is kept even with no products of its own.
        if (count == 0 && !hasChildren)
            continue;
        placed.insert(group.code);

        GroupNode node;
        node.code = group.code;
        node.text = withoutLeadingBlanks(group.name);
        if (!showChildGroupProducts && count > 0)
            node.text += QStringLiteral(" [") + QString::number(count) + QLatin1Char(']');
        node.codeList = quotedCode(group.code);
        node.productCount = count;
        node.parent = parentNode;
        const int index = int(tree.nodes.size());
        tree.nodes.push_back(node);
        tree.nodes[size_t(parentNode)].children.push_back(index);
        if (showChildGroupProducts) {
            // Every ancestor up to the root gets the code: group 7 under group 3 under the root
            // leaves the root's list as "NULL,'3','7'".
            for (int ancestor = parentNode; ancestor >= 0; ancestor = tree.nodes[size_t(ancestor)].parent)
                tree.nodes[size_t(ancestor)].codeList += QLatin1Char(',') + quotedCode(group.code);
        }
        // The new node's own children are taken next, which keeps the order depth first.
        stack.push_back({index, group.code, 0});
    }
    return tree;
}

QHash<qint32, int> ReadProductCounts(TDM &dm)
{
    // Groups with no products get no entry, so productCounts.value() yields 0 for them.
    FbStatement query(dm.trRead, QStringLiteral(
        "SELECT PRODUCTGROUPCODE, COUNT(*) FROM PRODUCTS WHERE PRODUCTGROUPCODE IS NOT NULL GROUP BY PRODUCTGROUPCODE"));
    QHash<qint32, int> counts;
    query.open(dm.trRead);
    while (query.fetch())
        counts.insert(qint32(query.getInt(0)), int(query.getInt(1)));
    query.close();
    return counts;
}
