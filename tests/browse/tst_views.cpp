#include "QtTestMain.h"
#include "TestSupport.h"

#include "browse/CardView.h"
#include "browse/ListView.h"
#include "browse/ProductSelection.h"
#include "core/Money.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/HintWindows.h"

#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <numeric>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A small JPEG of one colour.
QByteArray SolidJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    Bitmap bitmap{width, height, 3, {}};
    for (int i = 0; i < width * height; ++i)
        bitmap.pixels.insert(bitmap.pixels.end(), {r, g, b});
    return EncodeJpeg(bitmap, 90);
}

struct Product {
    const char16_t *code;
    const char16_t *name;
    double price;
    double rest;
    qint16 isOrder;
    qint16 isNew;
    bool picture;
};

// Statuses: P03 "Под заказ", P04 "Временно отсутствует", P05 "Новинка!", the rest none.
// P03 and P05 share a price. "Ёлка" must sort between "Ежевика" and "Жёлудь", "абрикос" first.
const Product Products[] = {
    {u"P01", u"Яблоко", 50, 10, 0, 0, true},       {u"P02", u"абрикос", 120, 5, 0, 0, false},
    {u"P03", u"Банан", 80, 0, 1, 0, true},         {u"P04", u"Вишня", 200, 0, 0, 0, false},
    {u"P05", u"Груша", 80, 3, 0, 1, true},         {u"P06", u"Ёлка", 1500, 2, 0, 0, true},
    {u"P07", u"Ежевика", 1234.5, 4, 0, 0, false},  {u"P08", u"Жёлудь", 5, 100, 0, 0, true},
    {u"P09", u"Земляника", 300, 1, 0, 0, false},   {u"P10", u"Инжир", 310, 1, 0, 0, true},
    {u"P11", u"Киви", 90, 1, 0, 0, false},         {u"P12", u"Лимон", 60, 1, 0, 0, true},
    {u"P13", u"Манго", 250, 1, 0, 0, false},       {u"P14", u"Нектарин", 140, 1, 0, 0, true},
    {u"P15", u"Облепиха", 70, 1, 0, 0, false},     {u"P16", u"Персик", 130, 1, 0, 0, true},
    {u"P17", u"Рябина", 40, 1, 0, 0, false},       {u"P18", u"Слива", 110, 1, 0, 0, true},
    {u"P19", u"Финик", 95, 1, 0, 0, false},        {u"P20", u"Черешня", 330, 1, 0, 0, true},
};

const QStringList NamesAscending = {
    u"абрикос"_s, u"Банан"_s,  u"Вишня"_s,    u"Груша"_s,  u"Ежевика"_s, u"Ёлка"_s,   u"Жёлудь"_s,
    u"Земляника"_s, u"Инжир"_s, u"Киви"_s,    u"Лимон"_s,  u"Манго"_s,   u"Нектарин"_s, u"Облепиха"_s,
    u"Персик"_s,  u"Рябина"_s, u"Слива"_s,    u"Финик"_s,  u"Черешня"_s, u"Яблоко"_s,
};

ProductSearch AllProducts()
{
    return ProductSearch{QString(), {}, AllMakersText, false};
}

QStringList ColumnTexts(const QAbstractItemModel *model, int column)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

int ColumnTitled(const QTableView *table, const QString &title)
{
    for (int c = 0; c < table->model()->columnCount(); ++c)
        if (table->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString() == title)
            return c;
    return -1;
}

int CountPixels(const QImage &image, const QRect &rect, const std::function<bool(QColor)> &match)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (match(image.pixelColor(x, y)))
                ++count;
    return count;
}

bool Near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

// What a double click delivers: a click, the double click, a release.
void DoubleClick(QWidget *widget, const QPoint &pos)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

ProductListRow ListRow(const QString &code, const QString &name, double price)
{
    ProductListRow row;
    row.code = code;
    row.name = name;
    row.price = price;
    return row;
}

// The list view over these rows, every one shown in their order; the rows must outlive it.
void ShowRows(TListView &table, const std::vector<ProductListRow> &rows)
{
    std::vector<int> shown(rows.size());
    std::iota(shown.begin(), shown.end(), 0);
    table.SetProducts([&rows]() -> const std::vector<ProductListRow> & { return rows; }, shown);
}

// The list view over the visible products of the list.
void ShowList(TListView &table, const ProductList &list)
{
    table.SetProducts([&list]() -> const std::vector<ProductListRow> & { return list.Rows(); }, list.Visible());
}

// A basket for the list view: columns by code.
ListBasketSource BasketOf(const QHash<QString, ListBasketColumns> &lines)
{
    return {[&lines](const QString &code) -> std::optional<ListBasketColumns> {
                const auto found = lines.constFind(code);
                return found == lines.cend() ? std::nullopt : std::optional(*found);
            },
            [&lines](const ListBasketSource::Visit &visit) {
                // The lines in the order of their codes, each code's place its line.
                QStringList codes = lines.keys();
                codes.sort();
                for (int i = 0; i < int(codes.size()); ++i)
                    visit(i, codes[i], lines.value(codes[i]));
            }};
}

} // namespace

