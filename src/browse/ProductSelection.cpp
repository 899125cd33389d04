#include "browse/ProductSelection.h"

#include "core/Formats.h"
#include "db/CatalogueDatabase.h"

bool NeedsWholeCatalogueConfirmation(bool rootSelected, const QString &searchText, const QString &maker)
{
    return rootSelected && searchText.isEmpty() && (maker.isEmpty() || maker == AllMakersText);
}

QString BuildProductCondition(const QString &searchText, const QStringList &groupCodeLists, const QString &maker,
                              bool newOnly)
{
    QString condition;
    if (!groupCodeLists.isEmpty())
        condition += QStringLiteral(" AND ProductGroupCode IN (") + groupCodeLists.join(QLatin1Char(',')) + QLatin1Char(')');
    if (!maker.isEmpty() && maker != AllMakersText)
        condition += QStringLiteral(" AND Maker = ") + QuotedSqlText(maker);
    if (newOnly)
        condition += QStringLiteral(" AND IsNew = 1 ");
    // The pattern goes inside '%...%' as it stands: "%" and "_" keep their meaning.
    const QString pattern = QuotedSqlText(QLatin1Char('%') + searchText.toLower() + QLatin1Char('%'));
    return QStringLiteral("WHERE (Lower(Name) LIKE ") + pattern + QStringLiteral(" OR Lower(Code) LIKE ") + pattern
           + QLatin1Char(')') + condition;
}

QString ProductListStatement(const QString &condition)
{
    return QStringLiteral("SELECT\nNAME,\nCODE,\nDESCRIPTION,\nSMALLIMAGE,\nPRODUCTGROUPCODE,\nPRICE,\nMAKER,\nISSTOCK,\n"
                          "ISORDER,\nQUANTITYPACK,\nCHECKSUM,\nUPDATEDATE,\nREST,\nBARCODE,\nISNEW\nFROM\nPRODUCTS\n")
           + condition + QStringLiteral("\nORDER BY Price DESC");
}

QString ProductStatusText(qint16 isOrder, double rest, qint16 isNew)
{
    if (isOrder != 0)
        return QStringLiteral("Под заказ");
    if (rest == 0)
        return QStringLiteral("Временно отсутствует");
    if (isNew == 1)
        return QStringLiteral("Новинка!");
    return QString();
}

ProductList::ProductList(TDM &dm) : m_dm(dm) {}

void ProductList::Open(const QString &condition)
{
    Close();
    m_condition = condition;
    FbStatement query(m_dm.trRead, ProductListStatement(condition));
    std::vector<ProductListRow> rows;
    query.open(m_dm.trRead);
    while (query.fetch()) {
        ProductListRow row;
        row.name = query.getText(0);
        row.code = query.getText(1);
        row.description = query.getText(2);
        row.smallImage = query.getBlobId(3);
        row.productGroupCode = qint32(query.getInt(4));
        row.price = query.getDouble(5);
        row.maker = query.getText(6);
        row.isStock = qint16(query.getInt(7));
        row.isOrder = qint16(query.getInt(8));
        row.quantityPack = query.getDouble(9);
        row.checksum = query.getText(10);
        row.updateDate = query.getDate(11);
        row.rest = query.getDouble(12);
        row.barcode = query.getText(13);
        row.isNew = qint16(query.getInt(14));
        row.comment = ProductStatusText(row.isOrder, row.rest, row.isNew);
        rows.push_back(std::move(row));
    }
    query.close();
    m_rows = std::move(rows);
    m_open = true;
    refilter();
}

void ProductList::Close()
{
    m_open = false;
    m_rows.clear();
    m_visible.clear();
    m_current = -1;
}

void ProductList::SetFilter(bool stockOnly, bool withImageOnly)
{
    m_stockOnly = stockOnly;
    m_withImageOnly = withImageOnly;
    refilter();
}

void ProductList::refilter()
{
    const QString currentCode = CurrentRow() ? CurrentRow()->code : QString();
    m_visible.clear();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const ProductListRow &row = m_rows[size_t(i)];
        if ((m_stockOnly && !row.passesStockFilter()) || (m_withImageOnly && !row.hasImage()))
            continue;
        m_visible.push_back(i);
    }
    m_current = -1;
    if (currentCode.isEmpty() || !Locate(currentCode))
        m_current = m_visible.empty() ? -1 : m_visible.front();
}

void ProductList::SetCurrent(int row)
{
    m_current = (row >= 0 && row < int(m_rows.size())) ? row : -1;
}

const ProductListRow *ProductList::CurrentRow() const
{
    return m_current >= 0 && m_current < int(m_rows.size()) ? &m_rows[size_t(m_current)] : nullptr;
}

bool ProductList::Locate(const QString &code)
{
    for (int i : m_visible) {
        if (m_rows[size_t(i)].code == code) {
            m_current = i;
            return true;
        }
    }
    return false;
}

QByteArray ProductList::SmallImage(const ProductListRow &row) const
{
    if (!row.hasImage())
        return QByteArray();
    try {
        return ReadBlob(m_dm.trRead, row.smallImage);
    } catch (const DbError &) {
        // The product changed since the list was read; its picture shows again after the next search.
        return QByteArray();
    }
}

std::vector<ListProductRow> FillListRows(const ProductList &products)
{
    std::vector<ListProductRow> rows;
    rows.reserve(products.Visible().size());
    for (int i : products.Visible()) {
        const ProductListRow &p = products.Rows()[size_t(i)];
        ListProductRow row;
        row.code = p.code;
        row.name = p.name;
        row.price = Money::fromDouble(p.price);
        row.quantityPack = p.quantityPack;
        row.description = p.description;
        row.comment = p.comment;
        row.maker = p.maker;
        row.isStock = p.isOrder == 1 || p.isStock == 1;
        row.isShowImage = p.hasImage();
        row.rest = p.rest;
        row.smallImage = p.smallImage;
        rows.push_back(std::move(row));
    }
    return rows;
}

QStringList ReadMakers(TDM &dm)
{
    FbStatement query(dm.trRead, QStringLiteral(
        "SELECT MAKER\nFROM PRODUCTS\nWHERE MAKER IS NOT NULL\nGROUP BY MAKER\nORDER BY UPPER(MAKER)"));
    QStringList makers;
    query.open(dm.trRead);
    while (query.fetch())
        makers.append(query.getText(0));
    query.close();
    return makers;
}
