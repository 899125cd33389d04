#pragma once

#include "db/ProductGroupsData.h"

#include <QHash>
#include <QString>

#include <vector>

class TDM;

// One node of the group tree: the root "Весь товар" or a group.
struct GroupNode {
    qint32 code = 0;            // 0 for the root
    QString text;               // shown text, with the product count unless counts are off
    QString codeList;           // what the product search puts in "ProductGroupCode IN (...)"
    int productCount = 0;       // products of exactly this group
    int parent = -1;            // index of the parent node, -1 for the root
    std::vector<int> children;  // indices of the child nodes in SORTNUMBER order
    bool isRoot() const { return parent < 0; }
};

// The whole tree; nodes[0] is the root.
struct GroupTreeData {
    std::vector<GroupNode> nodes;
};

// Builds the tree from the groups (in SORTNUMBER order) and the product count of
// every group code. A group with no products and no subgroups is left out; with
// showChildGroupProducts a node's code list also holds every group below it and
// texts carry no counts. Groups whose parents form a loop are left out.
GroupTreeData BuildGroupTreeData(const std::vector<ProductGroupRow> &groups, const QHash<qint32, int> &productCounts,
                                 bool showChildGroupProducts);

// The number of products of every group code, in one query.
QHash<qint32, int> ReadProductCounts(TDM &dm);
