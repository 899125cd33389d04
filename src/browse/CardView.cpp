/*
 * Shows a product list as a wrapping grid of painted cards. CardModel maps the list's visible rows
 * into view order using ViewSortOrder. CardDelegate paints each card inside the rectangles from
 * CardPartsIn, and CardGrid runs its hit tests on the same rectangles, so clicks and hints land on
 * what is drawn. CardGrid, a QListView, handles the wheel, press and release on the painted
 * buttons, double clicks and hints, and it holds the price changes, the basket quantity source and
 * a thumbnail cache. TCardView wraps the grid, writes the current card back into the ProductList
 * and emits currentProductChanged only when the current code actually changes.
 */
#include "browse/CardView.h"

#include "browse/ProductSelection.h"
#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Money.h"
#include "core/Picture.h"
#include "widgets/HintWindows.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCache>
#include <QCollator>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------
// Free helpers

std::vector<int> ViewSortOrder(int count, ViewSort sort, const std::function<QString(int)> &nameOf,
                               const std::function<double(int)> &priceOf)
{
    // A negative count gives an empty order; the identity order 0..count-1 is returned unchanged
    // for any key other than Name or Price.
    std::vector<int> order(size_t(std::max(count, 0)));
    std::iota(order.begin(), order.end(), 0);
    if (sort.key == ViewSort::Name) {
        // Russian collation, fixed here so the order does not depend on the user's locale.
        QCollator collator(QLocale(QLocale::Russian, QLocale::Russia));
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // One sort key per item, built once and indexed by original position, so comparisons do
        // not collate the strings again.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(order.size());
        for (int i = 0; i < count; ++i)
            keys.push_back(collator.sortKey(nameOf(i)));
        // The stable sort keeps equal names in list order in both directions; descending only
        // flips the comparison.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = keys[size_t(a)].compare(keys[size_t(b)]);
            return sort.descending ? c > 0 : c < 0;
        });
    } else if (sort.key == ViewSort::Price) {
        // Each price is read once, before any comparison.
        std::vector<double> prices(order.size());
        for (int i = 0; i < count; ++i)
            prices[size_t(i)] = priceOf(i);
        const auto before = [&](int a, int b) {
            return sort.descending ? prices[size_t(a)] > prices[size_t(b)] : prices[size_t(a)] < prices[size_t(b)];
        };
        // The products come by price already: that order, or its runs of equal prices
        // reversed, is what the stable sort would make, in one pass.
        const auto after = [&](int a, int b) { return before(b, a); };
        // Already in the requested order: the identity is returned after one linear check.
        if (std::is_sorted(order.begin(), order.end(), before))
            return order;
        if (std::is_sorted(order.begin(), order.end(), after)) {
            std::reverse(order.begin(), order.end());
            // Example ascending, prices by index [3, 2, 2, 1]: the full reverse gives indices [3,
            // 2, 1, 0]; the run of 2s, [2, 1], is reversed back to [1, 2], giving [3, 1, 2, 0],
            // which is what stable_sort gives.
            for (auto run = order.begin(); run != order.end();) {
                // A run ends at the first index whose price differs exactly from the run's first
                // price.
                const auto end = std::find_if(run, order.end(), [&](int i) { return prices[size_t(i)] != prices[size_t(*run)]; });
                std::reverse(run, end);
                run = end;
            }
            return order;
        }
        // The general case is stable, so products with equal prices keep their list order.
        std::stable_sort(order.begin(), order.end(), before);
    }
    return order;
}

// An empty comment gives an invalid colour, and the delegate then draws no status line; any
// comment other than the two named ones is red.
QColor CardStatusColor(const QString &comment)
{
    if (comment.isEmpty())
        return QColor();
    if (comment == u"Под заказ"_s)
        return QColor(0xA6, 0xCA, 0xF0);
    if (comment == u"Новинка!"_s)
        return QColor(0x00, 0x00, 0xFF);
    return QColor(0xFF, 0x00, 0x00);
}

namespace {

// Buttons are the font height plus 8, but never shorter than 24 px.
int ButtonHeight(const QFontMetrics &fm)
{
    return std::max(fm.height() + 8, 24);
}

} // namespace

// Lays the card out top to bottom: status, picture, the code row with the picture button at its
// right, two name lines, two count lines, price, pack and piece buttons. The running y becomes the
// frame's height, so the geometry depends only on the cell's corner and the font.
CardParts CardPartsIn(const QRect &cell, const QFontMetrics &fm)
{
    const int lh = fm.height();
    const int left = cell.left() + 5;
    const int width = CardWidth - 10;   // 150: a thumbnail's full width
    CardParts p;
    int y = cell.top() + 4;
    p.status = QRect(left, y, width, lh);
    y += lh + 2;
    // Large fonts make the picture six lines tall when that exceeds ThumbnailHeight.
    p.picture = QRect(left, y, width, std::max(ThumbnailHeight, 6 * lh));
    y += p.picture.height() + 4;
    const int codeHeight = std::max(lh + 6, 22);
    // The code gets the row's width minus 34, leaving a 4 px gap before the 30 px picture button.
    p.pictureButton = QRect(left + width - 30, y, 30, codeHeight);
    p.code = QRect(left, y, width - 34, codeHeight);
    y += codeHeight + 3;
    p.name = QRect(left, y, width, 2 * lh);
    y += 2 * lh + 3;
    p.counts = QRect(left, y, width, 2 * lh);
    y += 2 * lh + 1;
    p.price = QRect(left, y, width, lh + 6);   // the price's type is larger than the card's
    y += p.price.height() + 3;
    const int bh = ButtonHeight(fm);
    p.packButton = QRect(left, y, 70, bh);
    p.pieceButton = QRect(left + width - 70, y, 70, bh);
    y += bh + 5;
    // The height runs from the cell's top to the last y, which includes the 5 px bottom margin.
    p.frame = QRect(cell.left(), cell.top(), CardWidth, y - cell.top());
    return p;
}

