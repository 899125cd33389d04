/*
 * Qt Test cases for the basket grid view and the quantity panel. Most tests build a Fixture: a
 * Basket saved to its own file in a temporary directory and shown by a TBasketView. They drive the
 * grid through model setData calls, keys and mouse clicks. They then check the basket's lines, the
 * file's bytes, the footer labels and the signals caught by QSignalSpy. Cells are looked up by
 * product code and column title rather than by position, because the grid orders rows by name
 * while the basket keeps insertion order. The last tests drive TQuantityPanel on its own.
 */
#include "QtTestMain.h"
#include "TestSupport.h"

#include "basket/Basket.h"
#include "basket/BasketView.h"
#include "basket/QuantityPanel.h"
#include "core/AppError.h"
#include "core/Money.h"
#include "core/Picture.h"
#include "widgets/BalloonHint.h"
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Builds a width by height picture of one colour and encodes it as JPEG at quality 90. Each step
// of the loop appends one pixel's three channel values, so 150 x 100 gives 45 000 bytes before
// encoding.
QByteArray SolidJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    Bitmap bitmap{width, height, 3, {}};
    for (int i = 0; i < width * height; ++i)
        bitmap.pixels.insert(bitmap.pixels.end(), {r, g, b});
    return EncodeJpeg(bitmap, 90);
}

// Shorthand for a catalogue product. The defaults give price 10, no pack size (0), 100 in stock
// and no picture, in BasketProduct's field order.
BasketProduct Product(const QString &code, const QString &name, double price = 10, double quantityPack = 0,
                      double rest = 100, const QByteArray &picture = {})
{
    return BasketProduct{code, name, price, quantityPack, rest, picture};
}

// Returns the first model column whose horizontal display header equals the title, or -1 when none
// does. Passing that -1 on to index() yields an invalid index, so a wrong title makes later
// comparisons fail rather than crash.
int ColumnTitled(const QTableView *grid, const QString &title)
{
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title)
            return c;
    return -1;
}

// Titles and refusal messages the tests compare against. They must match the view's own texts
// exactly, since ColumnTitled compares whole strings.
const QString Code = u"Код"_s;
const QString Name = u"Наименование"_s;
const QString Quantity = u"Кол-во"_s;
const QString Packs = u"Кол-во упаковок"_s;
const QString Marked = u"Удалить"_s;
const QString Negative = u"Количество не может быть отрицательным"_s;
const QString NotWhole = u"Количество должно быть целым числом"_s;

// A basket on a file of its own, shown by a basket view.
struct Fixture {
    // Members are initialised in declaration order: path needs dir, and basket needs path. They
    // are destroyed in reverse, so the view goes before the basket it points at, and the directory
    // goes last.
    TestDir dir;
    QString path = dir.file(u"VitrellaOrder.txt"_s);
    Basket basket{path};
    TBasketView view;

    // Adds through the basket itself, not the view, and fails the test with the refusal text if
    // AddToBasket returns one. The view is not refreshed here; tests call show() or view.Refresh()
    // afterwards.
    void add(const BasketProduct &product, qint64 pieces)
    {
        if (auto refused = basket.AddToBasket(product, Money::fromInt(pieces)))
            QFAIL(qPrintable(*refused));
    }
    void show()
    {
        // Hands the view a pointer to the member basket, which outlives the view because of the
        // member order above.
        view.SetBasket(&basket);
    }
    QTableView *grid() const { return view.grid(); }
    QAbstractItemModel *model() const { return view.grid()->model(); }

    // Scans the rows for an exact match in the code column, then returns that row's cell in the
    // titled column. An unknown code gives an invalid index, whose data() converts to an empty
    // string in text().
    QModelIndex cell(const QString &code, const QString &title) const
    {
        const int codeColumn = ColumnTitled(grid(), Code);
        for (int row = 0; row < model()->rowCount(); ++row)
            if (model()->index(row, codeColumn).data().toString() == code)
                return model()->index(row, ColumnTitled(grid(), title));
        return QModelIndex();
    }
    QString text(const QString &code, const QString &title) const { return cell(code, title).data().toString(); }
    // Indexes the basket's lines by Find's result, so it is only meant for codes known to be in
    // the basket.
    const BasketLine &line(const QString &code) const { return basket.Lines()[size_t(basket.Find(code))]; }
    // The basket file holds ASCII entries such as "P1=12\r\n", so reading it as Latin-1 is enough
    // for comparisons.
    QString file() const { return QString::fromLatin1(ReadBytes(path)); }

    // The basket rebuilt from its file over these products, as after an update load.
    void reloadFrom(const std::vector<BasketProduct> &catalogue)
    {
        // Reload asks the lambda for each code in the basket. A code missing from the catalogue
        // gets nullopt, which is how the tests make a supplier withdraw a product. The view is
        // refreshed afterwards so the grid shows the rebuilt basket.
        const auto refused = basket.Reload([&catalogue](const QString &code) -> std::optional<BasketProduct> {
            for (const BasketProduct &product : catalogue)
                if (product.code == code)
                    return product;
            return std::nullopt;
        });
        if (refused)
            QFAIL(qPrintable(*refused));
        view.Refresh();
    }
};

// The grid's open editor of that name (closed ones may wait for deletion).
QLineEdit *OpenEditor(const QTableView *grid, const QString &name)
{
    // findChildren can still return editors that were closed but not yet deleted, so only a
    // visible one counts. Returns nullptr when no editor of that name is open.
    for (QLineEdit *editor : grid->findChildren<QLineEdit *>(name))
        if (editor->isVisible())
            return editor;
    return nullptr;
}

// Collects the display texts of one column from top to bottom, in the grid's order rather than the
// basket's.
QStringList ColumnTexts(const QAbstractItemModel *model, int column)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

} // namespace