class TestViews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void statusColours_data();
    void statusColours();
    void hintPlacement();

    void cardPaintsStatusAndPictureOrNoPhoto();
    void emptyListSaysSo();
    void thumbnailsDecodedOnlyForPaintedCards();
    void sortingByNameAndPrice();
    void wheelScrollsOneRowKeepingCurrent();
    void cardButtonsAndDoubleClick();
    void cardHintTexts();
    void cardsMarkThePricesTheLastLoadChanged();
    void cardsBadgeTheProductsInTheBasket();
    void cardsShowALongCodeWhole();
    void filterHidesProductsAtOnce();
    void currentProductFollowsAndIsKept();

    void listFooterCountsAndSums();
    void listDescriptionsAreReadWhenShown();
    void listFooterNeverCutsATotal();
    void listFocusStaysInBasketColumns();
    void listPictureButtonAndDoubleClick();
    void listBasketChangeFollowsInItsRowAndTheSums();
    void longListScrollsToItsEnd();
    void priceOrderIsTheStableSortsOrder();

private:
    std::unique_ptr<ProductList> openList()
    {
        auto list = std::make_unique<ProductList>(*m_dm);
        list->Open(AllProducts());
        return list;
    }

    // A card view of 1000 x 700 over the list, laid out.
    std::unique_ptr<TCardView> showCards(ProductList *list)
    {
        auto view = std::make_unique<TCardView>();
        view->resize(1000, 700);
        view->SetProducts(list);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    QModelIndex cardOf(TCardView &view, const QString &code)
    {
        const QAbstractItemModel *model = view.grid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data(CardCodeRole).toString() == code)
                return model->index(row, 0);
        return QModelIndex();
    }

    CardParts partsOf(TCardView &view, const QModelIndex &index)
    {
        return CardPartsIn(view.grid()->visualRect(index), view.grid()->fontMetrics());
    }

    std::unique_ptr<TestDir> m_dir;
    std::unique_ptr<TDM> m_dm;
};

void TestViews::initTestCase()
{
    m_dir = std::make_unique<TestDir>();
    const QString path = m_dir->file(u"views.fdb"_s);
    CreateCatalogue(path);
    m_dm = std::make_unique<TDM>();
    m_dm->DatabaseName = path;
    m_dm->Connect();
    const QByteArray red = SolidJpeg(40, 30, 255, 0, 0);
    for (const Product &p : Products) {
        ProductRow row;
        row.code = QString::fromUtf16(p.code);
        row.name = QString::fromUtf16(p.name);
        row.price = p.price;
        row.rest = p.rest;
        row.isOrder = p.isOrder;
        row.isNew = p.isNew;
        row.quantityPack = 10;
        row.description = u"Описание "_s + row.name;
        if (p.picture)
            row.smallImage = red;
        m_dm->qryProduct.Insert(row);
    }
    m_dm->CommitWrite();
}

void TestViews::cleanupTestCase()
{
    m_dm->Disconnect();
    m_dm.reset();
}

void TestViews::statusColours_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("on order") << u"Под заказ"_s << QColor(0xA6, 0xCA, 0xF0);
    QTest::newRow("new") << u"Новинка!"_s << QColor(0x00, 0x00, 0xFF);
    QTest::newRow("out of stock") << u"Временно отсутствует"_s << QColor(0xFF, 0x00, 0x00);
    QTest::newRow("any other") << u"Распродажа"_s << QColor(0xFF, 0x00, 0x00);
    QTest::newRow("none") << QString() << QColor();
}

void TestViews::statusColours()
{
    QFETCH(QString, comment);
    QFETCH(QColor, colour);
    QCOMPARE(CardStatusColor(comment), colour);
}

void TestViews::hintPlacement()
{
    // The description hint: to the right by a card width unless it would end past the grid's right edge.
    const struct {
        QPoint usual;
        int width;
        QPoint expected;
    } descriptions[] = {
        {{100, 50}, 200, {260, 50}},
        {{640, 50}, 200, {800, 50}},   // ends exactly at the edge: still right
        {{641, 50}, 200, {481, 50}},
        {{900, 80}, 50, {740, 80}},
    };
    for (const auto &c : descriptions)
        QCOMPARE(DescriptionHintPos(c.usual, c.width, 160, 1000), c.expected);

    // Button hints: a cell height down unless they would end below the grid's bottom edge.
    const struct {
        QPoint usual;
        int height;
        QPoint expected;
    } buttons[] = {
        {{100, 100}, 20, {100, 350}},
        {{100, 430}, 20, {100, 680}},   // ends exactly at the edge: still below
        {{100, 431}, 20, {100, 181}},
    };
    for (const auto &c : buttons)
        QCOMPARE(ButtonHintPos(c.usual, c.height, 250, 700), c.expected);
}

void TestViews::cardPaintsStatusAndPictureOrNoPhoto()
{
    auto list = openList();
    auto view = showCards(list.get());
    const auto isRed = [](QColor c) { return Near(c, QColor(0xFF, 0, 0)); };
    const auto isGreyText = [](QColor c) { return c.red() == c.green() && c.green() == c.blue() && c.red() < 200; };

    const struct {
        const char16_t *code;
        QColor status;      // invalid: no status line
        bool picture;
    } cases[] = {
        {u"P03", QColor(0xA6, 0xCA, 0xF0), true},
        {u"P04", QColor(0xFF, 0x00, 0x00), false},
        {u"P05", QColor(0x00, 0x00, 0xFF), true},
        {u"P02", QColor(), false},
        {u"P06", QColor(), true},
    };
    for (const auto &c : cases) {
        const QString code = QString::fromUtf16(c.code);
        const QModelIndex index = cardOf(*view, code);
        QVERIFY(index.isValid());
        view->grid()->scrollTo(index);
        const QImage image = view->grid()->viewport()->grab().toImage();
        const CardParts parts = partsOf(*view, index);

        // The status in its colour; without one the line is blank card.
        const QColor blank = image.pixelColor(parts.status.topLeft());
        if (c.status.isValid())
            QVERIFY2(CountPixels(image, parts.status, [&](QColor p) { return Near(p, c.status); }) > 10, qPrintable(code));
        else
            QVERIFY2(CountPixels(image, parts.status, [&](QColor p) { return p != blank; }) == 0, qPrintable(code));

        // A 40 x 30 red thumbnail is fitted into the picture box; without one the box holds grey words.
        const int red = CountPixels(image, parts.picture, isRed);
        const int grey = CountPixels(image, parts.picture, isGreyText);
        if (c.picture) {
            QVERIFY2(red > parts.picture.width() * parts.picture.height() / 2, qPrintable(code));
        } else {
            QVERIFY2(red == 0, qPrintable(code));
            QVERIFY2(grey > 20, qPrintable(code));
        }
    }
}

