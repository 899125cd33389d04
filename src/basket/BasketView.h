#pragma once

#include "basket/Basket.h"
#include "browse/CardView.h"

#include <QWidget>

class QPushButton;
class QTableView;

// The basket page's grid (gtvBasket) over the basket lines, sorted by name or price, with
// editable pieces, packs and the deletion mark, and a footer of the basket totals; the
// withdrawn lines below them, greyed and read-only, with a notice over the grid.
// It edits through the Basket and tells the main window what changed.
class TBasketView : public QWidget {
    Q_OBJECT
public:
    explicit TBasketView(QWidget *parent = nullptr);
    ~TBasketView() override;

    // The basket shown; call Refresh after any change made elsewhere.
    void SetBasket(Basket *basket);
    void Refresh();
    // After a change of one line's quantity or mark, or one line added: the values
    // shown again without sorting every line anew where no line came or went.
    void RefreshLine();

    // The order of the lines: by name ascending until the sort box chooses another.
    void SetSort(ViewSort sort);
    ViewSort Sort() const;

    QString CurrentCode() const;
    bool SetCurrentCode(const QString &code);
    // Puts the focus into "Кол-во упаковок" (packs) or "Кол-во" of the current line.
    void FocusQuantityColumn(bool packs);

    // The prices the last update load changed, by code: their lines show an arrow
    // and the old price in the hint.
    void SetPriceChanges(QHash<QString, ProductChange> changes);
    // How many lines (not marked for removal) have a price the last load changed.
    int PriceChangedLines() const;
    // How many lines show a pack size that changed since they were made or last seen to.
    int PackChangedLines() const;
    // Over the grid while the basket holds withdrawn lines: how many, and the
    // button that asks to remove them (removeWithdrawnRequested).
    QPushButton *RemoveWithdrawnButton() const;
    // The notice's text; empty while it is hidden.
    QString NoticeText() const;

    QTableView *grid() const;
    // Footer texts by column name: "Count", "Quantity", "Pack", "PriceAll".
    QString FooterText(const QString &column) const;

signals:
    // A line was changed through the grid (pieces, packs or mark).
    void basketChanged(const QString &code);
    // A quantity typed into the grid broke the rule: the balloon goes at editor.
    void quantityRefused(QWidget *editor, const QString &text);
    void showDetailRequested(const QString &code, const QString &name);
    // "Удалить снятые с продажи" was pressed.
    void removeWithdrawnRequested();

private:
    class Private;
    Private *d;
};
