/*
 * Tests for BuildGroupTreeData, which turns flat product-group rows and a map of product counts
 * per group into a list of nodes under a root "Весь товар". sampleGroups gives a small hierarchy,
 * and texts flattens the node labels so that one comparison checks the labels, their order and
 * which groups were dropped. The tests cover count labels and empty leaves, the mode in which code
 * lists take in descendants, parent loops, and the order of children.
 */
#include "browse/GroupTree.h"

#include <gtest/gtest.h>

namespace {

// Groups in SORTNUMBER order: 1 Крепёж > (2 Болты > 5 Мелкие), 3 Пустая, 4 Инструмент.
std::vector<ProductGroupRow> sampleGroups()
{
    // The third value is the parent's code (0 for a top level). The leading blanks of "  Крепёж"
    // show that the label is trimmed, since the expected text is "Крепёж".
    return {
        {1, QStringLiteral("  Крепёж"), 0, 1},
        {2, QStringLiteral("Болты"), 1, 2},
        {5, QStringLiteral("Мелкие"), 2, 3},
        {3, QStringLiteral("Пустая"), 0, 4},
        {4, QStringLiteral("Инструмент"), 0, 5},
    };
}

// Node labels in node order, root first.
QStringList texts(const GroupTreeData &tree)
{
    QStringList out;
    for (const GroupNode &n : tree.nodes)
        out << n.text;
    return out;
}

} // namespace

TEST(GroupTree, CountsShownAndEmptyLeavesLeftOut)
{
    // Groups 2 and 4 hold 3 and 1 products. Крепёж has a count of 0 but a subgroup with products,
    // so it is kept without a count. Мелкие and Пустая have neither, so they are dropped.
    const GroupTreeData tree = BuildGroupTreeData(sampleGroups(), {{2, 3}, {4, 1}}, false);
    // Крепёж has no products of its own but has subgroups; Мелкие and Пустая have nothing.
    EXPECT_EQ(texts(tree), (QStringList{QStringLiteral("Весь товар"), QStringLiteral("Крепёж"), QStringLiteral("Болты [3]"),
                                         QStringLiteral("Инструмент [1]")}));
    // With the third argument false, the root's list is the bare NULL and each group's list holds
    // only its own quoted code.
    EXPECT_EQ(tree.nodes[0].codeList, QStringLiteral("NULL"));
    EXPECT_EQ(tree.nodes[1].codeList, QStringLiteral("'1'"));
    // parent and children are indexes into nodes, not group codes: Болты at 2 points at Крепёж at
    // 1, and the root's children are Крепёж (1) and Инструмент (3).
    EXPECT_EQ(tree.nodes[2].parent, 1);
    EXPECT_EQ(tree.nodes[0].children, (std::vector<int>{1, 3}));
    EXPECT_EQ(tree.nodes[2].productCount, 3);
}

TEST(GroupTree, ChildProductsModeCollectsCodesUpToTheRoot)
{
    // With true, no label carries a count. Мелкие now has 2 products, so it is kept.
    const GroupTreeData tree = BuildGroupTreeData(sampleGroups(), {{2, 3}, {5, 2}, {4, 1}}, true);
    EXPECT_EQ(texts(tree), (QStringList{QStringLiteral("Весь товар"), QStringLiteral("Крепёж"), QStringLiteral("Болты"),
                                         QStringLiteral("Мелкие"), QStringLiteral("Инструмент")}));
    // Each list is the node's own code followed by its descendants in node order. Пустая's code 3
    // is absent because its node was dropped.
    EXPECT_EQ(tree.nodes[0].codeList, QStringLiteral("NULL,'1','2','5','4'"));
    EXPECT_EQ(tree.nodes[1].codeList, QStringLiteral("'1','2','5'"));
    EXPECT_EQ(tree.nodes[3].codeList, QStringLiteral("'5'"));
}

TEST(GroupTree, ParentLoopsAndDanglingParentsNeverHang)
{
    const std::vector<ProductGroupRow> groups = {
        {1, QStringLiteral("A"), 2, 1},   // 1 and 2 are each other's parent
        {2, QStringLiteral("B"), 1, 2},
        {3, QStringLiteral("Сирота"), 99, 3},
        {4, QStringLiteral("Сам себе"), 4, 4},
        {5, QStringLiteral("Обычная"), 0, 5},
    };
    // Every group has a product, yet only Обычная is kept. The pair that are each other's parent,
    // the orphan whose parent 99 is absent, and the group that is its own parent are all dropped,
    // and the call returns.
    const GroupTreeData tree = BuildGroupTreeData(groups, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, false);
    EXPECT_EQ(texts(tree), (QStringList{QStringLiteral("Весь товар"), QStringLiteral("Обычная [1]")}));
}

TEST(GroupTree, ChildrenKeepSortOrderUnderTheirParent)
{
    const std::vector<ProductGroupRow> groups = {
        {10, QStringLiteral("Первая"), 0, 1}, {11, QStringLiteral("1.1"), 10, 2}, {12, QStringLiteral("1.2"), 10, 3},
        {20, QStringLiteral("Вторая"), 0, 4}, {21, QStringLiteral("2.1"), 20, 5},
    };
    // Only leaf groups have products, so their parents are kept because of them.
    QHash<qint32, int> counts{{11, 1}, {12, 1}, {21, 1}};
    const GroupTreeData tree = BuildGroupTreeData(groups, counts, true);
    // Six nodes: the root plus all five groups.
    ASSERT_EQ(tree.nodes.size(), 6u);
    EXPECT_EQ(tree.nodes[1].code, 10);
    EXPECT_EQ(tree.nodes[2].code, 11);
    EXPECT_EQ(tree.nodes[3].code, 12);
    EXPECT_EQ(tree.nodes[4].code, 20);
    // Nodes run depth first in sort order: a parent, then its children.
    EXPECT_EQ(tree.nodes[1].children, (std::vector<int>{2, 3}));
}
