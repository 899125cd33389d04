// Browsing a large catalogue: start-up to a shown main window, building the group
// tree, the search for the whole catalogue against the database counting the same
// products, a text search, a group click, and the memory held after the search.
//
//   bench_browse [CATALOGUE]   (made with vitrella-admin when missing:
//                               50 000 products, 2 000 groups, 50 pictures)

#include "BenchCatalogue.h"
#include "basket/Basket.h"
#include "browse/CardView.h"
#include "browse/GroupTree.h"
#include "browse/ListView.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTextStream>
#include <QTimer>
#include <QTableView>
#include <QTreeWidget>

namespace {

double milliseconds(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }

template <typename Work>
double bestOf(int times, Work work)
{
    double best = 1e9;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, milliseconds(timer));
    }
    return best;
}

qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareAppStorage(QDir::tempPath(), QDir::tempPath(), QDir::tempPath(),
                      std::make_unique<TAppIni>(QDir::tempPath() + QStringLiteral("/bench_browse.ini")));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QString path = BenchCatalogue(argc, argv, 50000, 2000, 50);
    if (path.isEmpty())
        return 1;
    SetQueryDialogResponder([](TDlgQueryForm &) { return int(QDialog::Accepted); });
    const qint64 before = residentKilobytes();

    QElapsedTimer timer;
    timer.start();
    auto *form = new TMainForm;
    form->DatabasePath = path;
    form->show();
    if (!form->RunStartup())
        return 1;
    // Up to the first idle moment, when the window has been painted while the products
    // are read in the background.
    QEventLoop idle;
    QTimer::singleShot(0, &idle, &QEventLoop::quit);
    idle.exec();
    const double startup = milliseconds(timer);
    // Then the products in memory, the tree and the first search shown.
    form->WaitForProducts();
    QApplication::processEvents();
    const double productsShown = milliseconds(timer);

    double bestTree = 1e9;
    for (int i = 0; i < 5; ++i) {
        timer.restart();
        form->BuildGroupTree();
        bestTree = std::min(bestTree, milliseconds(timer));
    }
    int nodes = 0;
    for (QTreeWidgetItemIterator it(form->Tree()); *it; ++it)
        ++nodes;

    // The first search reads the products into memory; the later ones search them there.
    form->Tree()->setCurrentItem(form->Tree()->topLevelItem(0));
    timer.restart();
    form->btnFindClick();
    QApplication::processEvents();
    const double firstSearch = milliseconds(timer);
    const double bestSearch = bestOf(3, [&] {
        form->btnFindClick();
        QApplication::processEvents();
    });
    const size_t shown = form->Products().Visible().size();
    const size_t selected = form->Products().Selected().size();
    const qint64 afterSearch = residentKilobytes();

    // After another program's change is announced, the search brings the products up to
    // date: a pass over the table finds the rows written since (none here: the benchmark
    // leaves the catalogue as it is) and reads only those.
    timer.restart();
    form->Products().ReadAgain();
    form->ApplyStockFilter();
    form->FillListView();
    QApplication::processEvents();
    const double searchAfterChange = milliseconds(timer);

    // The search's steps one by one, for where the time goes.
    const ProductSearch whole = form->Products().Search();
    timer.restart();
    form->Products().Open(whole);
    const double query = milliseconds(timer);
    timer.restart();
    form->ApplyStockFilter();
    const double filter = milliseconds(timer);
    timer.restart();
    form->FillListView();
    const double fill = milliseconds(timer);
    timer.restart();
    QApplication::processEvents();
    const double paint = milliseconds(timer);
    const qint64 after = residentKilobytes();

    // The yardstick: the database counting the same products, statement prepared and run.
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    const double count = bestOf(3, [&] {
        FbStatement statement(dm.trRead, QStringLiteral("SELECT COUNT(*) FROM PRODUCTS ") + BuildProductCondition(whole));
        statement.open(dm.trRead);
        statement.fetch();
        statement.close();
    });

    // A text search over the whole catalogue.
    form->FindEdit()->setText(QStringLiteral("болт"));
    const double textSearch = bestOf(3, [&] {
        form->btnFindClick();
        QApplication::processEvents();
    });
    const size_t textShown = form->Products().Visible().size();
    form->FindEdit()->clear();

    // A group click on the smallest group of at least 2 000 products with its
    // subgroups, as the option to show subgroups' products lists them.
    const GroupTreeData tree = BuildGroupTreeData(dm.qryProductGroups.Rows(), ReadProductCounts(dm), true);
    std::vector<int> totals(tree.nodes.size(), 0);
    for (int i = int(tree.nodes.size()) - 1; i > 0; --i) {
        totals[size_t(i)] += tree.nodes[size_t(i)].productCount;
        totals[size_t(tree.nodes[size_t(i)].parent)] += totals[size_t(i)];
    }
    int group = 1;
    for (int i = 1; i < int(tree.nodes.size()); ++i)
        if (totals[size_t(i)] >= 2000 && (totals[size_t(group)] < 2000 || totals[size_t(i)] < totals[size_t(group)]))
            group = i;
    const double groupClick = bestOf(3, [&] {
        form->Products().Open(ProductSearch{QString(), {tree.nodes[size_t(group)].codeList}, AllMakersText, false});
        form->ApplyStockFilter();
        form->FillListView();
        QApplication::processEvents();
    });
    const size_t groupShown = form->Products().Visible().size();

    // The same with a basket of 5 000 lines spread over the catalogue, and one basket
    // change typed into the list view then.
    form->Tree()->setCurrentItem(form->Tree()->topLevelItem(0));
    form->btnFindClick();
    QApplication::processEvents();
    std::vector<std::pair<BasketProduct, Money>> items;
    {
        const std::vector<int> &visible = form->Products().Visible();
        const size_t step = std::max<size_t>(1, visible.size() / 5000);
        for (size_t i = 0; i < visible.size() && items.size() < 5000; i += step) {
            const ProductListRow &row = form->Products().Rows()[size_t(visible[i])];
            items.emplace_back(BasketProduct{row.code, row.name, row.price, row.quantityPack, row.rest, {}},
                               Money::fromInt(1 + qint64(i % 7)));
        }
    }
    form->BasketData().AddAll(items);
    form->RecalcBasketTotals();
    const size_t basketLines = form->BasketData().Lines().size();
    const double searchWithBasket = bestOf(3, [&] {
        form->btnFindClick();
        QApplication::processEvents();
    });
    const double groupClickWithBasket = bestOf(3, [&] {
        form->Products().Open(ProductSearch{QString(), {tree.nodes[size_t(group)].codeList}, AllMakersText, false});
        form->ApplyStockFilter();
        form->FillListView();
        QApplication::processEvents();
    });
    // Typed into the middle row of the whole catalogue's list, alternating quantities.
    form->btnFindClick();
    form->SetActiveGroup(TMainForm::CatalogueList);
    QApplication::processEvents();
    QAbstractItemModel *listModel = form->ListView()->grid()->model();
    const int middle = listModel->rowCount() / 2;
    form->ListView()->grid()->setCurrentIndex(listModel->index(middle, 3));
    constexpr int BasketChanges = 50;
    timer.restart();
    for (int i = 0; i < BasketChanges; ++i) {
        listModel->setData(listModel->index(middle, 3), QString::number(2 + i % 3), Qt::EditRole);
        QApplication::processEvents();
    }
    const double basketChange = milliseconds(timer) / BasketChanges;
    const QString changedSum = form->ListView()->FooterText(QStringLiteral("QuantityBasket"));
    // BENCH_GRAB=FILE.png: the window with the list scrolled to its end, to look at.
    if (const QString grab = qEnvironmentVariable("BENCH_GRAB"); !grab.isEmpty()) {
        form->resize(1280, 800);
        form->ListView()->grid()->scrollToBottom();
        form->ListView()->grid()->setCurrentIndex(listModel->index(listModel->rowCount() - 1, 3));
        QApplication::processEvents();
        form->grab().save(grab);
    }
    form->BasketData().Clear();
    form->RecalcBasketTotals();
    dm.Disconnect();

    const auto ms = [](double value) -> QString { return QString::number(value, 'f', 1) + QStringLiteral(" ms"); };
    out << "catalogue: " << path << "\n";
    out << "start-up to a shown main window, the products read into memory in the background: " << ms(startup) << "\n";
    out << "  the products in memory, the group tree and the first whole-catalogue search shown: " << ms(productsShown)
        << " after the start\n";
    out << "BuildGroupTree (" << nodes << " nodes, best of 5): " << ms(bestTree) << "\n";
    out << "first whole-catalogue search after start-up: " << ms(firstSearch) << "\n";
    out << "whole-catalogue search after another program's change (the products brought up to date, reading what changed): "
        << ms(searchAfterChange) << "\n";
    out << "whole-catalogue search + list fill (" << shown << " of " << selected << " products shown, best of 3): "
        << ms(bestSearch) << "\n";
    out << "  steps: search " << ms(query) << ", filter and cards " << ms(filter) << ", FillListView " << ms(fill)
        << ", painting " << ms(paint) << "\n";
    out << "bare COUNT(*) with the same condition through the OO API (best of 3): " << ms(count) << "\n";
    out << "  search / COUNT(*): " << QString::number(bestSearch / count, 'f', 2) << " (target at most 2), first search / COUNT(*): "
        << QString::number(firstSearch / count, 'f', 2) << ", after a change / COUNT(*): "
        << QString::number(searchAfterChange / count, 'f', 2) << "\n";
    out << "text search \"болт\" + list fill (" << textShown << " shown, best of 3): " << ms(textSearch) << "\n";
    out << "group click on \"" << tree.nodes[size_t(group)].text << "\" with its subgroups (" << groupShown
        << " shown, best of 3): " << ms(groupClick) << "\n";
    out << "whole-catalogue search + list fill with a basket of " << basketLines << " lines: " << ms(searchWithBasket)
        << " (" << QString::number(searchWithBasket / bestSearch, 'f', 2) << "x without a basket, target at most 1.2)\n";
    out << "group click with that basket: " << ms(groupClickWithBasket) << " ("
        << QString::number(groupClickWithBasket / groupClick, 'f', 2) << "x without)\n";
    out << "one basket change through the list view with that basket (mean of " << BasketChanges
        << "): " << ms(basketChange) << " (pieces in the basket then: " << changedSum << ")\n";
    // Whether showing every product needs a question first: the whole search's cost per
    // product shown, and where it would reach two seconds.
    const double perProduct = bestSearch / double(std::max<size_t>(shown, 1));
    out << "whole search + list fill per 100 000 products shown: " << ms(perProduct * 100000)
        << "; two seconds at about " << qint64(2000 / perProduct) << " products\n";
    out << "memory held after the first whole-catalogue searches: " << afterSearch / 1024 << " MB resident ("
        << before / 1024 << " MB before start-up); after the products were read again and searched: " << after / 1024
        << " MB" << Qt::endl;

    form->ClosingWithoutQuestion = true;
    form->close();
    delete form;
    ShutdownDatabaseEngine();
    return 0;
}
