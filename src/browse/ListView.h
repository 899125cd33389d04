#pragma once

#include "browse/CardView.h"
#include "browse/ProductTable.h"
#include "core/Money.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QTableView;

// A product's basket columns in the list: its pieces, whole packs and their sum.
struct ListBasketColumns {
    Money quantity;
    Money packs;
    Money priceAll;
};

// Where the list takes its basket columns from: a product's columns by its code,
// nothing when the basket does not count it; and every product the basket counts,
// each once, with its columns and its line's place in the basket (which the list
// uses to keep where it found the product from one fill to the next).
struct ListBasketSource {
    using Visit = std::function<void(int line, const QString &code, const ListBasketColumns &columns)>;
    std::function<std::optional<ListBasketColumns>(const QString &code)> columnsOf;
    std::function<void(const Visit &visit)> forEach;
};

// The catalogue as a list (gtvMainList) over the in-memory products: the table holds
// only the products' indices and asks for a row when a cell shows it, so that a list
// of hundreds of thousands of products costs no more to fill than their indices.
// A footer of counts and sums, kept up to date as the basket changes.
class TListView : public QWidget {
    Q_OBJECT
public:
    // The products the indices point into, asked for whenever a row is read.
    using RowsSource = std::function<const std::vector<ProductListRow> &()>;

    explicit TListView(QWidget *parent = nullptr);
    ~TListView() override;

    // Shows the products at these indices into rows(), in this order unless the
    // sort says another; keeps the current product when it is still there.
    void SetProducts(RowsSource rows, std::vector<int> shown);
    // No products.
    void Clear();
    int RowCount() const;
    // The product shown at a table row: an index into the rows, -1 when none.
    int ProductRowAt(int viewRow) const;
    // The prices the last update load changed, by code: an arrow and the old price in the hint.
    void SetPriceChanges(QHash<QString, ProductChange> changes);
    // Where the column "Описание" takes a product's description from, by its code.
    void SetDescriptionSource(std::function<QString(const QString &code)> descriptionOf);
    void SetBasketSource(ListBasketSource source);
    // The basket columns of one product changed: its row shows them and the sums follow,
    // at the cost of one product. productRow is its index into the rows where the
    // caller knows it (-1: the list finds it).
    void BasketChanged(const QString &code, int productRow = -1);
    // The whole basket changed: every row and the sums follow.
    void BasketReset();

    void SetSort(ViewSort sort);
    ViewSort Sort() const;

    QString CurrentCode() const;
    bool SetCurrentCode(const QString &code);
    // Puts the focus into the column "В корзине уп" (packs) or "В корзине шт".
    void FocusBasketColumn(bool packs);

    // A value typed into "В корзине шт" (packs false) or "В корзине уп" (packs
    // true); empty when the cell was emptied. The basket decides and then tells the
    // list with BasketChanged.
    std::function<void(const QString &code, bool packs, std::optional<Money> value)> onBasketEntered;
    // Where the balloon of a refused value points: the cell editor that is writing
    // it, else the grid.
    QWidget *RefusalAnchor() const;
    QTableView *grid() const;
    // The footer's texts by column name ("Count", "QuantityBasket", "Pack", "PriceAllBasket", "Rest").
    QString FooterText(const QString &column) const;

signals:
    void currentProductChanged(const QString &code);
    void showDetailRequested(const QString &code, const QString &name);

private:
    class Private;
    Private *d;
};
