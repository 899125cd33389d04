/*
 * Turns pasted quick-order text into preview lines. Each line is split into a code and a quantity
 * text, the product is looked up and the quantity checked, and the line is marked found, not found
 * or refused. QuickOrderCatalogue answers lookups against a product table: exact code first, then
 * the code regardless of letter case, then the barcode. The last two go through index vectors that
 * are sorted on first use and kept in the object. PreviewQuickOrder takes its lookup as a
 * function, so any catalogue can stand behind it.
 */
#include "basket/QuickOrder.h"

#include "db/CatalogueDatabase.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

bool IsBlank(QChar c)
{
    // Ordinary whitespace plus the no-break space and the narrow no-break space, which pasted
    // numbers can use between digit groups.
    return c.isSpace() || c == QChar(0x00A0) || c == QChar(0x202F);
}

QString WithoutBlanks(const QString &text)
{
    QString result;
    for (QChar c : text)
        if (!IsBlank(c))
            result += c;
    return result;
}

} // namespace

std::optional<QuickOrderEntry> SplitQuickOrderLine(const QString &line)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // A tab separates first, then a semicolon, then the first blank: "A12\t3" and "A12;3" give
    // code A12 and quantity 3, while "A12 3 pcs" gives A12 and "3 pcs".
    qsizetype cut = text.indexOf(u'\t');
    if (cut < 0)
        cut = text.indexOf(u';');
    if (cut < 0) {
        cut = 0;
        while (cut < text.size() && !IsBlank(text[cut]))
            ++cut;
        // A line with no separator is all code, with an empty quantity text.
        if (cut == text.size())
            return QuickOrderEntry{text, QString()};
    }
    return QuickOrderEntry{text.left(cut).trimmed(), text.mid(cut + 1).trimmed()};
}

QuickOrderQuantity ParseQuickOrderQuantity(const QString &text)
{
    QString number = WithoutBlanks(text);
    // An empty quantity means one piece.
    if (number.isEmpty())
        return {Money::fromInt(1), QString()};
    static const QRegularExpression form(u"^[+-]?\\d+([.,]\\d+)?$"_s);
    if (!form.match(number).hasMatch())
        return {std::nullopt, u"Количество «"_s + text + u"» не является числом"_s};
    // Example: "1,500" or "1.500" matches and is refused, since it may mean one and a half or
    // fifteen hundred; "1,5" and "1500" pass.
    static const QRegularExpression thousands(u"^[+-]?\\d{1,3}[.,]\\d{3}$"_s);
    if (thousands.match(number).hasMatch())
        return {std::nullopt, u"Количество «"_s + text + u"» можно понять двояко: укажите его без разделителей"_s};
    number.replace(u',', u'.');
    bool ok = false;
    const double value = number.toDouble(&ok);
    // Values of 1e15 or more are refused here, before the conversion to Money.
    if (!ok || std::fabs(value) >= 1e15)
        return {std::nullopt, u"Количество не может быть больше 999 999 999"_s};
    const Money pieces = Money::fromDouble(value);
    if (const std::optional<QString> refused = QuantityRuleError(pieces))
        return {std::nullopt, *refused};
    // Zero passes the quantity rules but is refused here, because it would add nothing.
    if (pieces.isZero())
        return {std::nullopt, u"Количество равно нулю: добавлять нечего"_s};
    return {pieces, QString()};
}

QuickOrderCatalogue::QuickOrderCatalogue(const ProductTable &products) : m_products(products) {}

BasketProduct QuickOrderCatalogue::product(int row) const
{
    const ProductListRow &p = m_products.Rows()[size_t(row)];
    // Catalogue rows carry no image, so the byte array stays empty.
    return BasketProduct{p.code, p.name, p.price, p.quantityPack, p.rest, QByteArray()};
}