// Each slot whose name ends in _data feeds rows to the slot of the same name without the suffix,
// and QTest runs that slot once per row.
class TestBasketView : public QObject {
    Q_OBJECT

private slots:
    void columnsInOrder();
    void gridSortedByNameBasketKeepsInsertionOrder();
    void editingPiecesWritesBasketAndFile_data();
    void editingPiecesWritesBasketAndFile();
    void editingPacksMakesPieces();
    void refusedValueChangesNothing_data();
    void refusedValueChangesNothing();
    void typedNegativeReachesTheRuleAndEnterMovesOn();
    void markExcludesLineFromFooterTotals();
    void clickOnCheckBoxMarks();
    void lineColours_data();
    void lineColours();
    void partialPackIsBold_data();
    void partialPackIsBold();
    void footerShowsBasketTotals();
    void thousandsAreGroupedOnScreenAndEditedPlain();
    void emptyBasketSaysSo();
    void doubleClickAsksForDetail();
    void picturesFillTheirCells();
    void currentLineFollowsCodes();
    void failedWriteIsReportedAndKept();
    void withdrawnLinesAreGreyBelowAndOutsideTheSums();
    void aChangedPackSizeIsMarkedUntilSeenTo();

    void panelShowEmitsNothing_data();
    void panelShowEmitsNothing();
    void panelTypedPiecesDerivePacks_data();
    void panelTypedPiecesDerivePacks();
    void panelTypedPacksMakePieces_data();
    void panelTypedPacksMakePieces();
    void panelRefusesMinus();
};

// Checks the fixed titles and their order, the 50 pixel row height and that header sorting is off.
// The ordering by name tested next comes from the view itself, not from header clicks.
void TestBasketView::columnsInOrder()
{
    TBasketView view;
    const QStringList expected = {u"Изображение"_s, Code,         Name,        Quantity,  u"Шт в уп"_s,
                                  Packs,            u"На складе"_s, u"Цена"_s, u"Всего"_s, Marked};
    QStringList titles;
    for (int c = 0; c < view.grid()->model()->columnCount(); ++c)
        titles << view.grid()->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(titles, expected);
    QCOMPARE(view.grid()->verticalHeader()->defaultSectionSize(), 50);
    QVERIFY(!view.grid()->isSortingEnabled());
}

// The expected order ignores case and places the title-case Ё directly after Е. Plain code-point
// order would not give this: Ё (U+0401) would come before every other letter, and the lower-case
// "абрикос" would come after "Яблоко". The basket still lists codes P1 to P5 as added.
void TestBasketView::gridSortedByNameBasketKeepsInsertionOrder()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Яблоко"_s), 1);
    f.add(Product(u"P2"_s, u"абрикос"_s), 1);
    f.add(Product(u"P3"_s, u"Ёлка"_s), 1);
    f.add(Product(u"P4"_s, u"Банан"_s), 1);
    f.add(Product(u"P5"_s, u"Ежевика"_s), 1);
    f.show();

    QCOMPARE(ColumnTexts(f.model(), ColumnTitled(f.grid(), Name)),
             QStringList({u"абрикос"_s, u"Банан"_s, u"Ежевика"_s, u"Ёлка"_s, u"Яблоко"_s}));
    QStringList codes;
    for (const BasketLine &line : f.basket.Lines())
        codes << line.code;
    QCOMPARE(codes, QStringList({u"P1"_s, u"P2"_s, u"P3"_s, u"P4"_s, u"P5"_s}));

    // A line made elsewhere takes its place by name after Refresh.
    f.add(Product(u"P6"_s, u"Вишня"_s), 1);
    // P6 goes in through the basket, so only Refresh shows it. It lands at row 2, between Банан
    // and Ежевика, while in the basket it is the last line.
    f.view.Refresh();
    QCOMPARE(f.model()->index(2, ColumnTitled(f.grid(), Name)).data().toString(), u"Вишня"_s);
    QCOMPARE(f.basket.Lines().back().code, u"P6"_s);
}

// Packs shown are pieces divided by the pack size, rounded down: 13 / 6 = 2, 12 / 4 = 3 and 18 / 6
// = 3. With pack size 0 the pack count equals the pieces (7). An empty text counts as 0, and
// blanks around the number are ignored. The entry column is the expected line of P1 in the file.
void TestBasketView::editingPiecesWritesBasketAndFile_data()
{
    QTest::addColumn<double>("quantityPack");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<QString>("packs");
    QTest::addColumn<QString>("entry");

    QTest::newRow("pack of 6") << 6.0 << u"13"_s << u"13"_s << u"2"_s << u"P1=13"_s;
    QTest::newRow("no packs") << 0.0 << u"7"_s << u"7"_s << u"7"_s << u"P1=7"_s;
    QTest::newRow("whole packs") << 4.0 << u"12"_s << u"12"_s << u"3"_s << u"P1=12"_s;
    QTest::newRow("emptied is 0") << 6.0 << QString() << u"0"_s << u"0"_s << u"P1=0"_s;
    QTest::newRow("blanks around") << 6.0 << u" 18 "_s << u"18"_s << u"3"_s << u"P1=18"_s;
}

// Writes pieces through the model's EditRole. It then checks the basket line, both grid cells and
// the file, one basketChanged carrying the code, no refusal, and that the entry counts as made in
// pieces.
void TestBasketView::editingPiecesWritesBasketAndFile()
{
    QFETCH(double, quantityPack);
    QFETCH(QString, typed);
    QFETCH(QString, pieces);
    QFETCH(QString, packs);
    QFETCH(QString, entry);

    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 10, quantityPack), 1);
    f.add(Product(u"P2"_s, u"Айва"_s), 2);
    f.show();
    QSignalSpy changed(&f.view, &TBasketView::basketChanged);
    QSignalSpy refused(&f.view, &TBasketView::quantityRefused);

    QVERIFY(f.model()->setData(f.cell(u"P1"_s, Quantity), typed, Qt::EditRole));

    QCOMPARE(f.line(u"P1"_s).quantity.toString(), pieces);
    QCOMPARE(QString::number(f.line(u"P1"_s).pack), packs);
    QCOMPARE(f.text(u"P1"_s, Quantity), pieces);
    QCOMPARE(f.text(u"P1"_s, Packs), packs);
    // The expected file is built from the starting two-line content, swapping only P1's entry.
    // P2's entry and the CRLF endings must stay as they were.
    QCOMPARE(f.file(), u"P1=1\r\nP2=2\r\n"_s.replace(u"P1=1"_s, entry));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), u"P1"_s);
    QCOMPARE(refused.count(), 0);
    QVERIFY(!f.basket.LastEntryInPacks);
}