void TestViews::emptyListSaysSo()
{
    ProductList nothing(*m_dm);   // never opened: no rows
    auto view = showCards(&nothing);
    QCOMPARE(view->grid()->model()->rowCount(), 0);
    const QImage image = view->grid()->viewport()->grab().toImage();
    const QColor background = image.pixelColor(5, 5);
    const QRect middle(0, image.height() / 2 - 10, image.width(), 20);
    QVERIFY(CountPixels(image, middle, [&](QColor p) { return p != background; }) > 50);
    QVERIFY(view->CurrentCode().isEmpty());
}

void TestViews::thumbnailsDecodedOnlyForPaintedCards()
{
    TestDir dir;
    const QString path = dir.file(u"big.fdb"_s);
    CreateCatalogue(path);
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    const QByteArray thumbnail = SolidJpeg(30, 20, 0, 128, 0);
    for (int i = 0; i < 2000; ++i) {
        ProductRow row;
        row.code = u"B%1"_s.arg(i, 4, 10, QLatin1Char('0'));
        row.name = u"Товар %1"_s.arg(i);
        row.price = i;
        row.rest = 1;
        row.smallImage = thumbnail;
        dm.qryProduct.Insert(row);
    }
    dm.CommitWrite();
    ProductList list(dm);
    list.Open(AllProducts());
    QCOMPARE(int(list.Visible().size()), 2000);

    TCardView view;
    view.resize(1000, 700);
    view.SetProducts(&list);
    QCOMPARE(view.DecodedThumbnailCount(), 0);   // nothing before painting
    view.show();
    QCoreApplication::processEvents();
    view.grab();
    const int firstScreen = view.DecodedThumbnailCount();
    QVERIFY(firstScreen > 0);
    QVERIFY2(firstScreen <= 20, qPrintable(QString::number(firstScreen)));   // about three rows of five or six

    view.grab();   // the same cards again come from the cache
    QCOMPARE(view.DecodedThumbnailCount(), firstScreen);

    view.grid()->verticalScrollBar()->setValue(view.grid()->verticalScrollBar()->maximum());
    view.grab();
    const int afterScroll = view.DecodedThumbnailCount();
    QVERIFY(afterScroll > firstScreen);
    QVERIFY(afterScroll <= 2 * firstScreen + 10);

    view.Refresh();   // a refresh drops the cache: the cards shown are decoded again
    view.grab();
    QVERIFY(view.DecodedThumbnailCount() > afterScroll);
    dm.Disconnect();
}

void TestViews::sortingByNameAndPrice()
{
    auto list = openList();
    auto view = showCards(list.get());
    const QAbstractItemModel *model = view->grid()->model();

    QStringList listOrder;
    for (int i : list->Visible())
        listOrder << list->Rows()[size_t(i)].name;
    QCOMPARE(ColumnTexts(model, 0), listOrder);

    view->SetSort({ViewSort::Name, false});
    QCOMPARE(ColumnTexts(model, 0), NamesAscending);
    view->SetSort({ViewSort::Name, true});
    QStringList descending = NamesAscending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(ColumnTexts(model, 0), descending);
    QCOMPARE(view->Sort().key, ViewSort::Name);
    QVERIFY(view->Sort().descending);

    // By price; the two products of one price keep the list's order between them.
    const int bananInList = int(listOrder.indexOf(u"Банан"_s));
    const int grushaInList = int(listOrder.indexOf(u"Груша"_s));
    for (bool desc : {false, true}) {
        view->SetSort({ViewSort::Price, desc});
        const QStringList names = ColumnTexts(model, 0);
        std::vector<double> prices;
        for (const QString &name : names)
            for (const Product &p : Products)
                if (QString::fromUtf16(p.name) == name)
                    prices.push_back(p.price);
        QVERIFY(desc ? std::is_sorted(prices.rbegin(), prices.rend()) : std::is_sorted(prices.begin(), prices.end()));
        QCOMPARE(names.indexOf(u"Банан"_s) < names.indexOf(u"Груша"_s), bananInList < grushaInList);
    }

    // The list view sorts the same way.
    TListView table;
    ShowList(table, *list);
    table.SetSort({ViewSort::Name, false});
    QCOMPARE(ColumnTexts(table.grid()->model(), ColumnTitled(table.grid(), u"Наименование"_s)), NamesAscending);
    table.SetSort({ViewSort::None, false});
    QCOMPARE(ColumnTexts(table.grid()->model(), ColumnTitled(table.grid(), u"Наименование"_s)), listOrder);
}