int QuickOrderCatalogue::findUpperCode(const QString &upper) const
{
    // The index is built once, on the first lookup that misses the exact code.
    if (!m_upperOrdered) {
        const std::vector<ProductListRow> &rows = m_products.Rows();
        m_upperCodes.resize(rows.size());
        m_byUpperCode.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            m_upperCodes[i] = rows[i].code.toUpper();
            m_byUpperCode[i] = int(i);
        }
        // stable_sort keeps equal upper-cased codes in row order, and the search below relies on
        // that order.
        std::stable_sort(m_byUpperCode.begin(), m_byUpperCode.end(),
                         [&](int a, int b) { return m_upperCodes[size_t(a)] < m_upperCodes[size_t(b)]; });
        m_upperOrdered = true;
    }
    // Of codes equal but for the letter case, the last in the order of codes.
    const auto end = std::upper_bound(m_byUpperCode.begin(), m_byUpperCode.end(), upper,
                                      [&](const QString &u, int row) { return u < m_upperCodes[size_t(row)]; });
    // upper_bound lands just past the run of equal codes, so the element before it is the last of
    // that run, if it equals the key at all.
    return end != m_byUpperCode.begin() && m_upperCodes[size_t(*(end - 1))] == upper ? *(end - 1) : -1;
}

int QuickOrderCatalogue::findBarcode(const QString &barcode) const
{
    if (!m_barcodesOrdered) {
        const size_t count = m_products.Rows().size();
        std::vector<QString> barcodes(count);
        for (size_t i = 0; i < count; ++i) {
            barcodes[i] = m_products.Barcode(int(i));
            if (!barcodes[i].isEmpty())
                m_byBarcode.push_back(int(i));
        }
        // Only rows with a barcode are indexed, sorted by barcode with ties kept in row order.
        std::stable_sort(m_byBarcode.begin(), m_byBarcode.end(),
                         [&](int a, int b) { return barcodes[size_t(a)] < barcodes[size_t(b)]; });
        m_barcodesOrdered = true;
    }
    // Of equal barcodes, the first in the order of codes.
    const auto place = std::lower_bound(m_byBarcode.begin(), m_byBarcode.end(), barcode,
                                        [&](int row, const QString &b) { return m_products.Barcode(row) < b; });
    // lower_bound lands on the first row of a run of equal barcodes; no match gives -1.
    return place != m_byBarcode.end() && m_products.Barcode(*place) == barcode ? *place : -1;
}

std::optional<BasketProduct> QuickOrderCatalogue::Find(const QString &codeOrBarcode) const
{
    int row = m_products.FindCode(codeOrBarcode);
    if (row < 0)
        row = findUpperCode(codeOrBarcode.toUpper());
    // An empty text is never looked up as a barcode.
    if (row < 0 && !codeOrBarcode.isEmpty())
        row = findBarcode(codeOrBarcode);
    if (row < 0)
        return std::nullopt;
    return product(row);
}

std::vector<QuickOrderLine> PreviewQuickOrder(
    const QString &text, const std::function<std::optional<BasketProduct>(const QString &codeOrBarcode)> &find)
{
    std::vector<QuickOrderLine> lines;
    // CR LF, CR and LF all end a line; line numbers count every line from 1, blank ones included.
    const QStringList all = text.split(QRegularExpression(u"\\r\\n|\\r|\\n"_s));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const std::optional<QuickOrderEntry> entry = SplitQuickOrderLine(all[i]);
        if (!entry)
            continue;
        QuickOrderLine line;
        line.lineNumber = int(i + 1);
        line.text = all[i].trimmed();
        line.code = entry->code;
        // A whole line that is a code (blanks and all) is that code, one piece.
        std::optional<BasketProduct> product = find(line.text);
        QuickOrderQuantity quantity{Money::fromInt(1), QString()};
        if (product) {
            line.code = line.text;
        } else {
            product = find(entry->code);
            quantity = ParseQuickOrderQuantity(entry->quantityText);
        }
        if (!product) {
            line.state = QuickOrderLine::State::NotFound;
            line.reason = u"Товар с кодом или штрихкодом «"_s + line.code + u"» не найден"_s;
        } else {
            line.product = *product;
            // A found product with a refused quantity keeps the product, so the preview can show
            // both.
            if (!quantity.pieces) {
                line.state = QuickOrderLine::State::Refused;
                line.reason = quantity.refusal;
            } else {
                line.state = QuickOrderLine::State::Found;
                line.quantity = *quantity.pieces;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}