// 2 packs of 6 make 12 pieces, and 12 x 2.5 gives a total of 30.00 with two decimals. The file
// stores pieces only, and LastEntryInPacks records that the last entry was in packs.
void TestBasketView::editingPacksMakesPieces()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 2.5, 6), 1);
    f.show();
    QSignalSpy changed(&f.view, &TBasketView::basketChanged);

    QVERIFY(f.model()->setData(f.cell(u"P1"_s, Packs), u"2"_s, Qt::EditRole));
    QCOMPARE(f.text(u"P1"_s, Quantity), u"12"_s);
    QCOMPARE(f.text(u"P1"_s, Packs), u"2"_s);
    QCOMPARE(f.text(u"P1"_s, u"Всего"_s), u"30.00"_s);
    QCOMPARE(f.file(), u"P1=12\r\n"_s);
    QVERIFY(f.basket.LastEntryInPacks);
    QCOMPARE(changed.count(), 1);

    // Then 13 pieces give 2 packs, drawn bold.
    QVERIFY(f.model()->setData(f.cell(u"P1"_s, Quantity), 13, Qt::EditRole));
    QCOMPARE(f.text(u"P1"_s, Packs), u"2"_s);
    QVERIFY(f.cell(u"P1"_s, Packs).data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(changed.count(), 2);
}

// A minus sign in either column gives Negative. A fraction gives NotWhole, written with a point or
// with a comma, so the comma is read as a decimal mark rather than as junk. 3 packs of 0.5 would
// be 1.5 pieces and are refused as not whole. Text that is not a number gets a message quoting it.
void TestBasketView::refusedValueChangesNothing_data()
{
    QTest::addColumn<double>("quantityPack");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");

    QTest::newRow("negative pieces") << 6.0 << Quantity << u"-3"_s << Negative;
    QTest::newRow("negative packs") << 6.0 << Packs << u"-1"_s << Negative;
    QTest::newRow("fraction of pieces") << 6.0 << Quantity << u"2.5"_s << NotWhole;
    QTest::newRow("fraction of packs") << 6.0 << Packs << u"1,5"_s << NotWhole;
    QTest::newRow("packs of a half piece") << 0.5 << Packs << u"3"_s << NotWhole;
    QTest::newRow("not a number") << 6.0 << Quantity << u"abc"_s << u"\"abc\" не является числом"_s;
}

// setData returns false and emits exactly one quantityRefused. Its first argument is the widget
// the balloon points at, and its second is the message. Nothing else may change: there is no
// basketChanged, the cells are the same and the file bytes are identical.
void TestBasketView::refusedValueChangesNothing()
{
    QFETCH(double, quantityPack);
    QFETCH(QString, column);
    QFETCH(QString, typed);
    QFETCH(QString, text);

    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 10, quantityPack), 4);
    f.show();
    const QByteArray before = ReadBytes(f.path);
    const QString packsBefore = f.text(u"P1"_s, Packs);
    QSignalSpy changed(&f.view, &TBasketView::basketChanged);
    QSignalSpy refused(&f.view, &TBasketView::quantityRefused);

    QVERIFY(!f.model()->setData(f.cell(u"P1"_s, column), typed, Qt::EditRole));

    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(1).toString(), text);
    // No editor was committing: the balloon goes at the grid.
    QCOMPARE(refused.at(0).at(0).value<QWidget *>(), f.grid()->viewport());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(f.text(u"P1"_s, Quantity), u"4"_s);
    QCOMPARE(f.text(u"P1"_s, Packs), packsBefore);
    QCOMPARE(ReadBytes(f.path), before);
}

// Drives the real editors with the window shown. FocusQuantityColumn(false) makes the pieces cell
// of the first line by name current (Груша, P1) and opens the editor named edtBasketQuantity
// holding the plain number.
void TestBasketView::typedNegativeReachesTheRuleAndEnterMovesOn()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 10, 6), 4);
    f.add(Product(u"P2"_s, u"Слива"_s, 10, 6), 5);
    f.show();
    f.view.resize(1000, 400);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QSignalSpy refused(&f.view, &TBasketView::quantityRefused);
    QSignalSpy changed(&f.view, &TBasketView::basketChanged);
    // As the main window does: every change refreshes the whole view.
    connect(&f.view, &TBasketView::basketChanged, &f.view, &TBasketView::Refresh);

    f.view.FocusQuantityColumn(false);
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P1"_s, Quantity));
    QPointer<QLineEdit> editor = OpenEditor(f.grid(), u"edtBasketQuantity"_s);
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->text(), u"4"_s);

    editor->selectAll();
    QTest::keyClicks(editor, u"-5"_s);
    QCOMPARE(editor->text(), u"-5"_s);
    // Return commits -5. The refusal points at the editor itself rather than the viewport, and the
    // basket keeps 4 pieces.
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).value<QWidget *>(), editor.data());
    QCOMPARE(refused.at(0).at(1).toString(), Negative);
    QCOMPARE(f.line(u"P1"_s).quantity, Money::fromInt(4));
    QCOMPARE(changed.count(), 0);
    // The refused value waits in its editor; Escape takes it back.
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P1"_s, Quantity));
    // Escape throws the refused text away. QTRY waits because the editor may close later. The
    // QPointer turns null if the editor is deleted, which the check also accepts.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!editor || !editor->isVisible());
    QCOMPARE(f.text(u"P1"_s, Quantity), u"4"_s);

    // A taken value moves to the next cell, whose editor opens.
    f.grid()->edit(f.cell(u"P1"_s, Quantity));
    editor = OpenEditor(f.grid(), u"edtBasketQuantity"_s);
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, u"12"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(f.line(u"P1"_s).quantity, Money::fromInt(12));
    QCOMPARE(f.line(u"P1"_s).pack, 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P1"_s, Packs));
    QPointer<QLineEdit> packEditor = OpenEditor(f.grid(), u"edtBasketPack"_s);
    QVERIFY(packEditor && packEditor->isVisible());
    QCOMPARE(packEditor->text(), u"2"_s);
    packEditor->selectAll();
    QTest::keyClicks(packEditor, u"3"_s);
    // 3 packs of 6 make 18 pieces. The keypad Enter commits just as Return does.
    QTest::keyClick(packEditor, Qt::Key_Enter);
    QCOMPARE(f.line(u"P1"_s).quantity, Money::fromInt(18));
    // After packs comes the mark, then the next line's pieces.
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P1"_s, Marked));
    // Return on the mark cell moves on to the next line by name, P2, in its pieces column.
    QTest::keyClick(f.grid(), Qt::Key_Return);
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P2"_s, Quantity));
}