void TestViews::wheelScrollsOneRowKeepingCurrent()
{
    auto list = openList();
    auto view = showCards(list.get());
    QListView *grid = view->grid();
    const QString current = view->CurrentCode();
    QVERIFY(!current.isEmpty());
    QCOMPARE(grid->verticalScrollBar()->value(), 0);

    const int firstTop = grid->visualRect(grid->model()->index(0, 0)).top();
    int secondRow = 1;
    while (grid->visualRect(grid->model()->index(secondRow, 0)).top() == firstTop)
        ++secondRow;

    const auto wheel = [&](int delta) {
        const QPoint pos = grid->viewport()->rect().center();
        QWheelEvent event(pos, grid->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setAccepted(false);
        QCoreApplication::sendEvent(grid->viewport(), &event);
        return event.isAccepted();
    };

    // A notch towards the user: the second row of cards takes the first one's place.
    QVERIFY(wheel(-120));
    QCOMPARE(grid->visualRect(grid->model()->index(secondRow, 0)).top(), firstTop);
    QCOMPARE(view->CurrentCode(), current);

    QVERIFY(wheel(120));
    QCOMPARE(grid->verticalScrollBar()->value(), 0);
    QCOMPARE(view->CurrentCode(), current);
}

void TestViews::cardButtonsAndDoubleClick()
{
    auto list = openList();
    auto view = showCards(list.get());
    QWidget *viewport = view->grid()->viewport();
    QSignalSpy detail(view.get(), &TCardView::showDetailRequested);
    QSignalSpy pack(view.get(), &TCardView::addPackRequested);
    QSignalSpy piece(view.get(), &TCardView::addPieceRequested);
    const QModelIndex index = view->grid()->model()->index(1, 0);
    const QString code = index.data(CardCodeRole).toString();
    const QString name = index.data().toString();
    const CardParts parts = partsOf(*view, index);

    QTest::mouseClick(viewport, Qt::LeftButton, {}, parts.packButton.center());
    QCOMPARE(pack.size(), 1);
    QCOMPARE(pack.at(0).at(0).toString(), code);
    QCOMPARE(view->CurrentCode(), code);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, parts.pieceButton.center());
    QCOMPARE(piece.size(), 1);
    QCOMPARE(piece.at(0).at(0).toString(), code);
    QCOMPARE(detail.size(), 0);

    // A double click on a basket button opens nothing.
    DoubleClick(viewport, parts.packButton.center());
    DoubleClick(viewport, parts.pieceButton.center());
    QCOMPARE(detail.size(), 0);
    QCOMPARE(pack.size(), 3);   // the second click of a double click is a click too
    QCOMPARE(piece.size(), 3);

    // Anywhere else in the card, and the picture button, open the product.
    for (const QPoint &pos : {parts.picture.center(), parts.name.center(), parts.price.center()}) {
        detail.clear();
        DoubleClick(viewport, pos);
        QCOMPARE(detail.size(), 1);
        QCOMPARE(detail.at(0).at(0).toString(), code);
        QCOMPARE(detail.at(0).at(1).toString(), name);
    }
    detail.clear();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, parts.pictureButton.center());
    QCOMPARE(detail.size(), 1);
    QCOMPARE(detail.at(0).at(0).toString(), code);

    // A press on a button released elsewhere is no click.
    pack.clear();
    QTest::mousePress(viewport, Qt::LeftButton, {}, parts.packButton.center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, parts.name.center());
    QCOMPARE(pack.size(), 0);
}

void TestViews::cardHintTexts()
{
    auto list = openList();
    auto view = showCards(list.get());
    QWidget *viewport = view->grid()->viewport();
    const QModelIndex index = view->grid()->model()->index(0, 0);
    const CardParts parts = partsOf(*view, index);
    const struct {
        QPoint pos;
        QString text;
    } cases[] = {
        {parts.picture.center(), u"Описание "_s + index.data().toString()},
        {parts.pictureButton.center(), u"Увеличить изображение"_s},
        {parts.packButton.center(), u"Добавить в корзину упаковку"_s},
        {parts.pieceButton.center(), u"Добавить в корзину 1 шт."_s},
    };
    for (const auto &c : cases) {
        QHelpEvent help(QEvent::ToolTip, c.pos, viewport->mapToGlobal(c.pos));
        QCoreApplication::sendEvent(viewport, &help);
        QCOMPARE(QToolTip::text(), c.text);
    }

    // A button's hint stands one button row below its usual place, not a card away.
    const QPoint at = parts.packButton.center();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &help);
    QWidget *tip = ShownHint();
    QVERIFY(tip);
    const int below = tip->y() - viewport->mapToGlobal(at).y();
    QVERIFY2(below > 0 && below < parts.packButton.height() + 40, qPrintable(QString::number(below)));
}