int CardHeight(const QFontMetrics &fm)
{
    // QRect() has top 0, so the frame height is the card height for these metrics, whatever the
    // cell's position.
    return CardPartsIn(QRect(), fm).frame.height();
}

// The badge lies over the picture, so it is tested before the picture; a point inside the cell but
// below or beside the frame returns None.
CardPart CardPartAt(const CardParts &parts, const QPoint &pos, const QRect &badge)
{
    if (badge.contains(pos))
        return CardPart::Badge;
    if (parts.pictureButton.contains(pos))
        return CardPart::PictureButton;
    if (parts.packButton.contains(pos))
        return CardPart::PackButton;
    if (parts.pieceButton.contains(pos))
        return CardPart::PieceButton;
    if (parts.picture.contains(pos))
        return CardPart::Picture;
    if (parts.price.contains(pos))
        return CardPart::Price;
    if (parts.code.contains(pos))
        return CardPart::Code;
    return parts.frame.contains(pos) ? CardPart::Other : CardPart::None;
}

QRect CardBadgeRect(const CardParts &parts, const QFontMetrics &fm, const QString &text)
{
    // The badge is the text width plus 12, capped at the picture's width, and right-aligned to the
    // picture 2 px below its top. For example, text 40 px over a 150 px picture gives width 52.
    const int width = std::min(fm.horizontalAdvance(text) + 12, parts.picture.width());
    return QRect(parts.picture.right() - width + 1, parts.picture.top() + 2, width, fm.height() + 2);
}

QString CardBadgeText(Money quantity)
{
    return FormatQuantity(quantity) + u" шт."_s;
}

QString CardBadgeHint(Money quantity)
{
    return u"В корзине: "_s + CardBadgeText(quantity);
}

// Example: usual x 900, card 160, hint 320, grid right 1200: 1060 + 320 passes 1200, so the hint
// goes to x 740, left of the card.
QPoint DescriptionHintPos(QPoint usual, int hintWidth, int cardWidth, int gridRight)
{
    const QPoint right = usual + QPoint(cardWidth, 0);
    if (right.x() + hintWidth > gridRight)
        return usual - QPoint(cardWidth, 0);
    return right;
}

// The same rule vertically: below by one cell height, or above by one if it would pass the grid's
// bottom.
QPoint ButtonHintPos(QPoint usual, int hintHeight, int cellHeight, int gridBottom)
{
    const QPoint below = usual + QPoint(0, cellHeight);
    if (below.y() + hintHeight > gridBottom)
        return usual - QPoint(0, cellHeight);
    return below;
}

void DrawPriceArrow(QPainter &painter, const QRect &rect, bool up)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Dearer in red, cheaper in green, as price boards show them.
    painter.setBrush(up ? QColor(0xC6, 0x28, 0x28) : QColor(0x2E, 0x7D, 0x32));
    // The right corner is right() + 1 so the triangle covers the rect's last pixel column, and the
    // apex's + 0.5 centres it over that width.
    const QPolygonF arrow = up ? QPolygonF{QPointF(rect.left(), rect.bottom()), QPointF(rect.right() + 1, rect.bottom()),
                                           QPointF(rect.center().x() + 0.5, rect.top())}
                               : QPolygonF{QPointF(rect.left(), rect.top()), QPointF(rect.right() + 1, rect.top()),
                                           QPointF(rect.center().x() + 0.5, rect.bottom())};
    painter.drawPolygon(arrow);
    painter.restore();
}

QPixmap PriceArrowPixmap(bool up)
{
    // Each arrow is painted once, on the first call, and kept in a static; being a QPixmap, this
    // needs the application object to exist first.
    const auto make = [](bool upward) {
        QPixmap mark(9, 9);
        mark.fill(Qt::transparent);
        QPainter painter(&mark);
        DrawPriceArrow(painter, mark.rect().adjusted(0, 1, -1, -1), upward);
        return mark;
    };
    static const QPixmap marks[2] = {make(false), make(true)};
    // Index 1 holds the upward arrow.
    return marks[up ? 1 : 0];
}

QString PriceChangeHint(const ProductChange &change)
{
    // Any kind other than Dearer reads as cheaper.
    return (change.kind == ChangeKind::Dearer ? u"Подорожал при обновлении: было "_s : u"Подешевел при обновлении: было "_s)
           + FormatGroupedMoney(Money::fromDouble(change.oldValue)) + u", стало "_s
           + FormatGroupedMoney(Money::fromDouble(change.newValue));
}