// Before marking, Count is 2 and Quantity is 12 + 10 = 22. Pack is 12 / 6 + 10 / 4 = 2 + 2 = 4.
// PriceAll is 12 x 100 + 10 x 1000 = 11 200.00, with a space between thousands. Marking P2 appends
// IsDelete to its file entry and drops it from every footer total, while its row keeps showing its
// own sum. Unmarking restores both the file and the totals.
void TestBasketView::markExcludesLineFromFooterTotals()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 100, 6), 12);
    f.add(Product(u"P2"_s, u"Слива"_s, 1000, 4), 10);
    f.show();
    QCOMPARE(f.view.FooterText(u"Count"_s), u"2"_s);
    QCOMPARE(f.view.FooterText(u"Quantity"_s), u"22"_s);
    QCOMPARE(f.view.FooterText(u"Pack"_s), u"4"_s);
    QCOMPARE(f.view.FooterText(u"PriceAll"_s), u"11 200.00"_s);
    QSignalSpy changed(&f.view, &TBasketView::basketChanged);

    QVERIFY(f.model()->setData(f.cell(u"P2"_s, Marked), int(Qt::Checked), Qt::CheckStateRole));
    QVERIFY(f.line(u"P2"_s).isDelete);
    QCOMPARE(f.cell(u"P2"_s, Marked).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(f.file(), u"P1=12\r\nP2=10IsDelete\r\n"_s);
    QCOMPARE(f.view.FooterText(u"Count"_s), u"1"_s);
    QCOMPARE(f.view.FooterText(u"Quantity"_s), u"12"_s);
    QCOMPARE(f.view.FooterText(u"Pack"_s), u"2"_s);
    QCOMPARE(f.view.FooterText(u"PriceAll"_s), u"1 200.00"_s);
    // The grid still shows the marked line's own numbers.
    QCOMPARE(f.text(u"P2"_s, u"Всего"_s), u"10 000.00"_s);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), u"P2"_s);

    QVERIFY(f.model()->setData(f.cell(u"P2"_s, Marked), int(Qt::Unchecked), Qt::CheckStateRole));
    QCOMPARE(f.file(), u"P1=12\r\nP2=10\r\n"_s);
    QCOMPARE(f.view.FooterText(u"PriceAll"_s), u"11 200.00"_s);
    QCOMPARE(changed.count(), 2);
}

// A real click at the centre of the mark cell ticks it and also makes that cell current, which the
// space bar then relies on. With the only line marked, Count drops to 0.
void TestBasketView::clickOnCheckBoxMarks()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s), 3);
    f.show();
    f.view.resize(1000, 300);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));

    const QRect cell = f.grid()->visualRect(f.cell(u"P1"_s, Marked));
    QTest::mouseClick(f.grid()->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(f.line(u"P1"_s).isDelete);
    QCOMPARE(f.view.FooterText(u"Count"_s), u"0"_s);
    // The space bar on the current mark cell clears it again.
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P1"_s, Marked));
    QTest::keyClick(f.grid(), Qt::Key_Space);
    QVERIFY(!f.line(u"P1"_s).isDelete);
    QCOMPARE(f.view.FooterText(u"Count"_s), u"1"_s);
}

// A line is red when it asks for more than is in stock, and also whenever stock is 0. A marked
// line takes the palette's disabled text colour, even over red. Otherwise the line has no
// ForegroundRole, whose empty QVariant converts to the invalid QColor() expected here.
void TestBasketView::lineColours_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<double>("rest");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QColor>("colour");

    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    QTest::newRow("more than in stock") << 12 << 5.0 << false << QColor(Qt::red);
    QTest::newRow("marked wins over red") << 12 << 5.0 << true << grey;
    QTest::newRow("all in stock") << 5 << 5.0 << false << QColor();
    QTest::newRow("marked in stock") << 3 << 5.0 << true << grey;
    QTest::newRow("nothing in stock") << 1 << 0.0 << false << QColor(Qt::red);
}

// SetMarked takes basket index 0, which is P1 because it was added first. The row is still found
// by code, and with two lines, 1 - row is the other one, which must never carry a colour.
void TestBasketView::lineColours()
{
    QFETCH(int, quantity);
    QFETCH(double, rest);
    QFETCH(bool, marked);
    QFETCH(QColor, colour);

    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 10, 0, rest), quantity);
    f.add(Product(u"P2"_s, u"Слива"_s, 10, 0, 100), 1);
    if (marked)
        f.basket.SetMarked(0, true);
    f.show();

    // Every cell of the line has the line's colour; the other line keeps the usual one.
    const int row = f.cell(u"P1"_s, Code).row();
    for (int c = 0; c < f.model()->columnCount(); ++c) {
        const QVariant foreground = f.model()->index(row, c).data(Qt::ForegroundRole);
        QCOMPARE(foreground.value<QColor>(), colour);
        QVERIFY(!f.model()->index(1 - row, c).data(Qt::ForegroundRole).isValid());
    }
}

// Packs shown are pieces divided by the pack size, rounded down, and the cell is bold only when
// pieces are left over. 10 / 4 = 2 with 2 left is bold, while 12 / 4 = 3 is not. With no pack size
// 7 shows as 7, 3 / 0.5 = 6 exactly, and 0 by 6 is 0 and not bold.
void TestBasketView::partialPackIsBold_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<double>("quantityPack");
    QTest::addColumn<QString>("packs");
    QTest::addColumn<bool>("bold");

    QTest::newRow("10 by 4") << 10 << 4.0 << u"2"_s << true;
    QTest::newRow("12 by 4") << 12 << 4.0 << u"3"_s << false;
    QTest::newRow("no packs") << 7 << 0.0 << u"7"_s << false;
    QTest::newRow("3 by half") << 3 << 0.5 << u"6"_s << false;
    QTest::newRow("0 by 6") << 0 << 6.0 << u"0"_s << false;
}

void TestBasketView::partialPackIsBold()
{
    QFETCH(int, quantity);
    QFETCH(double, quantityPack);
    QFETCH(QString, packs);
    QFETCH(bool, bold);

    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 10, quantityPack), quantity);
    f.show();
    QCOMPARE(f.text(u"P1"_s, Packs), packs);
    QCOMPARE(f.cell(u"P1"_s, Packs).data(Qt::FontRole).value<QFont>().bold(), bold);
    // Only the pack cell is ever bold.
    QVERIFY(!f.cell(u"P1"_s, Quantity).data(Qt::FontRole).value<QFont>().bold());
}

