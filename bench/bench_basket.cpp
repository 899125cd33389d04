// Basket changes through the list view on a basket of 1 000 lines: the time one
// change takes (the basket, its file, the basket page, the list row, the totals).
//
//   bench_basket [CATALOGUE] [LARGE]   (made with vitrella-admin when missing: 1 200 products;
//                                      LARGE, for the quick order: 50 000)

#include "BenchCatalogue.h"
#include "basket/QuickOrder.h"
#include "browse/ListView.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTextStream>
#include <QTreeWidget>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString folder = QDir::tempPath() + QStringLiteral("/bench-basket");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    PrepareAppStorage(folder, folder, folder, std::make_unique<TAppIni>(folder + QStringLiteral("/settings.ini")));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QString path = BenchCatalogue(argc, argv, 1200, 40, 20);
    if (path.isEmpty())
        return 1;
    SetQueryDialogResponder([](TDlgQueryForm &) { return int(QDialog::Accepted); });
    auto *form = new TMainForm;
    form->DatabasePath = path;
    form->show();
    if (!form->RunStartup())
        return 1;
    form->StockBox()->setChecked(false);
    form->Tree()->setCurrentItem(form->Tree()->topLevelItem(0));
    form->btnFindClick();
    form->SetActiveGroup(TMainForm::CatalogueList);
    QApplication::processEvents();

    QAbstractItemModel *model = form->ListView()->grid()->model();
    // The rows of 1 000 products spread over the list, found once, so that the time is
    // the changes' and not the finding of their rows.
    QStringList rows;
    QHash<QString, int> rowOfCode;
    const int step = std::max(1, model->rowCount() / 1000);
    for (int r = 0; r < model->rowCount() && rows.size() < 1000; r += step) {
        rows << model->index(r, 1).data().toString();
        rowOfCode.insert(rows.back(), r);
    }
    const int lines = int(rows.size());
    const auto enter = [&](const QString &code, int pieces) {
        const int r = rowOfCode.value(code, -1);
        return r >= 0 && model->setData(model->index(r, 3), QString::number(pieces), Qt::EditRole);
    };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < lines; ++i)
        enter(rows[i], 1);
    const double filling = timer.nsecsElapsed() / 1e6;

    timer.restart();
    for (int i = 0; i < 1000; ++i)
        enter(rows[(i * 7) % lines], 2 + i % 5);
    QApplication::processEvents();
    const double changes = timer.nsecsElapsed() / 1e6;

    out << "basket of " << form->BasketData().Lines().size() << " lines built through the list view in "
        << QString::number(filling, 'f', 0) << " ms\n";
    out << "1000 changes through the list view: " << QString::number(changes, 'f', 0) << " ms, "
        << QString::number(changes / 1000, 'f', 2) << " ms per change" << Qt::endl;
    form->ClosingWithoutQuestion = true;
    form->close();
    delete form;

    // A quick order of 5 000 pasted lines on the 50 000-product catalogue (or the one given
    // second): the products read into memory as the main window holds them, opening the
    // quick order over them, the preview, and the found lines into a basket.
    const QString large = argc > 2 ? QString::fromLocal8Bit(argv[2]) : BenchCatalogue(0, nullptr, 50000, 2000, 50);
    if (!large.isEmpty()) {
        TDM dm;
        dm.DatabaseName = large;
        dm.Connect();
        timer.restart();
        const std::unique_ptr<ProductTable> products = ProductTable::Read(dm);
        const double read = timer.nsecsElapsed() / 1e6;
        const int count = int(products->Rows().size());
        QStringList pasted;
        for (int i = 0; i < 5000; ++i)
            pasted << (i % 50 == 49 ? QStringLiteral("NO-SUCH-%1 2").arg(i)
                                    : products->Rows()[size_t((i * 7919) % count)].code.toLower() + u';'
                                          + QString::number(1 + i % 9));
        timer.restart();
        const QuickOrderCatalogue catalogue(*products);
        // A code in another letter case and a barcode: each way of finding is ready after it.
        catalogue.Find(QStringLiteral("no such code"));
        const double opened = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const std::vector<QuickOrderLine> preview =
            PreviewQuickOrder(pasted.join(u'\n'), [&](const QString &code) { return catalogue.Find(code); });
        const double previewed = timer.nsecsElapsed() / 1e6;
        std::vector<std::pair<BasketProduct, Money>> items;
        for (const QuickOrderLine &line : preview)
            if (line.state == QuickOrderLine::State::Found)
                items.emplace_back(line.product, line.quantity);
        Basket basket(folder + QStringLiteral("/quick-order.txt"));
        timer.restart();
        basket.AddAll(items);
        const double added = timer.nsecsElapsed() / 1e6;
        out << "quick order of 5 000 lines on " << count << " products: the products read into memory (the main "
            << "window's, read once in the background) " << QString::number(read, 'f', 0) << " ms; opening over them "
            << QString::number(opened, 'f', 0) << " ms (target under 300), preview " << QString::number(previewed, 'f', 0)
            << " ms, " << items.size() << " found lines into the basket " << QString::number(added, 'f', 0) << " ms"
            << Qt::endl;
        dm.Disconnect();
    }
    ShutdownDatabaseEngine();
    return 0;
}