// A price the last load changed: an arrow beside it (red up, green down) and the old price in its hint.
void TestViews::cardsMarkThePricesTheLastLoadChanged()
{
    auto list = openList();
    auto view = showCards(list.get());
    QHash<QString, ProductChange> changes;
    changes.insert(u"P06"_s, {ChangeKind::Dearer, u"P06"_s, u"Ёлка"_s, 1400, 1500});
    changes.insert(u"P07"_s, {ChangeKind::Cheaper, u"P07"_s, u"Ежевика"_s, 1300, 1234.5});
    view->SetPriceChanges(changes);
    const QColor up(0xC6, 0x28, 0x28), down(0x2E, 0x7D, 0x32);
    const struct {
        const char16_t *code;
        int ups, downs;
        QString hint;
    } cases[] = {
        {u"P06", 1, 0, u"Подорожал при обновлении: было 1 400.00, стало 1 500.00"_s},
        {u"P07", 0, 1, u"Подешевел при обновлении: было 1 300.00, стало 1 234.50"_s},
        {u"P10", 0, 0, QString()},
    };
    QWidget *viewport = view->grid()->viewport();
    for (const auto &c : cases) {
        const QModelIndex index = cardOf(*view, QString::fromUtf16(c.code));
        view->grid()->scrollTo(index);
        const QImage image = viewport->grab().toImage();
        const CardParts parts = partsOf(*view, index);
        const QRect line = parts.counts.united(parts.price);   // the arrow stands just left of the price
        QCOMPARE(CountPixels(image, line, [&](QColor p) { return Near(p, up); }) > 5, c.ups > 0);
        QCOMPARE(CountPixels(image, line, [&](QColor p) { return Near(p, down); }) > 5, c.downs > 0);
        // The arrow keeps to the price's own line: the stock beside it stays readable.
        QCOMPARE(CountPixels(image, parts.counts, [&](QColor p) { return Near(p, up) || Near(p, down); }), 0);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QPoint at = parts.price.center();
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &help);
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), c.hint);
    }
}

// A product in the basket carries a badge with its pieces over the picture, and says so in its hint.
void TestViews::cardsBadgeTheProductsInTheBasket()
{
    auto list = openList();
    auto view = showCards(list.get());
    QHash<QString, Money> basket;
    basket.insert(u"P06"_s, Money::fromDouble(12.5));
    view->SetBasketSource([&basket](const QString &code) -> std::optional<Money> {
        return basket.contains(code) ? std::optional(basket.value(code)) : std::nullopt;
    });
    const QColor badge(0x15, 0x65, 0xC0);
    QFont bold = view->grid()->font();
    bold.setBold(true);
    QWidget *viewport = view->grid()->viewport();
    for (const QString &code : {u"P06"_s, u"P07"_s}) {
        const QModelIndex index = cardOf(*view, code);
        view->grid()->scrollTo(index);
        const CardParts parts = partsOf(*view, index);
        const QRect mark = CardBadgeRect(parts, QFontMetrics(bold), u"12.5 шт."_s);
        const bool inBasket = code == u"P06"_s;
        QCOMPARE(CountPixels(viewport->grab().toImage(), mark, [&](QColor p) { return Near(p, badge); }) > 20, inBasket);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        QHelpEvent help(QEvent::ToolTip, mark.center(), viewport->mapToGlobal(mark.center()));
        QCoreApplication::sendEvent(viewport, &help);
        const QString hint = QToolTip::isVisible() ? QToolTip::text() : QString();
        QCOMPARE(hint == u"В корзине: 12.5 шт."_s, inBasket);
    }
    basket.clear();
    view->BasketChanged();
    const QModelIndex index = cardOf(*view, u"P06"_s);
    const QRect mark = CardBadgeRect(partsOf(*view, index), QFontMetrics(bold), u"12.5 шт."_s);
    QCOMPARE(CountPixels(viewport->grab().toImage(), mark, [&](QColor p) { return Near(p, badge); }), 0);
}

// A code of twenty characters shows whole on its card; one too wide even so shows whole in the hint.
void TestViews::cardsShowALongCodeWhole()
{
    const QStringList codes{u"KRAFTWERK-12345-XL-A"_s, u"WWWWWWWWWWWWWWWWWWWW"_s};
    for (const QString &code : codes) {
        ProductRow row;
        row.code = code;
        row.name = u"Длинный код"_s;
        row.price = 1;
        m_dm->qryProduct.Insert(row);
    }
    m_dm->CommitWrite();
    auto list = openList();
    auto view = showCards(list.get());
    QWidget *viewport = view->grid()->viewport();
    QStringList hints;
    for (const QString &code : codes) {
        const QModelIndex index = cardOf(*view, code);
        view->grid()->scrollTo(index);
        const QPoint at = partsOf(*view, index).code.center();
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &help);
        hints << (QToolTip::isVisible() ? QToolTip::text() : QString());
    }
    for (const QString &code : codes)
        m_dm->qryProduct.Delete(code);
    m_dm->CommitWrite();
    QCOMPARE(hints, (QStringList{QString(), u"Код: WWWWWWWWWWWWWWWWWWWW"_s}));
}

void TestViews::filterHidesProductsAtOnce()
{
    auto list = openList();
    auto view = showCards(list.get());
    QCOMPARE(view->grid()->model()->rowCount(), 20);
    QVERIFY(cardOf(*view, u"P04"_s).isValid());

    list->SetFilter(true, false);   // stock only: "Вишня" has none and is not on order
    view->Refresh();
    QCOMPARE(view->grid()->model()->rowCount(), 19);
    QVERIFY(!cardOf(*view, u"P04"_s).isValid());
    QVERIFY(cardOf(*view, u"P03"_s).isValid());   // on order counts as in stock

    list->SetFilter(false, true);   // pictures only
    view->Refresh();
    QCOMPARE(view->grid()->model()->rowCount(), 11);
    QVERIFY(!cardOf(*view, u"P02"_s).isValid());
    QVERIFY(!view->SetCurrentCode(u"P02"_s));
}