// Count is 3, since a line with 0 pieces still counts. Quantity is 13 + 3 + 0 = 16. Pack is 13 / 6
// rounded down (2), plus 3 for the line without a pack size (one piece per pack, as its cell shows
// 1), plus 0, which makes 5. PriceAll is 13 x 1234.5 = 16 048.50, plus 3 x 0.25 = 0.75, which
// makes 16 049.25.
void TestBasketView::footerShowsBasketTotals()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 1234.5, 6), 13);
    f.add(Product(u"P2"_s, u"Слива"_s, 0.25, 0), 3);
    f.add(Product(u"P3"_s, u"Айва"_s, 99.99, 4), 0);
    f.show();

    const struct {
        QString column;
        QString text;
    } expected[] = {
        {u"Count"_s, u"3"_s},
        {u"Quantity"_s, u"16"_s},
        {u"Pack"_s, u"5"_s},
        {u"PriceAll"_s, u"16 049.25"_s},
    };
    for (const auto &c : expected)
        QCOMPARE(f.view.FooterText(c.column), c.text);
    QCOMPARE(f.text(u"P1"_s, u"Цена"_s), u"1 234.50"_s);
    QCOMPARE(f.text(u"P1"_s, u"Всего"_s), u"16 048.50"_s);
    QCOMPARE(f.text(u"P1"_s, u"Шт в уп"_s), u"6"_s);
    QCOMPARE(f.text(u"P2"_s, u"Шт в уп"_s), u"1"_s);

    // Each label lies under its column.
    f.view.resize(1100, 400);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    const struct {
        QString column;
        QString title;
    } under[] = {{u"Count"_s, u"Изображение"_s}, {u"Quantity"_s, Quantity}, {u"Pack"_s, Packs}, {u"PriceAll"_s, u"Всего"_s}};
    for (const auto &u : under) {
        auto *label = f.view.findChild<QLabel *>(u"footer"_s + u.column);
        QVERIFY(label);
        const int column = ColumnTitled(f.grid(), u.title);
        // The section's start is taken in header coordinates and mapped to the view, the same
        // frame the label's position is mapped to.
        const int headerX = f.grid()->horizontalHeader()->mapTo(&f.view, QPoint(f.grid()->columnViewportPosition(column), 0)).x();
        QCOMPARE(label->mapTo(&f.view, QPoint(0, 0)).x(), headerX);
        QCOMPARE(label->width(), f.grid()->columnWidth(column));
        QVERIFY(label->mapTo(&f.view, QPoint(0, 0)).y() >= f.grid()->geometry().bottom());
    }
}

// The grid shows quantities as every window does; its editors start from the plain
// number, which an editor left untouched writes back without changing anything.
void TestBasketView::thousandsAreGroupedOnScreenAndEditedPlain()
{
    // 1500 shows as "1 500" in cells and footer, with no pack size, so packs equal pieces. The
    // EditRole value is the plain "1500". Writing that back through either column leaves the
    // quantity at 1500 and the file's bytes untouched.
    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 2, 0, 25000), 1500);
    f.show();
    QCOMPARE(f.text(u"P1"_s, Quantity), u"1 500"_s);
    QCOMPARE(f.text(u"P1"_s, Packs), u"1 500"_s);
    QCOMPARE(f.text(u"P1"_s, u"На складе"_s), u"25 000"_s);
    QCOMPARE(f.view.FooterText(u"Quantity"_s), u"1 500"_s);
    QCOMPARE(f.view.FooterText(u"Pack"_s), u"1 500"_s);

    const QByteArray file = ReadBytes(f.path);
    for (const QString &column : {Quantity, Packs}) {
        const QString start = f.cell(u"P1"_s, column).data(Qt::EditRole).toString();
        QCOMPARE(start, u"1500"_s);
        QVERIFY(f.model()->setData(f.cell(u"P1"_s, column), start, Qt::EditRole));
    }
    QCOMPARE(f.line(u"P1"_s).quantity, Money::fromInt(1500));
    QCOMPARE(ReadBytes(f.path), file);
}

// With no lines, a label named lblBasketEmpty, a child of the grid, is visible. The totals are 0,
// the sum is "0.00" and there is no current code. Adding a line hides the label after Refresh, and
// Clear shows it again.
void TestBasketView::emptyBasketSaysSo()
{
    Fixture f;
    f.show();
    f.view.resize(800, 300);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    auto *empty = f.grid()->findChild<QLabel *>(u"lblBasketEmpty"_s);
    QVERIFY(empty);
    QCOMPARE(empty->text(), u"<Нет данных для отображения>"_s);
    QVERIFY(empty->isVisible());
    QCOMPARE(f.model()->rowCount(), 0);
    QCOMPARE(f.view.FooterText(u"Count"_s), u"0"_s);
    QCOMPARE(f.view.FooterText(u"Quantity"_s), u"0"_s);
    QCOMPARE(f.view.FooterText(u"Pack"_s), u"0"_s);
    QCOMPARE(f.view.FooterText(u"PriceAll"_s), u"0.00"_s);
    QCOMPARE(f.view.CurrentCode(), QString());

    f.add(Product(u"P1"_s, u"Груша"_s), 1);
    f.view.Refresh();
    QVERIFY(!empty->isVisible());
    QCOMPARE(f.view.FooterText(u"Count"_s), u"1"_s);
    f.basket.Clear();
    f.view.Refresh();
    QVERIFY(empty->isVisible());
}

// Double-clicking a cell must emit showDetailRequested once with the row's code and name. On the
// quantity cell the first click opens an editor, so the double click is sent to whatever child
// widget lies under the point, with the position mapped into it.
void TestBasketView::doubleClickAsksForDetail()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Слива"_s), 1);
    f.add(Product(u"P2"_s, u"Груша"_s), 2);
    f.show();
    f.view.resize(1000, 300);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QSignalSpy detail(&f.view, &TBasketView::showDetailRequested);

    // On a plain cell, and on a quantity cell whose editor opened with the first click.
    for (const QString &title : {Name, u"Изображение"_s, Quantity}) {
        detail.clear();
        const QRect cell = f.grid()->visualRect(f.cell(u"P1"_s, title));
        QTest::mouseClick(f.grid()->viewport(), Qt::LeftButton, {}, cell.center());
        QWidget *target = f.grid()->viewport()->childAt(cell.center());
        if (!target)
            target = f.grid()->viewport();
        QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(f.grid()->viewport(), cell.center()));
        QCOMPARE(detail.count(), 1);
        QCOMPARE(detail.at(0).at(0).toString(), u"P1"_s);
        QCOMPARE(detail.at(0).at(1).toString(), u"Слива"_s);
    }
}

