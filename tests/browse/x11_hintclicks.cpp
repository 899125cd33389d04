// Clicks through a real X server (Xvfb) and a real pointer (xdotool): only there does
// the server decide which window a click lands on, so only there can a hint window
// that lies over a control take the control's click.
#include "QtTestMain.h"
#include "TestSupport.h"

#include "browse/CardView.h"
#include "browse/ProductSelection.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/HintWindows.h"

#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolTip>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Moves the real pointer, and clicks when asked, the way a user's mouse does.
void Pointer(const QPoint &global, bool click)
{
    QStringList args = {u"mousemove"_s, QString::number(global.x()), QString::number(global.y())};
    if (click)
        args << u"click"_s << u"1"_s;
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, args);
    QVERIFY2(xdotool.waitForFinished(10000) && xdotool.exitCode() == 0, "xdotool did not run");
}

void ShowActive(QWidget &window, const QRect &geometry)
{
    window.setGeometry(geometry);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

} // namespace

class TestHintClicks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        LetClicksThroughHints();
    }

    void aClickOnAHintReachesTheControlUnderIt()
    {
        QPushButton button(u"Кнопка"_s);
        ShowActive(button, QRect(200, 200, 300, 120));
        QSignalSpy clicked(&button, &QPushButton::clicked);
        const QPoint centre = button.mapToGlobal(button.rect().center());
        Pointer(centre, false);
        QToolTip::showText(centre, u"Подсказка, лежащая на кнопке"_s, &button);
        QWidget *hint = ShownHint();
        QVERIFY(hint);
        hint->move(centre - QPoint(10, 10));
        QTRY_VERIFY(hint->geometry().contains(centre));

        Pointer(centre, true);
        QTRY_COMPARE(clicked.size(), 1);
    }

    // The hint of a button on the last row of cards has no room below the grid.
    void aCardButtonActsOnTheFirstClickWithItsHintUp()
    {
        TestDir dir;
        const QString path = dir.file(u"cards.fdb"_s);
        CreateCatalogue(path);
        TDM dm;
        dm.DatabaseName = path;
        dm.Connect();
        for (int i = 1; i <= 3; ++i) {
            ProductRow row;
            row.code = u"P%1"_s.arg(i);
            row.name = u"Товар %1"_s.arg(i);
            row.price = 100 * i;
            row.rest = 5;
            row.quantityPack = 10;
            dm.qryProduct.Insert(row);
        }
        dm.CommitWrite();
        ProductList list(dm);
        list.Open(ProductSearch{QString(), {}, AllMakersText, false});

        TCardView view;
        view.SetProducts(&list);
        // One row of cards that fills the grid's height: no room below a button.
        const QFontMetrics fm(view.grid()->fontMetrics());
        ShowActive(view, QRect(150, 150, 800, CardHeight(fm) + 2 * view.grid()->spacing() + 4));
        QSignalSpy pack(&view, &TCardView::addPackRequested);
        const QModelIndex card = view.grid()->model()->index(0, 0);
        const CardParts parts = CardPartsIn(view.grid()->visualRect(card), fm);
        QWidget *viewport = view.grid()->viewport();
        const QRect button(viewport->mapToGlobal(parts.packButton.topLeft()), parts.packButton.size());

        // Resting on the button's left half brings its hint up.
        Pointer(button.center() - QPoint(button.width() / 4, 0), false);
        QTRY_VERIFY_WITH_TIMEOUT(ShownHint(), 5000);
        QCOMPARE(QToolTip::text(), u"Добавить в корзину упаковку"_s);
        QVERIFY2(!ShownHint()->geometry().intersects(button), "the hint covers its own button");

        // Then a click on the right half, where the hint used to lie, adds the pack.
        Pointer(button.center() + QPoint(button.width() / 4, 0), true);
        QTRY_COMPARE(pack.size(), 1);
        QCOMPARE(pack.at(0).at(0).toString(), card.data(CardCodeRole).toString());
        dm.Disconnect();
    }
};

VITRELLA_QTEST_MAIN(TestHintClicks)
#include "x11_hintclicks.moc"