void TestViews::currentProductFollowsAndIsKept()
{
    auto list = openList();
    list->Locate(u"P09"_s);
    auto view = showCards(list.get());
    QCOMPARE(view->CurrentCode(), u"P09"_s);   // the list's current product stays current

    QSignalSpy changed(view.get(), &TCardView::currentProductChanged);
    QVERIFY(view->SetCurrentCode(u"P07"_s));
    QCOMPARE(view->CurrentCode(), u"P07"_s);
    QCOMPARE(list->CurrentRow()->code, u"P07"_s);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), u"P07"_s);
    QVERIFY(view->grid()->viewport()->rect().intersects(view->grid()->visualRect(cardOf(*view, u"P07"_s))));
    QVERIFY(!view->SetCurrentCode(u"NONE"_s));
    QCOMPARE(view->CurrentCode(), u"P07"_s);

    // Sorting and refreshing keep it.
    view->SetSort({ViewSort::Name, false});
    QCOMPARE(view->CurrentCode(), u"P07"_s);
    view->Refresh();
    QCOMPARE(view->CurrentCode(), u"P07"_s);

    // A click makes a card current in the list as well.
    const QModelIndex other = cardOf(*view, u"P12"_s);
    view->grid()->scrollTo(other);
    QTest::mouseClick(view->grid()->viewport(), Qt::LeftButton, {}, partsOf(*view, other).name.center());
    QCOMPARE(list->CurrentRow()->code, u"P12"_s);
    QCOMPARE(changed.last().at(0).toString(), u"P12"_s);

    // The list view follows codes too.
    TListView table;
    ShowList(table, *list);
    QSignalSpy listChanged(&table, &TListView::currentProductChanged);
    QVERIFY(table.SetCurrentCode(u"P07"_s));
    QCOMPARE(table.CurrentCode(), u"P07"_s);
    QCOMPARE(listChanged.last().at(0).toString(), u"P07"_s);
    QVERIFY(!table.SetCurrentCode(u"NONE"_s));
    ShowList(table, *list);   // still there: stays current
    QCOMPARE(table.CurrentCode(), u"P07"_s);
}

void TestViews::listFooterCountsAndSums()
{
    TListView table;
    QCOMPARE(table.FooterText(u"Count"_s), u"0"_s);
    QCOMPARE(table.FooterText(u"PriceAllBasket"_s), u"0.00"_s);

    std::vector<ProductListRow> rows = {ListRow(u"A"_s, u"Первый"_s, 10), ListRow(u"B"_s, u"Второй"_s, 1234.5),
                                        ListRow(u"C"_s, u"Третий"_s, 3)};
    rows[0].rest = 10;
    rows[1].rest = 2.5;
    rows[2].rest = 1000;
    rows[0].quantityPack = 6;
    // The basket counts A and B; its packs are the basket's own figures, summed as they are.
    QHash<QString, ListBasketColumns> lines;
    lines.insert(u"A"_s, {Money::fromInt(2), Money::fromInt(1), Money::fromDouble(1000.5)});
    lines.insert(u"B"_s, {Money::fromInt(3), Money::fromInt(-2), Money::fromInt(234)});
    table.SetBasketSource(BasketOf(lines));
    ShowRows(table, rows);

    // Quantities as the rows show them, grouped: 1 012.5 in stock, not 1013.
    const struct {
        const char16_t *column;
        const char16_t *text;
    } expected[] = {
        {u"Count", u"3"}, {u"QuantityBasket", u"5"}, {u"Pack", u"-1"}, {u"PriceAllBasket", u"1 234.50"}, {u"Rest", u"1 012.5"},
    };
    for (const auto &c : expected)
        QCOMPARE(table.FooterText(QString::fromUtf16(c.column)), QString::fromUtf16(c.text));

    // Cells: a product not in the basket shows empty basket columns; money grouped.
    QTableView *grid = table.grid();
    const int basket = ColumnTitled(grid, u"В корзине шт"_s);
    const int price = ColumnTitled(grid, u"Цена"_s);
    QCOMPARE(grid->model()->index(2, basket).data().toString(), QString());
    QCOMPARE(grid->model()->index(1, price).data().toString(), u"1 234.50"_s);
    // A pack size of 0 is one piece, as the basket counts it.
    const int pack = ColumnTitled(grid, u"Шт в уп"_s);
    QCOMPARE(grid->model()->index(0, pack).data().toString(), u"6"_s);
    QCOMPARE(grid->model()->index(1, pack).data().toString(), u"1"_s);

    // Each footer label lies under its column.
    table.resize(1000, 400);
    table.show();
    QCoreApplication::processEvents();
    const QLabel *sum = table.findChild<QLabel *>(u"footerPriceAllBasket"_s);
    QVERIFY(sum);
    const int column = ColumnTitled(grid, u"В корзине на сумму"_s);
    const int left = grid->mapTo(&table, QPoint(grid->frameWidth() + grid->columnViewportPosition(column), 0)).x();
    QCOMPARE(sum->mapTo(&table, QPoint(0, 0)).x(), left);
    QCOMPARE(sum->width(), grid->columnWidth(column));
}

// Descriptions stay in the database until a cell or a hint shows them.
void TestViews::listDescriptionsAreReadWhenShown()
{
    auto list = openList();
    list->Open(ProductSearch{u"вишня"_s, {}, AllMakersText, false});
    TListView table;
    table.SetDescriptionSource([&](const QString &code) { return list->Description(code); });
    ShowList(table, *list);
    const int column = ColumnTitled(table.grid(), u"Описание"_s);
    QVERIFY(column >= 0);
    const QModelIndex cell = table.grid()->model()->index(0, column);
    QCOMPARE(cell.data().toString(), u"Описание Вишня"_s);
    QCOMPARE(cell.data(Qt::ToolTipRole).toString(), u"Описание Вишня"_s);
    QCOMPARE(list->Description(u"нет такого"_s), QString());
}