// Selection and current cell are cleared so highlight colours do not tint the grabbed image.
void TestBasketView::picturesFillTheirCells()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Груша"_s, 10, 0, 100, SolidJpeg(150, 100, 220, 30, 30)), 1);
    f.add(Product(u"P2"_s, u"Слива"_s), 1);
    f.show();
    f.view.resize(1000, 300);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    f.grid()->clearSelection();
    f.grid()->setCurrentIndex(QModelIndex());

    const QImage shot = f.grid()->viewport()->grab().toImage();
    // The thresholds leave room for JPEG noise around the pure colour 220, 30, 30.
    const auto reddish = [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; };
    const auto countIn = [&](const QRect &rect, const std::function<bool(QColor)> &match) {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += match(shot.pixelColor(x, y)) ? 1 : 0;
        return count;
    };
    // The 150 x 100 picture fitted into the 50 pixel row must still cover more than half of its
    // cell's pixels.
    const QRect withPicture = f.grid()->visualRect(f.cell(u"P1"_s, u"Изображение"_s));
    const QRect without = f.grid()->visualRect(f.cell(u"P2"_s, u"Изображение"_s));
    // 150 x 100 fitted into the 50 px row: most of the cell is the picture.
    QVERIFY(countIn(withPicture, reddish) > withPicture.width() * withPicture.height() / 2);
    // No picture: no red, but the grey "НЕТ ФОТО".
    QCOMPARE(countIn(without, reddish), 0);
    // The placeholder is judged as more than 20 greyish pixels, where red and blue are close and
    // red is below 200, with no reddish pixel at all.
    QVERIFY(countIn(without, [](QColor c) { return c.red() < 200 && qAbs(c.red() - c.blue()) < 10; }) > 20);
}

// After SetBasket the current line is the first by name (Груша, P2). SetCurrentCode returns false
// for a code that differs only in case and leaves the current line alone.
void TestBasketView::currentLineFollowsCodes()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Слива"_s), 1);
    f.add(Product(u"P2"_s, u"Груша"_s), 2);
    f.show();
    QCOMPARE(f.view.CurrentCode(), u"P2"_s);   // the first by name
    QVERIFY(f.view.SetCurrentCode(u"P1"_s));
    QCOMPARE(f.view.CurrentCode(), u"P1"_s);
    QVERIFY(!f.view.SetCurrentCode(u"p1"_s));   // codes compare exactly
    QCOMPARE(f.view.CurrentCode(), u"P1"_s);

    // A new line sorting before it keeps it current.
    f.add(Product(u"P3"_s, u"Айва"_s), 1);
    // The current line is kept by code, not by row: Айва sorts first and pushes P1 down, yet P1
    // stays current.
    f.view.Refresh();
    QCOMPARE(f.view.CurrentCode(), u"P1"_s);

    // FocusQuantityColumn(true) picks the Packs column, and false picks the pieces column, on the
    // current line.
    f.view.FocusQuantityColumn(true);
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P1"_s, Packs));
    f.view.FocusQuantityColumn(false);
    QCOMPARE(f.grid()->currentIndex(), f.cell(u"P1"_s, Quantity));
}

// A directory stands at the file's path. The test expects AddToBasket to throw AppError there
// while keeping the line in memory, since row 0 is used below.
void TestBasketView::failedWriteIsReportedAndKept()
{
    TestDir dir;
    // A folder stands where the basket file should be, so no write can succeed.
    QVERIFY(QDir(dir.path()).mkdir(u"VitrellaOrder.txt"_s));
    Basket basket(dir.file(u"VitrellaOrder.txt"_s));
    try {
        basket.AddToBasket(Product(u"P1"_s, u"Груша"_s, 10, 6), Money::fromInt(2));
        QFAIL("the write should have failed");
    } catch (const AppError &) {
    }
    TBasketView view;
    view.SetBasket(&basket);
    QStringList shown;
    // The responder answers the query dialog in place of a user, recording its message and
    // accepting. It is reset right after the edit so later dialogs do not reach this lambda and
    // its local list.
    SetQueryDialogResponder([&shown](TDlgQueryForm &dialog) {
        shown << dialog.lblMessage->text();
        return int(QDialog::Accepted);
    });
    QSignalSpy changed(&view, &TBasketView::basketChanged);

    const QModelIndex cell = view.grid()->model()->index(0, ColumnTitled(view.grid(), Quantity));
    QVERIFY(view.grid()->model()->setData(cell, u"9"_s, Qt::EditRole));
    SetQueryDialogResponder({});

    // One message ending in '!' reports the failed write, yet the edit still counts. The basket,
    // the cell and the footer all show 9, and basketChanged is emitted once.
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown[0].endsWith(u'!'));
    QCOMPARE(basket.Lines()[0].quantity, Money::fromInt(9));
    QCOMPARE(cell.data().toString(), u"9"_s);
    QCOMPARE(view.FooterText(u"Quantity"_s), u"9"_s);
    QCOMPARE(changed.count(), 1);
}

