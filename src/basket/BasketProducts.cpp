/*
 * Finds the catalogue product for a basket code with at most two queries on PRODUCTS. The first
 * matches the code exactly, and only when it finds no row does the second match it ignoring letter
 * case.
 */
#include "basket/BasketProducts.h"

#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"

using namespace Qt::StringLiterals;

namespace {

// Runs one read query with the given WHERE condition, passing the code as its only parameter, and
// returns only the first row in code order. When several codes match without regard to case, the
// lowest one wins. Returns nothing when no row matches.
std::optional<BasketProduct> ReadFirst(TDM &dm, const QString &condition, const QString &code)
{
    FbStatement query(dm.trRead, u"SELECT CODE, NAME, PRICE, QUANTITYPACK, SMALLIMAGE, REST FROM PRODUCTS WHERE "_s +
                                     condition + u" ORDER BY CODE"_s);
    query.setText(0, code);
    query.open(dm.trRead);
    std::optional<BasketProduct> product;
    if (query.fetch())
        product = BasketProduct{query.getText(0), query.getText(1), query.getDouble(2), query.getDouble(3),
                                query.getDouble(5), query.getBlob(4)};
    query.close();
    return product;
}

} // namespace

std::optional<BasketProduct> ReadBasketProduct(TDM &dm, const QString &code)
{
    if (std::optional<BasketProduct> exact = ReadFirst(dm, u"CODE = ?"_s, code))
        return exact;
    return ReadFirst(dm, u"UPPER(CODE) = UPPER(CAST(? AS VARCHAR(20)))"_s, code);
}
