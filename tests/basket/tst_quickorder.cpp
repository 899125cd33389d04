// "Добавить товары по списку": what its preview shows at the window's first size.

#include "QtTestMain.h"
#include "TestSupport.h"

#include "basket/QuickOrderDialog.h"
#include "core/Settings.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>

using namespace Qt::StringLiterals;

class TestQuickOrder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { PrepareAppStorage(QCoreApplication::applicationFilePath()); }

    // Every cell, the longest reasons and a barcode among them, shows its text whole
    // (wrapped onto more lines where it must) in the window as it first opens.
    void everyCellShowsWholeAtTheFirstSize()
    {
        TQuickOrderForm form([](const QString &code) -> std::optional<BasketProduct> {
            if (code == u"NV-00019"_s)
                return BasketProduct{code, u"Анкер клиновой оцинкованный (стандарт)"_s, 1733.6, 10, 5, {}};
            return std::nullopt;
        });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.memList->setPlainText(u"4600000000017 2\nNV-00019 1,000\nNV-00019 abc\nNV-00019 1000000000\n"
                                   "NV-00019 12\nNV-0001900000000000000 1\n"_s);
        form.RefreshPreview();

        const QTableWidget *grid = form.grdPreview;
        const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
        const QFontMetrics metrics(grid->font());
        QCOMPARE(grid->rowCount(), 6);
        for (int row = 0; row < grid->rowCount(); ++row)
            for (int column = 0; column < grid->columnCount(); ++column) {
                const QString text = grid->item(row, column)->text();
                const QRect cell = grid->visualRect(grid->model()->index(row, column)).adjusted(margin, 0, -margin, 0);
                const QRect needed = metrics.boundingRect(cell, Qt::TextWordWrap, text);
                QVERIFY2(needed.width() <= cell.width() && needed.height() <= cell.height(),
                         qPrintable(u"%1 in %2 x %3"_s.arg(text).arg(cell.width()).arg(cell.height())));
            }
        // Nothing beyond the grid's width: no sideways scrolling at this size.
        QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
    }
};

VITRELLA_QTEST_MAIN(TestQuickOrder)
#include "tst_quickorder.moc"