void TestBasketView::withdrawnLinesAreGreyBelowAndOutsideTheSums()
{
    Fixture f;
    const BasketProduct apple = Product(u"P1"_s, u"Яблоко"_s, 10, 6), quince = Product(u"P3"_s, u"Айва"_s, 5);
    f.add(apple, 12);
    f.add(Product(u"P2"_s, u"Груша"_s, 100, 0, 7), 3);
    f.add(quince, 1);
    f.show();
    QCOMPARE(f.view.NoticeText(), QString());
    // The catalogue lacks P2, so Reload moves P2 among the withdrawn lines.
    f.reloadFrom({apple, quince});   // the supplier withdrew the pear

    // Below the others, with its quantity and last price, but no stock and no sum.
    QCOMPARE(ColumnTexts(f.model(), ColumnTitled(f.grid(), Code)), (QStringList{u"P3"_s, u"P1"_s, u"P2"_s}));
    QCOMPARE(f.text(u"P2"_s, Name), u"Груша\nснят с продажи поставщиком"_s);
    QCOMPARE(f.text(u"P2"_s, Quantity), u"3"_s);
    QCOMPARE(f.text(u"P2"_s, u"Цена"_s), u"100.00"_s);
    QCOMPARE(f.text(u"P2"_s, u"На складе"_s), QString());
    QCOMPARE(f.text(u"P2"_s, u"Всего"_s), QString());
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const int row = f.cell(u"P2"_s, Code).row();
    // Every cell of the withdrawn row is grey, neither editable nor checkable, and holds no check
    // state at all.
    for (int c = 0; c < f.model()->columnCount(); ++c) {
        const QModelIndex cell = f.model()->index(row, c);
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), grey);
        QVERIFY(!(cell.flags() & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)));
        QVERIFY(cell.data(Qt::CheckStateRole).isNull());
    }
    // The totals leave the withdrawn line out: Count is 2 and PriceAll is 12 x 10 + 1 x 5 =
    // 125.00. The notice starts with the number of withdrawn lines.
    QCOMPARE(f.view.FooterText(u"Count"_s), u"2"_s);
    QCOMPARE(f.view.FooterText(u"PriceAll"_s), u"125.00"_s);
    QVERIFY(f.view.NoticeText().startsWith(u"Поставщик снял с продажи товары корзины: 1."_s));

    // Nothing typed or ticked reaches it, and it opens no product window.
    const QString file = f.file();
    // Both setData calls return false, the withdrawn line keeps its 3 pieces and the file is
    // unchanged.
    QVERIFY(!f.model()->setData(f.cell(u"P2"_s, Quantity), u"5"_s, Qt::EditRole));
    QVERIFY(!f.model()->setData(f.cell(u"P2"_s, Marked), int(Qt::Checked), Qt::CheckStateRole));
    QCOMPARE(f.basket.Withdrawn()[0].quantity, Money::fromInt(3));
    QCOMPARE(f.file(), file);
    f.view.resize(1000, 400);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QSignalSpy detail(&f.view, &TBasketView::showDetailRequested);
    QTest::mouseDClick(f.grid()->viewport(), Qt::LeftButton, {}, f.grid()->visualRect(f.cell(u"P2"_s, Name)).center());
    QCOMPARE(detail.count(), 0);

    // The button only emits removeWithdrawnRequested. The test then does what a receiver would: it
    // removes the withdrawn lines and refreshes. The file is rewritten without P2, and the notice
    // is empty.
    QSignalSpy remove(&f.view, &TBasketView::removeWithdrawnRequested);
    QTest::mouseClick(f.view.RemoveWithdrawnButton(), Qt::LeftButton);
    QCOMPARE(remove.count(), 1);
    f.basket.RemoveWithdrawn();
    f.view.Refresh();
    QCOMPARE(f.model()->rowCount(), 2);
    QCOMPARE(f.view.NoticeText(), QString());
    QCOMPARE(f.file(), u"P1=12\r\nP3=1\r\n"_s);
}

void TestBasketView::aChangedPackSizeIsMarkedUntilSeenTo()
{
    Fixture f;
    f.add(Product(u"P1"_s, u"Яблоко"_s, 10, 6), 12);
    f.add(Product(u"P2"_s, u"Груша"_s, 10, 4), 8);
    f.show();
    // Only P1's pack size changes (6 to 10). P2's new price does not count as a pack change.
    f.reloadFrom({Product(u"P1"_s, u"Яблоко"_s, 10, 10), Product(u"P2"_s, u"Груша"_s, 11, 4)});

    // PackChangedLines counts flagged lines. The flagged cell shows the new size, a tooltip with
    // the old and new sizes and a background, and an unflagged cell has no background.
    QCOMPARE(f.view.PackChangedLines(), 1);
    const QModelIndex changed = f.cell(u"P1"_s, u"Шт в уп"_s);
    QCOMPARE(changed.data().toString(), u"10"_s);
    QCOMPARE(changed.data(Qt::ToolTipRole).toString(), u"Размер упаковки изменился при обновлении: было 6, стало 10"_s);
    QVERIFY(changed.data(Qt::BackgroundRole).isValid());
    QVERIFY(!f.cell(u"P2"_s, u"Шт в уп"_s).data(Qt::BackgroundRole).isValid());

    // Packs typed for the new size: the customer has seen to it.
    QVERIFY(f.model()->setData(f.cell(u"P1"_s, Packs), u"2"_s, Qt::EditRole));
    QCOMPARE(f.line(u"P1"_s).quantity, Money::fromInt(20));
    QCOMPARE(f.view.PackChangedLines(), 0);
    QVERIFY(!f.cell(u"P1"_s, u"Шт в уп"_s).data(Qt::BackgroundRole).isValid());
}

// The price total is price x pieces: 12.5 x 13 = 162.50 and 1234.5 x 2000 = 2 469 000.00. Without
// a pack size the pack text reads 1 and the sum of 0 pieces is 0.00. The pack count is passed in,
// not derived here, for example 6 for 3 pieces of 0.5.
void TestBasketView::panelShowEmitsNothing_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("quantityPack");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("packs");
    QTest::addColumn<QString>("packText");
    QTest::addColumn<QString>("priceText");
    QTest::addColumn<QString>("sumText");

    QTest::newRow("packs of 6") << 12.5 << 6.0 << 13 << 2 << u"6"_s << u"12.50"_s << u"162.50"_s;
    QTest::newRow("large pack") << 1234.5 << 1000.0 << 2000 << 2 << u"1 000"_s << u"1 234.50"_s << u"2 469 000.00"_s;
    // Sold by the piece: one in a pack, as the basket counts it.
    QTest::newRow("no packs") << 3.0 << 0.0 << 0 << 0 << u"1"_s << u"3.00"_s << u"0.00"_s;
    QTest::newRow("half packs") << 2.0 << 0.5 << 3 << 6 << u"0.5"_s << u"2.00"_s << u"6.00"_s;
}

