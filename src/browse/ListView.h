#pragma once

#include "browse/CardView.h"
#include "browse/ProductSelection.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QTableView;

// The catalogue as a list (gtvMainList) over the list table mdListProducts, a copy
// of the visible product rows made by FillListView, with a footer of counts and sums.
class TListView : public QWidget {
    Q_OBJECT
public:
    explicit TListView(QWidget *parent = nullptr);
    ~TListView() override;

    // Replaces the table's rows (FillListView); keeps the current code when it is still there.
    void SetRows(std::vector<ListProductRow> rows);
    const std::vector<ListProductRow> &Rows() const;
    int RowCount() const;
    // The prices the last update load changed, by code: an arrow and the old price in the hint.
    void SetPriceChanges(QHash<QString, ProductChange> changes);
    // Where the column "Описание" takes a product's description from, by its code.
    void SetDescriptionSource(std::function<QString(const QString &code)> descriptionOf);

    void SetSort(ViewSort sort);
    ViewSort Sort() const;

    QString CurrentCode() const;
    bool SetCurrentCode(const QString &code);
    // Puts the focus into the column "В корзине уп" (packs) or "В корзине шт".
    void FocusBasketColumn(bool packs);

    // A value typed into "В корзине шт" (packs false) or "В корзине уп" (packs
    // true); empty when the cell was emptied. The basket decides and then sets the
    // row's basket columns with SetBasketColumns.
    std::function<void(const QString &code, bool packs, std::optional<Money> value)> onBasketEntered;
    // Where the balloon of a refused value points: the cell editor that is writing
    // it, else the grid.
    QWidget *RefusalAnchor() const;
    // The basket columns of the product's row (zero quantity: not in the basket).
    void SetBasketColumns(const QString &code, Money quantity, Money pack, Money priceAll);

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
