#pragma once

#include "core/Formats.h" // the money and quantity formats the views show
#include "core/Money.h"
#include "db/LoadHistory.h"

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ProductList;
class QFontMetrics;
class QListView;
class QPainter;

// How a view is sorted: by name or by price, ascending or descending. None: the
// list's own order (price descending, as the statement reads it).
struct ViewSort {
    enum Key { None, Name, Price } key = None;
    bool descending = false;
};

// The display order of count items: their indices as they are for ViewSort::None,
// otherwise stably sorted (ties keep their order) by name, Russian collation
// without regard to case, or by price.
std::vector<int> ViewSortOrder(int count, ViewSort sort, const std::function<QString(int)> &nameOf,
                               const std::function<double(int)> &priceOf);

// The colour of a card's status line: sky blue for "Под заказ", blue for "Новинка!",
// red for any other text, invalid (nothing drawn) for none.
QColor CardStatusColor(const QString &comment);

// Where the parts of a card lie inside its cell; every card of a font has the same layout.
// The counts and the price have lines of the card's whole width, so that neither cuts the other.
struct CardParts {
    QRect frame, status, picture, code, pictureButton, name, counts, price, packButton, pieceButton;
};
// The model role of a card's product code (the display role holds its name).
constexpr int CardCodeRole = Qt::UserRole + 1;
enum class CardPart { None, Picture, PictureButton, PackButton, PieceButton, Price, Code, Badge, Other };
constexpr int CardWidth = 160;
constexpr int CardSpacing = 7;
int CardHeight(const QFontMetrics &fm);
CardParts CardPartsIn(const QRect &cell, const QFontMetrics &fm);
// The part at pos; badge is the card's basket mark (empty when the product is not in the basket).
CardPart CardPartAt(const CardParts &parts, const QPoint &pos, const QRect &badge = QRect());
// The basket mark of a card: a small pill at the top right corner of the picture that
// holds text ("3 шт.").
QRect CardBadgeRect(const CardParts &parts, const QFontMetrics &fm, const QString &text);
// The mark's text and hint of a quantity in the basket: "3 шт." and "В корзине: 3 шт.".
QString CardBadgeText(Money quantity);
QString CardBadgeHint(Money quantity);

// Hint positions, from the place a hint would usually take (global coordinates).
// The description hint goes one card width to the right, or one card width to the
// left when it would end beyond the grid's right edge.
QPoint DescriptionHintPos(QPoint usual, int hintWidth, int cardWidth, int gridRight);
// A button hint goes one cell height down, or up when it would end below the grid's bottom edge.
QPoint ButtonHintPos(QPoint usual, int hintHeight, int cellHeight, int gridBottom);

// The small magnifier glyph of the picture buttons, centred in rect.
void DrawMagnifier(QPainter &painter, const QRect &rect, const QColor &color);
// The mark of a price the last update load changed: an arrow up (dearer) or down.
void DrawPriceArrow(QPainter &painter, const QRect &rect, bool up);
QPixmap PriceArrowPixmap(bool up);
// "Подорожал при обновлении: было 100.00, стало 110.00".
QString PriceChangeHint(const ProductChange &change);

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
    // The prices the last update load changed, by code: their cards show an arrow
    // beside the price, and the old price in its hint.
    void SetPriceChanges(QHash<QString, ProductChange> changes);
    // The pieces of a product in the basket by its code, nothing when it is not there:
    // its card carries a badge with the quantity. Asked for each card painted.
    void SetBasketSource(std::function<std::optional<Money>(const QString &code)> quantityOf);
    // The basket changed: the cards on screen show it.
    void BasketChanged();
    ViewSort Sort() const;

    // The code of the current card, empty when none; making a card current also
    // makes it the product list's current row.
    QString CurrentCode() const;
    bool SetCurrentCode(const QString &code);

    // The grid itself, for focus and tests.
    QListView *grid() const;
    // How many thumbnails were decoded so far: they are decoded only when painted.
    int DecodedThumbnailCount() const;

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