void TestBasketView::panelShowEmitsNothing()
{
    QFETCH(double, price);
    QFETCH(double, quantityPack);
    QFETCH(int, quantity);
    QFETCH(int, packs);
    QFETCH(QString, packText);
    QFETCH(QString, priceText);
    QFETCH(QString, sumText);

    TQuantityPanel panel;
    QSignalSpy pieces(&panel, &TQuantityPanel::quantityEntered);
    QSignalSpy packed(&panel, &TQuantityPanel::packsEntered);
    // Setting 77 first and then clearing the spies makes Show really change the spin box, so any
    // emission it causes would be caught.
    panel.edtQuantity->setValue(77);   // something else before, so that Show really changes it
    pieces.clear();
    packed.clear();

    // Show fills the spin boxes without emitting quantityEntered or packsEntered, and leaves the
    // price, sum and pack size fields read-only.
    panel.Show(price, quantityPack, quantity, packs);
    QCOMPARE(pieces.count(), 0);
    QCOMPARE(packed.count(), 0);
    QCOMPARE(panel.edtQuantity->value(), quantity);
    QCOMPARE(panel.edtPack->value(), packs);
    QCOMPARE(panel.edtQuantityPack->text(), packText);
    QCOMPARE(panel.edtPrice->text(), priceText);
    QCOMPARE(panel.edtPriceAll->text(), sumText);
    QVERIFY(panel.edtPrice->isReadOnly());
    QVERIFY(panel.edtPriceAll->isReadOnly());
    QVERIFY(panel.edtQuantityPack->isReadOnly());
}

// Packs follow the typed pieces, rounded down: 13 / 6 = 2, 7 without a pack size, 3 / 0.5 = 6, and
// 0. The sum is 13 x 1234.5 = 16 048.50.
void TestBasketView::panelTypedPiecesDerivePacks_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("quantityPack");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("packs");
    QTest::addColumn<QString>("sumText");

    QTest::newRow("13 by 6") << 1234.5 << 6.0 << u"13"_s << 2 << u"16 048.50"_s;
    QTest::newRow("no packs") << 2.0 << 0.0 << u"7"_s << 7 << u"14.00"_s;
    QTest::newRow("half pieces") << 1.0 << 0.5 << u"3"_s << 6 << u"3.00"_s;
    QTest::newRow("zero") << 5.0 << 6.0 << u"0"_s << 0 << u"0.00"_s;
}

void TestBasketView::panelTypedPiecesDerivePacks()
{
    QFETCH(double, price);
    QFETCH(double, quantityPack);
    QFETCH(QString, typed);
    QFETCH(int, packs);
    QFETCH(QString, sumText);

    TQuantityPanel panel;
    panel.Show(price, quantityPack, 5, 0);
    QSignalSpy pieces(&panel, &TQuantityPanel::quantityEntered);
    QSignalSpy packed(&panel, &TQuantityPanel::packsEntered);

    panel.edtQuantity->selectAll();
    QTest::keyClicks(panel.edtQuantity, typed);

    // Every keystroke passes at once; the last value is the typed number.
    QCOMPARE(pieces.count(), typed.size());
    QCOMPARE(pieces.last().at(0).toLongLong(), typed.toLongLong());
    QCOMPARE(packed.count(), 0);
    QCOMPARE(panel.edtPack->value(), packs);
    QCOMPARE(panel.edtPriceAll->text(), sumText);
}

// Pieces are packs x pack size: 2 x 6 = 12, 3 without a pack size, and 4 x 0.5 = 2. The sums are
// 120.00, 3 x 1.5 = 4.50 and 2 x 100 = 200.00.
void TestBasketView::panelTypedPacksMakePieces_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("quantityPack");
    QTest::addColumn<int>("packs");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<QString>("sumText");

    QTest::newRow("2 of 6") << 10.0 << 6.0 << 2 << 12 << u"120.00"_s;
    QTest::newRow("no packs") << 1.5 << 0.0 << 3 << 3 << u"4.50"_s;
    QTest::newRow("4 of a half") << 100.0 << 0.5 << 4 << 2 << u"200.00"_s;
}

void TestBasketView::panelTypedPacksMakePieces()
{
    QFETCH(double, price);
    QFETCH(double, quantityPack);
    QFETCH(int, packs);
    QFETCH(int, pieces);
    QFETCH(QString, sumText);

    TQuantityPanel panel;
    panel.Show(price, quantityPack, 0, 0);
    QSignalSpy entered(&panel, &TQuantityPanel::quantityEntered);
    QSignalSpy packed(&panel, &TQuantityPanel::packsEntered);

    panel.edtPack->selectAll();
    QTest::keyClicks(panel.edtPack, QString::number(packs));

    // Each pack count is a single digit, so one keystroke gives one packsEntered carrying both
    // packs and pieces. quantityEntered stays silent even though the pieces box changes.
    QCOMPARE(packed.count(), 1);
    QCOMPARE(packed.at(0).at(0).toLongLong(), qint64(packs));
    QCOMPARE(packed.at(0).at(1).toLongLong(), qint64(pieces));
    QCOMPARE(entered.count(), 0);
    QCOMPARE(panel.edtQuantity->value(), pieces);
    QCOMPARE(panel.edtPriceAll->text(), sumText);
}

// The balloons are prepared before the panel is shown and released at the end.
void TestBasketView::panelRefusesMinus()
{
    PrepareBalloonHints();
    TQuantityPanel panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.Show(10, 6, 12, 2);
    QSignalSpy entered(&panel, &TQuantityPanel::quantityEntered);
    QSignalSpy packed(&panel, &TQuantityPanel::packsEntered);

    // A minus on either spin box shows the refusal, with its Escape hint, in whichever of the two
    // balloons is visible. Both are hidden after each round so the next check sees a fresh one.
    // The values stay at 12 and 2, and no signal is emitted.
    for (QSpinBox *spin : {panel.edtQuantity, panel.edtPack}) {
        spin->setFocus();
        spin->selectAll();
        QTest::keyClick(spin, '-');
        const BalloonHint *balloon = BalloonA()->isVisible() ? BalloonA() : BalloonB();
        QVERIFY(balloon->isVisible());
        QCOMPARE(balloon->text(),
                 u"Количество не может быть отрицательным. Используйте клавишу Escape для отмены изменений."_s);
        BalloonA()->hide();
        BalloonB()->hide();
    }
    QCOMPARE(panel.edtQuantity->value(), 12);
    QCOMPARE(panel.edtPack->value(), 2);
    QCOMPARE(entered.count(), 0);
    QCOMPARE(packed.count(), 0);
    ReleaseBalloonHints();
}

// The test class declares Q_OBJECT inside this .cpp file, so the moc output for this file is
// included here.
VITRELLA_QTEST_MAIN(TestBasketView)
#include "tst_basketview.moc"
