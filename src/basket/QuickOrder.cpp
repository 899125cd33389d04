#include "basket/QuickOrder.h"

#include "db/CatalogueDatabase.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

bool IsBlank(QChar c)
{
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
    qsizetype cut = text.indexOf(u'\t');
    if (cut < 0)
        cut = text.indexOf(u';');
    if (cut < 0) {
        cut = 0;
        while (cut < text.size() && !IsBlank(text[cut]))
            ++cut;
        if (cut == text.size())
            return QuickOrderEntry{text, QString()};
    }
    return QuickOrderEntry{text.left(cut).trimmed(), text.mid(cut + 1).trimmed()};
}

QuickOrderQuantity ParseQuickOrderQuantity(const QString &text)
{
    QString number = WithoutBlanks(text);
    if (number.isEmpty())
        return {Money::fromInt(1), QString()};
    static const QRegularExpression form(u"^[+-]?\\d+([.,]\\d+)?$"_s);
    if (!form.match(number).hasMatch())
        return {std::nullopt, u"Количество «"_s + text + u"» не является числом"_s};
    static const QRegularExpression thousands(u"^[+-]?\\d{1,3}[.,]\\d{3}$"_s);
    if (thousands.match(number).hasMatch())
        return {std::nullopt, u"Количество «"_s + text + u"» можно понять двояко: укажите его без разделителей"_s};
    number.replace(u',', u'.');
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || std::fabs(value) >= 1e15)
        return {std::nullopt, u"Количество не может быть больше 999 999 999"_s};
    const Money pieces = Money::fromDouble(value);
    if (const std::optional<QString> refused = QuantityRuleError(pieces))
        return {std::nullopt, *refused};
    if (pieces.isZero())
        return {std::nullopt, u"Количество равно нулю: добавлять нечего"_s};
    return {pieces, QString()};
}

QuickOrderCatalogue::QuickOrderCatalogue(TDM &dm)
{
    FbStatement query(dm.trRead, u"SELECT CODE, NAME, PRICE, QUANTITYPACK, REST, BARCODE FROM PRODUCTS"_s);
    query.open(dm.trRead);
    while (query.fetch()) {
        BasketProduct product{query.getText(0), query.getText(1), query.getDouble(2), query.getDouble(3),
                              query.getDouble(4), QByteArray()};
        const int index = int(m_products.size());
        m_byCode.insert(product.code, index);
        m_byUpperCode.insert(product.code.toUpper(), index);   // the last of equal ones; codes rarely differ by case alone
        const QString barcode = query.getText(5);
        if (!barcode.isEmpty() && !m_byBarcode.contains(barcode))
            m_byBarcode.insert(barcode, index);
        m_products.push_back(std::move(product));
    }
    query.close();
}

std::optional<BasketProduct> QuickOrderCatalogue::Find(const QString &codeOrBarcode) const
{
    for (const auto *index : {&m_byCode, &m_byBarcode}) {
        if (const auto found = index->constFind(codeOrBarcode); found != index->cend())
            return m_products[size_t(*found)];
        if (index == &m_byCode)
            if (const auto found = m_byUpperCode.constFind(codeOrBarcode.toUpper()); found != m_byUpperCode.cend())
                return m_products[size_t(*found)];
    }
    return std::nullopt;
}

std::vector<QuickOrderLine> PreviewQuickOrder(
    const QString &text, const std::function<std::optional<BasketProduct>(const QString &codeOrBarcode)> &find)
{
    std::vector<QuickOrderLine> lines;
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