// A total wider than its column used to lose its leading digits ("56 088.20" for
// 256 088.20): it must show whole, or visibly shortened with the whole text as its hint.
void TestViews::listFooterNeverCutsATotal()
{
    const std::vector<ProductListRow> rows = {ListRow(u"A"_s, u"Первый"_s, 256088.2)};
    QHash<QString, ListBasketColumns> basket;
    basket.insert(u"A"_s, {Money::fromInt(1), Money::fromInt(1), Money::fromDouble(256088.2)});
    const QString total = u"256 088.20"_s;
    for (const int width : {1000, 700, 400, 120}) {
        TListView table;
        table.SetBasketSource(BasketOf(basket));
        ShowRows(table, rows);
        table.resize(width, 300);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        const auto *sum = table.findChild<QLabel *>(u"footerPriceAllBasket"_s);
        QVERIFY(sum);
        QCOMPARE(table.FooterText(u"PriceAllBasket"_s), total);
        const QString shown = sum->text();
        if (sum->isVisible()) {
            QVERIFY2(sum->fontMetrics().horizontalAdvance(shown) <= sum->contentsRect().width(), qPrintable(shown));
            if (shown != total) {
                QVERIFY2(shown.endsWith(u'…'), qPrintable(shown));
                QCOMPARE(sum->toolTip(), total);
            }
        }
        if (width >= 700)
            QCOMPARE(shown, total);   // at a usual width the whole sum fits
    }
}

void TestViews::listFocusStaysInBasketColumns()
{
    const std::vector<ProductListRow> rows = {ListRow(u"A"_s, u"Первый"_s, 10), ListRow(u"B"_s, u"Второй"_s, 20),
                                              ListRow(u"C"_s, u"Третий"_s, 30)};
    TListView table;
    ShowRows(table, rows);
    table.resize(1000, 400);
    table.show();
    QCoreApplication::processEvents();
    QTableView *grid = table.grid();
    const int pieces = ColumnTitled(grid, u"В корзине шт"_s);
    const int packs = ColumnTitled(grid, u"В корзине уп"_s);
    const int name = ColumnTitled(grid, u"Наименование"_s);
    QVERIFY(grid->model()->index(0, name).data(Qt::BackgroundRole).isValid());     // display only: grey
    QVERIFY(!grid->model()->index(0, pieces).data(Qt::BackgroundRole).isValid());  // basket: plain

    table.FocusBasketColumn(true);
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, packs));
    table.FocusBasketColumn(false);
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, pieces));

    // Enter: the next basket cell, then the next row.
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, packs));
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(grid->currentIndex(), grid->model()->index(1, pieces));
    QCOMPARE(table.CurrentCode(), u"B"_s);

    // A click on a display-only cell makes its row current but not that cell.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(2, name)).center());
    QCOMPARE(grid->currentIndex().row(), 2);
    QVERIFY(grid->currentIndex().column() == pieces || grid->currentIndex().column() == packs);
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(grid->currentIndex(), grid->model()->index(2, packs));
}

void TestViews::listPictureButtonAndDoubleClick()
{
    const std::vector<ProductListRow> rows = {ListRow(u"A"_s, u"Первый"_s, 10), ListRow(u"B"_s, u"Второй"_s, 20)};
    TListView table;
    ShowRows(table, rows);
    table.resize(1000, 400);
    table.show();
    QCoreApplication::processEvents();
    QTableView *grid = table.grid();
    QSignalSpy detail(&table, &TListView::showDetailRequested);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 0)).center());
    QCOMPARE(detail.size(), 1);
    QCOMPARE(detail.at(0).at(0).toString(), u"B"_s);
    QCOMPARE(detail.at(0).at(1).toString(), u"Второй"_s);

    const int name = ColumnTitled(grid, u"Наименование"_s);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, name)).center());
    QCOMPARE(detail.size(), 1);   // a plain click on a row opens nothing
    DoubleClick(grid->viewport(), grid->visualRect(grid->model()->index(0, name)).center());
    QCOMPARE(detail.size(), 2);
    QCOMPARE(detail.at(1).at(0).toString(), u"A"_s);

    table.Clear();
    DoubleClick(grid->viewport(), QPoint(50, 10));
    QCOMPARE(detail.size(), 2);
}

