#pragma once

#include <QWidget>

class ProductList;
class QListView;

// How a view is sorted: by name or by price, ascending or descending. None: the
// list's own order (price descending, as the statement reads it).
struct ViewSort {
    enum Key { None, Name, Price } key = None;
    bool descending = false;
};

// The catalogue as picture cards (gtvMainImages): cards 160 pixels wide, 7 apart,
// in rows across the width, scrolling vertically, over the visible rows of the
// product list. Thumbnails are decoded only for the cards being painted.
class TCardView : public QWidget {
    Q_OBJECT
public:
    explicit TCardView(QWidget *parent = nullptr);
    ~TCardView() override;

    // Shows the product list as it is now (after a search, a filter change or a close);
    // keeps the list's current product current.
    void SetProducts(ProductList *products);
    void Refresh();

    void SetSort(ViewSort sort);
    ViewSort Sort() const;

    // The code of the current card, empty when none; making a card current also
    // makes it the product list's current row.
    QString CurrentCode() const;
    bool SetCurrentCode(const QString &code);

    // The grid itself, for focus and tests.
    QListView *grid() const;

signals:
    void currentProductChanged(const QString &code);
    // The picture button or a double click outside the two basket buttons.
    void showDetailRequested(const QString &code, const QString &name);
    void addPackRequested(const QString &code);    // "Упак."
    void addPieceRequested(const QString &code);   // "Шт."

private:
    class Private;
    Private *d;
};
