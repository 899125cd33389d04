#pragma once

#include "CatalogueFixture.h"

#include "widgets/MessageDialog.h"

#include <QLabel>
#include <QStringList>

#include <initializer_list>

// "code/parent" of each group in sort order, straight from the database.
inline QString StoredGroups(TDM &dm)
{
    dm.qryProductGroups.Reread();
    QStringList groups;
    for (const ProductGroupRow &row : dm.qryProductGroups.Rows())
        groups << QStringLiteral("%1/%2").arg(row.code).arg(row.parentCode.value_or(0));
    return groups.join(u' ');
}

// Every question and error is kept in asked as "title: text" and gets answer, read
// when it is asked, so a test can change it between steps.
inline void RecordQuestions(QStringList &asked, const int &answer)
{
    SetQueryDialogResponder([&asked, &answer](TDlgQueryForm &dialog) {
        asked << dialog.windowTitle() + QStringLiteral(": ") + dialog.lblMessage->text();
        return answer;
    });
}

// Stores the groups and the product "P" in productGroup, committed.
inline void StoreGroupsWithProduct(TDM &dm, std::initializer_list<ProductGroupRow> groups, qint32 productGroup)
{
    for (const ProductGroupRow &row : groups)
        dm.qryProductGroups.Post(row);
    ProductRow product;
    product.code = QStringLiteral("P");
    product.name = QStringLiteral("Товар");
    product.productGroupCode = productGroup;
    dm.qryProduct.Insert(product);
    dm.CommitWrite();
}