// A basket change costs one product: its row shows the new columns and the sums
// follow, counting only products the list shows.
void TestViews::listBasketChangeFollowsInItsRowAndTheSums()
{
    const std::vector<ProductListRow> rows = {ListRow(u"A"_s, u"Первый"_s, 10), ListRow(u"B"_s, u"Второй"_s, 20),
                                              ListRow(u"C"_s, u"Третий"_s, 30), ListRow(u"D"_s, u"Четвёртый"_s, 40)};
    QHash<QString, ListBasketColumns> basket;
    basket.insert(u"A"_s, {Money::fromInt(2), Money::fromInt(0), Money::fromInt(20)});
    basket.insert(u"D"_s, {Money::fromInt(7), Money::fromInt(0), Money::fromInt(280)});   // not shown
    TListView table;
    table.SetBasketSource(BasketOf(basket));
    table.SetProducts([&rows]() -> const std::vector<ProductListRow> & { return rows; }, {2, 1, 0});   // C, B, A
    QTableView *grid = table.grid();
    const int pieces = ColumnTitled(grid, u"В корзине шт"_s);
    const int sum = ColumnTitled(grid, u"В корзине на сумму"_s);
    QCOMPARE(table.FooterText(u"Count"_s), u"3"_s);
    QCOMPARE(table.FooterText(u"QuantityBasket"_s), u"2"_s);
    QCOMPARE(table.ProductRowAt(0), 2);

    const struct {
        const char16_t *code;
        int pieces;   // 0: out of the basket
        int productRow;   // as the caller knows it; -1: the list finds it
        const char16_t *quantitySum;
        const char16_t *moneySum;
    } steps[] = {
        {u"B", 3, -1, u"5", u"50.00"},   // a new line, found by the list
        {u"C", 1, 2, u"6", u"60.00"},    // a new line, its row given
        {u"A", 5, 0, u"9", u"90.00"},    // a changed line
        {u"D", 9, 3, u"9", u"90.00"},    // a product the list does not show
        {u"B", 0, 1, u"6", u"60.00"},    // out of the basket
        {u"Z", 4, -1, u"6", u"60.00"},   // no such product
    };
    for (const auto &step : steps) {
        const QString code = QString::fromUtf16(step.code);
        if (step.pieces == 0)
            basket.remove(code);
        else
            basket.insert(code, {Money::fromInt(step.pieces), Money::fromInt(0), Money::fromInt(step.pieces * 10)});
        table.BasketChanged(code, step.productRow);
        QCOMPARE(table.FooterText(u"QuantityBasket"_s), QString::fromUtf16(step.quantitySum));
        QCOMPARE(table.FooterText(u"PriceAllBasket"_s), QString::fromUtf16(step.moneySum));
    }
    // The rows show the basket as it is now: C 1, B none, A 5.
    QCOMPARE(ColumnTexts(grid->model(), pieces), (QStringList{u"1"_s, QString(), u"5"_s}));
    QCOMPARE(grid->model()->index(2, sum).data().toString(), u"50.00"_s);
    QVERIFY(grid->model()->index(2, sum).data(Qt::BackgroundRole).isValid());

    // The whole basket anew: the sums are counted again.
    basket.clear();
    table.BasketReset();
    QCOMPARE(table.FooterText(u"QuantityBasket"_s), u"0"_s);
    QCOMPARE(ColumnTexts(grid->model(), pieces), (QStringList{QString(), QString(), QString()}));
}

// A list of a quarter of a million products is filled and scrolled to its last row,
// whose cells show that product.
void TestViews::longListScrollsToItsEnd()
{
    constexpr int Count = 250000;
    std::vector<ProductListRow> rows;
    rows.reserve(Count);
    for (int i = 0; i < Count; ++i) {
        rows.push_back(ListRow(u"L-%1"_s.arg(i, 6, 10, QChar(u'0')), u"Товар %1"_s.arg(i), double(Count - i)));
        rows.back().rest = 1;
    }
    // A code wider than any other far down the list: the column grows when it comes on screen.
    rows[Count - 2].code = u"ОЧЕНЬ-ДЛИННЫЙ-КОД-1"_s;
    TListView table;
    table.resize(1000, 500);
    ShowRows(table, rows);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTableView *grid = table.grid();
    QCOMPARE(table.RowCount(), Count);
    QCOMPARE(table.FooterText(u"Count"_s), u"250 000"_s);
    QCOMPARE(table.FooterText(u"Rest"_s), u"250 000"_s);
    const int codeColumn = ColumnTitled(grid, u"Код"_s);
    const int widthBefore = grid->columnWidth(codeColumn);

    grid->scrollToBottom();
    QCoreApplication::processEvents();
    const QModelIndex last = grid->model()->index(Count - 1, codeColumn);
    QVERIFY(grid->viewport()->rect().contains(grid->visualRect(last)));
    QCOMPARE(grid->indexAt(grid->visualRect(last).center()), last);
    QCOMPARE(last.data().toString(), u"L-249999"_s);
    QVERIFY(grid->columnWidth(codeColumn) > widthBefore);

    // Sorted by price ascending the last product comes first and stays current.
    QVERIFY(table.SetCurrentCode(u"L-249999"_s));
    table.SetSort({ViewSort::Price, false});
    QCOMPARE(grid->model()->index(0, codeColumn).data().toString(), u"L-249999"_s);
    QCOMPARE(table.CurrentCode(), u"L-249999"_s);
    QCOMPARE(grid->currentIndex().row(), 0);
}

// The price order, taken in one pass where the products come by price already, is
// the order a stable sort gives: equal prices keep their order either way.
void TestViews::priceOrderIsTheStableSortsOrder()
{
    const std::vector<std::vector<double>> cases = {
        {},
        {5},
        {9, 7, 7, 7, 3, 0, 0},    // descending with runs of equal prices
        {0, 0, 3, 7, 7, 7, 9},    // ascending with runs
        {4, 4, 4},                // one price
        {3, 9, 0, 7, 3, 7, 0},    // no order
        {9, 7, 8, 3},             // nearly descending
    };
    for (const std::vector<double> &prices : cases) {
        for (const bool descending : {false, true}) {
            std::vector<int> expected(prices.size());
            std::iota(expected.begin(), expected.end(), 0);
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                return descending ? prices[size_t(a)] > prices[size_t(b)] : prices[size_t(a)] < prices[size_t(b)];
            });
            const std::vector<int> order = ViewSortOrder(
                int(prices.size()), {ViewSort::Price, descending}, [](int) { return QString(); },
                [&](int i) { return prices[size_t(i)]; });
            QCOMPARE(order, expected);
        }
    }
}

VITRELLA_QTEST_MAIN(TestViews)
#include "tst_views.moc"