void DrawMagnifier(QPainter &painter, const QRect &rect, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The sizes scale with the rect's shorter side; the ring's centre is moved up and left to
    // leave room for the handle.
    const qreal side = std::min(rect.width(), rect.height());
    const qreal r = side * 0.26;
    const QPointF centre = QRectF(rect).center() - QPointF(side * 0.1, side * 0.1);
    QPen pen(color, std::max(1.5, side * 0.09));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, r, r);
    pen.setWidthF(std::max(2.0, side * 0.14));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // r·0.7071 is r·cos 45°, the ring's lower-right point, where the handle starts and runs
    // diagonally outward.
    const qreal d = r * 0.7071;
    painter.drawLine(centre + QPointF(d, d), centre + QPointF(d + side * 0.22, d + side * 0.22));
    painter.restore();
}

namespace {

// The text broken into lines no wider than width; with maxLines the last line
// takes the rest, elided.
QStringList WrapText(const QString &text, const QFont &font, int width, int maxLines = 0)
{
    // Lines break at word boundaries, or inside a word that is wider than width by itself.
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // maxLines 0 means no limit. Otherwise, on the last allowed line, the whole rest of the
        // text from that line's start is elided into one line; with 2 the name gets one wrapped
        // line and one cut with an ellipsis.
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// Pixel width at which description paragraphs wrap.
constexpr int HintWidth = 320;

// The description as hint lines, its paragraphs wrapped at HintWidth.
QStringList DescriptionHintLines(const QString &description)
{
    QStringList lines;
    const QFont font = QToolTip::font();
    // Each paragraph wraps on its own, and a blank one stays as an empty line between paragraphs.
    for (const QString &paragraph : description.split(u'\n')) {
        const QString text = paragraph.trimmed();
        if (text.isEmpty())
            lines << QString();
        else
            lines << WrapText(text, font, HintWidth);
    }
    // Trailing empty lines are dropped, so an empty or blank description gives no lines, and
    // showHint then shows no hint.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// A hint's text as QToolTip shows it unwrapped, and the size it takes.
QString HintText(const QStringList &lines)
{
    const QString text = lines.join(u'\n');
    // Plain text goes to QToolTip as is; text Qt would take for rich text is escaped and set in a
    // pre-spaced paragraph, so tags show literally and the lines stay as wrapped here.
    if (!Qt::mightBeRichText(text))
        return text;
    // Tags in the text are the product's words, not markup.
    return u"<p style='white-space:pre'>"_s + text.toHtmlEscaped() + u"</p>"_s;
}

QSize HintSize(const QStringList &lines)
{
    // An estimate of the tip's size, widest line by line count, used only to place the hint.
    const QFontMetrics fm(QToolTip::font());
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    constexpr int Margins = 10;   // the tip's frame and margins
    return QSize(width + Margins, int(lines.size()) * fm.lineSpacing() + Margins);
}

// The visible rows of the product list in the view's order.
class CardModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Sorts the positions in Visible, then maps them back to list rows. For example, visible [4,
    // 7, 9] with order [2, 0, 1] gives m_order [9, 4, 7]. A null list leaves the model empty; the
    // reset drops the view's current index, which reload sets again.
    void reset(ProductList *products, ViewSort sort)
    {
        beginResetModel();
        m_products = products;
        m_order.clear();
        if (products) {
            const std::vector<ProductListRow> &rows = products->Rows();
            const std::vector<int> &visible = products->Visible();
            const std::vector<int> order = ViewSortOrder(
                int(visible.size()), sort, [&](int i) { return rows[size_t(visible[size_t(i)])].name; },
                [&](int i) { return rows[size_t(visible[size_t(i)])].price; });
            m_order.reserve(order.size());
            for (int i : order)
                m_order.push_back(visible[size_t(i)]);
        }
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A flat list: only the invisible root has rows.
        return parent.isValid() ? 0 : int(m_order.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // rowAt checks bounds, so an invalid index yields an empty variant.
        const ProductListRow *row = rowAt(index.row());
        if (!row)
            return QVariant();
        if (role == Qt::DisplayRole)
            return row->name;
        if (role == CardCodeRole)
            return row->code;
        return QVariant();
    }

    ProductList *products() const { return m_products; }

    // Points into the list's Rows vector, so the pointer is only usable while those rows stay
    // unchanged.
    const ProductListRow *rowAt(int viewRow) const
    {
        if (!m_products || viewRow < 0 || viewRow >= int(m_order.size()))
            return nullptr;
        return &m_products->Rows()[size_t(m_order[size_t(viewRow)])];
    }

    // No bounds check here: the caller must pass a valid view row.
    int listRow(int viewRow) const { return m_order[size_t(viewRow)]; }

    // A linear search that gives -1 for a hidden row or for -1 itself.
    int viewRowOfListRow(int listRow) const
    {
        const auto it = std::find(m_order.begin(), m_order.end(), listRow);
        return it == m_order.end() ? -1 : int(it - m_order.begin());
    }

    // Returns the first card with that code, by linear search.
    int viewRowOfCode(const QString &code) const
    {
        for (int i = 0; i < int(m_order.size()); ++i)
            if (rowAt(i)->code == code)
                return i;
        return -1;
    }

private:
    ProductList *m_products = nullptr;
    std::vector<int> m_order;   // indices into the list's rows
};

// Decoded thumbnails of the cards painted lately, by product code.
class ThumbnailCache {
public:
    // A product without an image gets a null pixmap and the cache is not touched.
    QPixmap get(const ProductList &products, const ProductListRow &row)
    {
        if (!row.hasImage())
            return QPixmap();
        if (const QPixmap *cached = m_cache.object(row.code))
            return *cached;
        // A failed decode gives a null pixmap, which is cached and counted like any other.
        const QPixmap pixmap = QPixmap::fromImage(QImage::fromData(products.SmallImage(row), "JPG"));
        ++m_decoded;
        // QCache takes ownership of the new pixmap, each entry costing 1, so at most 400 stay
        // cached and the least recently used ones are evicted.
        m_cache.insert(row.code, new QPixmap(pixmap));
        return pixmap;
    }
    // Clearing the cache leaves the decode counter as it is.
    void clear() { m_cache.clear(); }
    // Counts decodes, that is cache misses, since construction, as DecodedThumbnailCount reports.
    int decoded() const { return m_decoded; }

private:
    QCache<QString, QPixmap> m_cache{400};
    int m_decoded = 0;
};

const QColor CaptionColor(0x6B, 0x72, 0x80);
const QColor BadgeColor(0x15, 0x65, 0xC0);

// The font, made smaller down to 7 points while text is wider than width: a long
// status, price or code gets a smaller type rather than being cut.
QFont FittedFont(QFont font, const QString &text, int width)
{
    // Shrinks one point at a time and stops at 7 even if the text still does not fit. A font sized
    // in pixels reports pointSize -1 and is left unchanged.
    while (font.pointSize() > 7 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPointSize(font.pointSize() - 1);
    return font;
}

QFont BoldFont(QFont font)
{
    font.setBold(true);
    return font;
}

// How a card shows its code: beside the caption "Код" in bold; a long one takes the
// caption's place too and a smaller type, bold as long as that fits.
struct CodeLayout {
    bool caption = true;
    QRect rect;
    QFont font;
    bool cut = false;   // even so: the hint shows the code whole
};

CodeLayout CodeLayoutOf(const CardParts &parts, const QFont &font, const QString &code)
{
    CodeLayout layout;
    // The code starts after the caption's width plus a 6 px gap.
    layout.rect = parts.code.adjusted(QFontMetrics(font).horizontalAdvance(u"Код"_s) + 6, 0, 0, 0);
    layout.font = BoldFont(font);
    const auto fits = [&](const QFont &f) { return QFontMetrics(f).horizontalAdvance(code) <= layout.rect.width(); };
    // A code that fits in bold beside the caption keeps the caption.
    if (fits(layout.font))
        return layout;
    layout.caption = false;
    layout.rect = parts.code;
    layout.font = FittedFont(layout.font, code, layout.rect.width());
    // Bold is dropped only when the smallest fitted size is still too wide; cut records whether
    // the plain font fails as well.
    if (!fits(layout.font))
        layout.font.setBold(false);
    layout.cut = !fits(layout.font);
    return layout;
}

// a moved the share t of the way towards b.
QColor Mix(const QColor &a, const QColor &b, double t)
{
    // Each channel moves linearly from a to b: t 0 gives a, t 1 gives b; the result is always
    // opaque.
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}
const QColor CardFrameColor(0xC4, 0xCA, 0xD2);

class CardGrid;

class CardDelegate : public QStyledItemDelegate {
public:
    CardDelegate(CardGrid *grid);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // Every card has the same size, as setUniformItemSizes in CardGrid assumes.
        return QSize(CardWidth, CardHeight(option.fontMetrics));
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    void drawButton(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect, const QString &text,
                    bool down) const;
    CardGrid *m_grid;
};

// The list view under the cards: wheel, clicks on the painted buttons, hints and
// the text of an empty list.
class CardGrid : public QListView {
public:
    // ListMode with left-to-right flow and wrapping gives rows of cards that reflow on resize;
    // Static forbids dragging cards, and with wrapping there is no horizontal scrolling.
    explicit CardGrid(TCardView *owner) : QListView(owner), m_owner(owner)
    {
        setObjectName(u"gtvMainImages"_s);
        setViewMode(QListView::ListMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        setUniformItemSizes(true);
        setSpacing(CardSpacing);
        setMovement(QListView::Static);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette pal = palette();
        pal.setColor(QPalette::Base, QColor(0xE8, 0xEB, 0xEF));
        setPalette(pal);
        // The model is a member and outlives the view's use of it; the delegate is parented to the
        // grid, which owns it.
        setModel(&m_model);
        setItemDelegate(new CardDelegate(this));
    }

    CardModel &cardModel() { return m_model; }
    ThumbnailCache &thumbnails() { return m_thumbnails; }
    // The held button is drawn sunken until release.
    bool isDown(int row, CardPart part) const { return m_downRow == row && m_downPart == part; }
    // The pointer points into the hash and lasts only until setPriceChanges replaces it.
    const ProductChange *priceChange(const QString &code) const
    {
        const auto found = m_priceChanges.constFind(code);
        return found == m_priceChanges.cend() ? nullptr : &*found;
    }
    void setPriceChanges(QHash<QString, ProductChange> changes)
    {
        // The repaint shows or removes price arrows at once.
        m_priceChanges = std::move(changes);
        viewport()->update();
    }
    std::optional<Money> basketQuantity(const QString &code) const
    {
        // Without a source no card has a badge.
        return m_basketQuantityOf ? m_basketQuantityOf(code) : std::nullopt;
    }
    void setBasketSource(std::function<std::optional<Money>(const QString &)> quantityOf)
    {
        m_basketQuantityOf = std::move(quantityOf);
        viewport()->update();
    }
    // The basket mark of a card, empty for a product not in the basket.
    QRect badgeRect(const CardParts &parts, const ProductListRow *row) const
    {
        const std::optional<Money> quantity = row ? basketQuantity(row->code) : std::nullopt;
        // Measured with the bold font the delegate paints in, so hit testing matches the drawn
        // badge; the empty rect for a product outside the basket contains no point.
        return quantity ? CardBadgeRect(parts, QFontMetrics(BoldFont(font())), CardBadgeText(*quantity)) : QRect();
    }

    void makeCurrent(const QModelIndex &index)
    {
        // Changing the current index fires currentChanged, which TCardView uses to update the list
        // and announce the code.
        setCurrentIndex(index);
        // Before the grid is shown its size is not final; showEvent scrolls then.
        if (isVisible())
            scrollTo(index);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // A list with no cards shows only the centred placeholder text.
        if (m_model.rowCount() > 0) {
            QListView::paintEvent(event);
            return;
        }
        QPainter painter(viewport());
        painter.setPen(CaptionColor);
        painter.drawText(viewport()->rect(), Qt::AlignCenter, u"<Нет данных для отображения>"_s);
    }

    void showEvent(QShowEvent *event) override
    {
        // The base showEvent runs first, so the viewport has its shown size when scrolling.
        QListView::showEvent(event);
        if (currentIndex().isValid())
            scrollTo(currentIndex());
    }

    // A notch scrolls one row of cards and leaves the current card alone.
    void wheelEvent(QWheelEvent *event) override
    {
        // Deltas below one notch add up. For example, two events of 60 give 120, one notch;
        // integer division truncates toward zero, so -60 stays as rest.
        m_wheelRest += event->angleDelta().y();
        const int notches = m_wheelRest / QWheelEvent::DefaultDeltasPerStep;
        m_wheelRest -= notches * QWheelEvent::DefaultDeltasPerStep;
        QScrollBar *bar = verticalScrollBar();
        // The spacing lies around every card, so rows are two spacings apart.
        bar->setValue(bar->value() - notches * (CardHeight(fontMetrics()) + 2 * spacing()));
        // The base handler is not called, so the wheel never changes the current card.
        event->accept();
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // The base handler runs first, so clicking a card's button also makes that card current.
        QListView::mousePressEvent(event);
        if (event->button() != Qt::LeftButton)
            return;
        QModelIndex index;
        const CardPart part = partAt(event->position().toPoint(), &index);
        // Only the three painted buttons are remembered as held; other parts act as plain clicks
        // on the card.
        if (part == CardPart::PictureButton || part == CardPart::PackButton || part == CardPart::PieceButton) {
            m_downRow = index.row();
            m_downPart = part;
            viewport()->update(visualRect(index));
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QListView::mouseReleaseEvent(event);
        if (m_downPart == CardPart::None)
            return;
        const int row = m_downRow;
        const CardPart down = m_downPart;
        m_downRow = -1;
        m_downPart = CardPart::None;
        // Repaints the card so the button is drawn raised again.
        viewport()->update(visualRect(m_model.index(row)));
        QModelIndex index;
        // Like a push button, a release over another part or another card cancels the click.
        if (partAt(event->position().toPoint(), &index) == down && index.row() == row)
            press(row, down);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        QModelIndex index;
        const CardPart part = partAt(event->position().toPoint(), &index);
        // A double click outside every card, or with another button, does nothing.
        if (!index.isValid() || event->button() != Qt::LeftButton)
            return;
        // A quick second click on a button is one more click on it.
        if (part == CardPart::PictureButton || part == CardPart::PackButton || part == CardPart::PieceButton) {
            // Treats the second click as a new press, and the following release then presses the
            // button again.
            mousePressEvent(event);
            return;
        }
        const ProductListRow *row = m_model.rowAt(index.row());
        // Anywhere else on the card, a double click asks for the same detail view as the picture
        // button.
        emit m_owner->showDetailRequested(row->code, row->name);
    }

    bool viewportEvent(QEvent *event) override
    {
        // Hint events go to showHint, and returning true stops QListView from showing its own
        // tooltip.
        if (event->type() != QEvent::ToolTip)
            return QListView::viewportEvent(event);
        showHint(static_cast<QHelpEvent *>(event));
        return true;
    }

private:
    CardPart partAt(const QPoint &pos, QModelIndex *index) const
    {
        *index = indexAt(pos);
        if (!index->isValid())
            return CardPart::None;
        const CardParts parts = CardPartsIn(visualRect(*index), fontMetrics());
        // The badge rect is computed for this card's row, exactly as painted.
        return CardPartAt(parts, pos, badgeRect(parts, m_model.rowAt(index->row())));
    }

    void press(int viewRow, CardPart part)
    {
        // The row is looked up again because the list may have been reset between press and
        // release; a gone row does nothing.
        const ProductListRow *row = m_model.rowAt(viewRow);
        if (!row)
            return;
        if (part == CardPart::PictureButton)
            emit m_owner->showDetailRequested(row->code, row->name);
        else if (part == CardPart::PackButton)
            emit m_owner->addPackRequested(row->code);
        else if (part == CardPart::PieceButton)
            emit m_owner->addPieceRequested(row->code);
    }

    void showHint(QHelpEvent *event)
    {
        QModelIndex index;
        const CardPart part = partAt(event->pos(), &index);
        const ProductListRow *row = m_model.rowAt(index.row());
        const QRect cell = visualRect(index);
        const CardParts parts = CardPartsIn(cell, fontMetrics());
        // The viewport in global coordinates, which the placement helpers compare hint edges
        // against.
        const QRect grid(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size());
        QStringList lines;
        QPoint pos;
        QRect area;
        switch (part) {
        case CardPart::Picture:
            // An empty description yields no lines, so no hint is shown.
            lines = row ? DescriptionHintLines(m_model.products()->Description(row->code)) : QStringList();
            // The hint is placed beside the card so it does not cover the picture.
            pos = DescriptionHintPos(event->globalPos(), HintSize(lines).width(), cell.width(),
                                     grid.x() + grid.width());
            area = parts.picture;
            break;
        case CardPart::Price:
            // Only a price that changed has a hint.
            if (const ProductChange *change = row ? priceChange(row->code) : nullptr) {
                lines << PriceChangeHint(*change);
                pos = event->globalPos();
                area = parts.price;
            }
            break;
        case CardPart::Code:
            // Uses the layout painting uses, so the hint appears only when the drawn code was cut.
            if (row && CodeLayoutOf(parts, font(), row->code).cut) {
                lines << u"Код: "_s + row->code;
                pos = event->globalPos();
                area = parts.code;
            }
            break;
        case CardPart::Badge:
            if (const std::optional<Money> quantity = row ? basketQuantity(row->code) : std::nullopt) {
                lines << CardBadgeHint(*quantity);
                pos = event->globalPos();
                area = badgeRect(parts, row);
            }
            break;
        case CardPart::PictureButton:
        case CardPart::PackButton:
        case CardPart::PieceButton:
            lines << (part == CardPart::PictureButton ? u"Увеличить изображение"_s
                      : part == CardPart::PackButton  ? u"Добавить в корзину упаковку"_s
                                                      : u"Добавить в корзину 1 шт."_s);
            area = part == CardPart::PictureButton ? parts.pictureButton
                   : part == CardPart::PackButton  ? parts.packButton
                                                   : parts.pieceButton;
            // One row of the card (the button's own height) away, not a whole card.
            pos = ButtonHintPos(event->globalPos(), HintSize(lines).height(), area.height(), grid.y() + grid.height());
            break;
        default:
            break;
        }
        // Nothing to show: any open tip is hidden and the event is left ignored.
        if (lines.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
            return;
        }
        // QToolTip hides the tip when the cursor leaves area, which is in viewport coordinates.
        QToolTip::showText(pos, HintText(lines), viewport(), area);
        // Above a button of the last row the hint would cover the button itself.
        if (part != CardPart::Picture)
            KeepHintOffArea(QRect(viewport()->mapToGlobal(area.topLeft()), area.size()));
    }

    TCardView *m_owner;
    CardModel m_model;
    ThumbnailCache m_thumbnails;
    // Wheel delta left over below one notch, signed.
    int m_wheelRest = 0;
    QHash<QString, ProductChange> m_priceChanges;
    std::function<std::optional<Money>(const QString &)> m_basketQuantityOf;
    // -1 and None mean no button is held.
    int m_downRow = -1;
    CardPart m_downPart = CardPart::None;
};

CardDelegate::CardDelegate(CardGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

void CardDelegate::drawButton(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                              const QString &text, bool down) const
{
    QStyleOptionButton button;
    button.rect = rect;
    button.text = text;
    button.fontMetrics = option.fontMetrics;
    button.palette = option.palette;
    // Always enabled; sunken while held, raised otherwise.
    button.state = QStyle::State_Enabled | (down ? QStyle::State_Sunken : QStyle::State_Raised);
    const QWidget *widget = option.widget;
    (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

void CardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ProductListRow *row = m_grid->cardModel().rowAt(index.row());
    // A row outside the model paints nothing.
    if (!row)
        return;
    const CardParts parts = CardPartsIn(option.rect, option.fontMetrics);
    const QFont font = option.font;
    const int lh = option.fontMetrics.height();
    const QColor text = option.palette.color(QPalette::Text);
    const bool current = option.state & QStyle::State_Selected;
    // Every pen, font and hint change below is undone by the matching restore, so nothing leaks to
    // the next card.
    painter->save();

    // The card: a light framed panel; the current one in the selection colour.
    const QColor highlight = option.palette.color(QPalette::Highlight);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(current ? highlight : CardFrameColor, current ? 2.0 : 1.0));
    painter->setBrush(current ? Mix(highlight, Qt::white, 0.8) : QColor(Qt::white));
    // Inset by 1 so the 2 px frame of the current card stays inside the cell.
    painter->drawRoundedRect(QRectF(parts.frame).adjusted(1, 1, -1, -1), 4, 4);
    // Text and pixmaps are drawn without antialiasing.
    painter->setRenderHint(QPainter::Antialiasing, false);

    // The status line.
    const QColor statusColor = CardStatusColor(row->comment());
    if (statusColor.isValid()) {
        // Bold, shrunk toward 7 points, then elided if still too wide.
        const QFont bold = FittedFont(BoldFont(font), row->comment(), parts.status.width());
        painter->setFont(bold);
        painter->setPen(statusColor);
        painter->drawText(parts.status, Qt::AlignCenter,
                          QFontMetrics(bold).elidedText(row->comment(), Qt::ElideRight, parts.status.width()));
    }

    // The thumbnail, or a word that there is none.
    const QPixmap pixmap = m_grid->cardModel().products() ? m_grid->thumbnails().get(*m_grid->cardModel().products(), *row)
                                                          : QPixmap();
    if (!pixmap.isNull()) {
        QSize size = pixmap.size();
        // Scaled to fit the picture keeping its aspect, which also enlarges a smaller image, then
        // centred.
        size.scale(parts.picture.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(), size);
        target.moveCenter(parts.picture.center());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(target, pixmap);
    } else {
        QFont small(u"Tahoma"_s);
        small.setPointSize(8);
        painter->setFont(small);
        painter->setPen(QColor(0x80, 0x80, 0x80));
        painter->drawText(parts.picture, Qt::AlignCenter, u"НЕТ ФОТО"_s);
    }

    // The quantity in the basket, as a badge over the picture's corner.
    if (const std::optional<Money> quantity = m_grid->basketQuantity(row->code)) {
        // Takes its rect from the grid's badgeRect, which hit testing also uses.
        const QRect badge = m_grid->badgeRect(parts, row);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(BadgeColor);
        // A radius of half the height rounds the ends into a pill.
        painter->drawRoundedRect(QRectF(badge), badge.height() / 2.0, badge.height() / 2.0);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setFont(BoldFont(font));
        painter->setPen(Qt::white);
        painter->drawText(badge, Qt::AlignCenter, CardBadgeText(*quantity));
    }

    // Code and the picture button.
    const CodeLayout code = CodeLayoutOf(parts, font, row->code);
    if (code.caption) {
        painter->setFont(font);
        painter->setPen(CaptionColor);
        painter->drawText(parts.code, Qt::AlignLeft | Qt::AlignVCenter, u"Код"_s);
    }
    painter->setFont(code.font);
    painter->setPen(text);
    // Cut even so, the code's hint shows it whole.
    painter->drawText(code.rect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(code.font).elidedText(row->code, Qt::ElideRight, code.rect.width()));
    painter->setFont(font);
    drawButton(painter, option, parts.pictureButton, QString(), m_grid->isDown(index.row(), CardPart::PictureButton));
    // The button has no text; the magnifier is drawn over it, 1 px lower.
    DrawMagnifier(*painter, parts.pictureButton.adjusted(0, 1, 0, 1), option.palette.color(QPalette::ButtonText));

    // The name, on up to two lines.
    const QStringList nameLines = WrapText(row->name.simplified(), font, parts.name.width(), 2);
    for (int i = 0; i < int(nameLines.size()); ++i)
        painter->drawText(QRect(parts.name.left(), parts.name.top() + i * lh, parts.name.width(), lh),
                          Qt::AlignLeft | Qt::AlignVCenter, nameLines[i]);

    // Pieces in a pack and stock, the price beside them.
    const struct {
        QString caption;
        QString value;
    } counts[] = {{u"Шт в уп"_s, FormatQuantity(PackSize(row->quantityPack))}, {u"На скл."_s, FormatQuantity(row->rest)}};
    for (int i = 0; i < 2; ++i) {
        const QRect line(parts.counts.left(), parts.counts.top() + i * lh, parts.counts.width(), lh);
        painter->setPen(CaptionColor);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, counts[i].caption);
        painter->setPen(text);
        // The caption's width plus 4 px; the value is right-aligned in what remains and elided if
        // longer.
        const int captionEnd = option.fontMetrics.horizontalAdvance(counts[i].caption) + 4;
        painter->drawText(line.adjusted(captionEnd, 0, 0, 0), Qt::AlignRight | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(counts[i].value, Qt::ElideRight, line.width() - captionEnd));
    }
    // The price on a line of its own, the arrow of a changed price just left of it.
    QFont priceFont = BoldFont(font);
    priceFont.setPointSize(10);
    const QString price = FormatGroupedMoney(row->price);
    const ProductChange *change = m_grid->priceChange(row->code);
    // The arrow's side is half a line, at least 6 px.
    const int side = std::max(6, lh / 2);
    const int arrowSpace = change ? side + 4 : 0;
    // The price shrinks to leave room for the arrow when the price changed.
    priceFont = FittedFont(priceFont, price, parts.price.width() - arrowSpace);
    painter->setFont(priceFont);
    painter->drawText(parts.price, Qt::AlignRight | Qt::AlignVCenter, price);
    if (change) {
        // FittedFont may stop at 7 points while the text is still too wide, so the width used is
        // capped at the space the price can occupy.
        const int priceWidth = std::min(QFontMetrics(priceFont).horizontalAdvance(price), parts.price.width() - arrowSpace);
        // Example: price right 150, price width 60, side 8 gives the arrow's left at 150 − 60 − 8
        // − 3 = 79, 3 px left of the price.
        const QRect mark(parts.price.right() - priceWidth - side - 3, parts.price.center().y() - side / 2, side, side);
        DrawPriceArrow(*painter, mark, change->kind == ChangeKind::Dearer);
    }
    painter->setFont(font);

    drawButton(painter, option, parts.packButton, u"Упак."_s, m_grid->isDown(index.row(), CardPart::PackButton));
    drawButton(painter, option, parts.pieceButton, u"Шт."_s, m_grid->isDown(index.row(), CardPart::PieceButton));
    painter->restore();
}

} // namespace

// ---------------------------------------------------------------------------
// TCardView

class TCardView::Private {
public:
    CardGrid *grid = nullptr;
    ProductList *products = nullptr;
    ViewSort sort;
    QString shownCode;   // the code last announced by currentProductChanged

    // Refresh drops thumbnails because images may have changed; a new sort keeps them. The list's
    // current product becomes the current card again, or the first card if it is no longer shown;
    // an empty list gets no current card.
    void reload(bool dropThumbnails)
    {
        if (dropThumbnails)
            grid->thumbnails().clear();
        grid->cardModel().reset(products, sort);
        // The list's current product stays current.
        int viewRow = grid->cardModel().viewRowOfListRow(products ? products->Current() : -1);
        if (viewRow < 0 && grid->cardModel().rowCount() > 0)
            viewRow = 0;
        if (viewRow >= 0)
            grid->makeCurrent(grid->cardModel().index(viewRow));
    }
};

TCardView::TCardView(QWidget *parent) : QWidget(parent), d(new Private)
{
    d->grid = new CardGrid(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->grid);
    // Focus given to the view goes to the grid, so keys move between cards.
    setFocusProxy(d->grid);
    // Writes the new card back as the list's current row and announces its code only when it
    // differs from the last one announced, so a re-sort that keeps the same product emits nothing.
    connect(d->grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &index) {
        if (index.isValid() && d->products)
            d->products->SetCurrent(d->grid->cardModel().listRow(index.row()));
        const QString code = CurrentCode();
        if (code != d->shownCode) {
            d->shownCode = code;
            emit currentProductChanged(code);
        }
    });
}

TCardView::~TCardView()
{
    // d is owned here and created in the constructor.
    delete d;
}

void TCardView::SetProducts(ProductList *products)
{
    // The list is not owned, and it must outlive its use here.
    d->products = products;
    Refresh();
}

void TCardView::Refresh()
{
    // The code is compared again after the reload, so a product change is announced once whether
    // or not the selection model reported it.
    d->reload(true);
    const QString code = CurrentCode();
    if (code != d->shownCode) {
        d->shownCode = code;
        emit currentProductChanged(code);
    }
}

void TCardView::SetPriceChanges(QHash<QString, ProductChange> changes)
{
    d->grid->setPriceChanges(std::move(changes));
}

void TCardView::SetBasketSource(std::function<std::optional<Money>(const QString &code)> quantityOf)
{
    d->grid->setBasketSource(std::move(quantityOf));
}

void TCardView::BasketChanged()
{
    d->grid->viewport()->update();
}

void TCardView::SetSort(ViewSort sort)
{
    d->sort = sort;
    // Only the order changes, so the decoded thumbnails stay cached.
    d->reload(false);
}

ViewSort TCardView::Sort() const
{
    return d->sort;
}

QString TCardView::CurrentCode() const
{
    // With no current index the row is -1, rowAt gives null and the code is empty.
    const ProductListRow *row = d->grid->cardModel().rowAt(d->grid->currentIndex().row());
    return row ? row->code : QString();
}

bool TCardView::SetCurrentCode(const QString &code)
{
    const int viewRow = d->grid->cardModel().viewRowOfCode(code);
    // A code that no visible card has leaves the current card unchanged.
    if (viewRow < 0)
        return false;
    d->grid->makeCurrent(d->grid->cardModel().index(viewRow));
    return true;
}

QListView *TCardView::grid() const
{
    return d->grid;
}

int TCardView::DecodedThumbnailCount() const
{
    return d->grid->thumbnails().decoded();
}
