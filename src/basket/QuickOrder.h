#pragma once

#include "basket/Basket.h"
#include "browse/ProductTable.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class TDM;

// One line of a pasted list of codes, split: the code (or barcode) and the
// quantity as typed, empty when the line names only a code.
struct QuickOrderEntry {
    QString code;
    QString quantityText;
};

// Splits a line of the forms "code quantity", "code;quantity", "code<TAB>quantity"
// (a copy from a spreadsheet) or "code"; nothing for a blank line. With a tab or a
// semicolon the code may hold blanks; without, the first word is the code and the
// rest the quantity, its blanks being a thousands separator ("1 000").
std::optional<QuickOrderEntry> SplitQuickOrderLine(const QString &line);

// The pieces a quantity text orders (empty text: one), or why it cannot be taken:
// the basket's quantity rule, or a text that is no number. "1,000" and "1.000" are
// refused as ambiguous rather than read as one piece or a thousand.
struct QuickOrderQuantity {
    std::optional<Money> pieces;
    QString refusal;
};
QuickOrderQuantity ParseQuickOrderQuantity(const QString &text);

// What a pasted line comes to in the preview.
struct QuickOrderLine {
    enum class State { Found, NotFound, Refused };
    int lineNumber = 0;   // in the pasted text, from 1
    QString text;         // the line without surrounding blanks
    QString code;         // as typed
    State state = State::NotFound;
    QString reason;       // why not found or refused
    BasketProduct product;
    Money quantity;
    Money sum() const { return Money::fromDouble(product.price) * quantity; }
};

// The catalogue's products a list of codes is looked up in: by code exactly, by
// code in another letter case, then by barcode. Over the products in memory, which
// must outlive it and stay unchanged while it is used; the lookups by letter case and
// by barcode are ordered when first needed.
class QuickOrderCatalogue {
public:
    explicit QuickOrderCatalogue(const ProductTable &products);
    std::optional<BasketProduct> Find(const QString &codeOrBarcode) const;

private:
    BasketProduct product(int row) const;
    int findUpperCode(const QString &upper) const;
    int findBarcode(const QString &barcode) const;

    const ProductTable &m_products;
    // Rows ordered by their codes in upper case, and those with a barcode by it.
    mutable std::vector<int> m_byUpperCode, m_byBarcode;
    mutable std::vector<QString> m_upperCodes;
    mutable bool m_upperOrdered = false, m_barcodesOrdered = false;
};

// Every non-blank line of the pasted text, found, not found or refused.
std::vector<QuickOrderLine> PreviewQuickOrder(
    const QString &text, const std::function<std::optional<BasketProduct>(const QString &codeOrBarcode)> &find);
