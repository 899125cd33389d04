// Browsing a large catalogue: start-up to a shown main window, building the group
// tree, the search for the whole catalogue, and the memory held after it.
//
//   bench_browse [CATALOGUE]   (made with vitrella-admin when missing:
//                               50 000 products, 2 000 groups, 50 pictures)

#include "BenchCatalogue.h"
#include "browse/CardView.h"
#include "browse/ListView.h"
#include "core/Settings.h"
#include "db/Firebird.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QTreeWidget>

namespace {

double milliseconds(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }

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
    QApplication::processEvents();
    const double startup = milliseconds(timer);

    double bestTree = 1e9;
    for (int i = 0; i < 5; ++i) {
        timer.restart();
        form->BuildGroupTree();
        bestTree = std::min(bestTree, milliseconds(timer));
    }
    int nodes = 0;
    for (QTreeWidgetItemIterator it(form->Tree()); *it; ++it)
        ++nodes;

    form->Tree()->setCurrentItem(form->Tree()->topLevelItem(0));
    double bestSearch = 1e9;
    for (int i = 0; i < 3; ++i) {
        timer.restart();
        form->btnFindClick();
        QApplication::processEvents();
        bestSearch = std::min(bestSearch, milliseconds(timer));
    }
    const size_t shown = form->Products().Visible().size();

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

    out << "catalogue: " << path << "\n";
    out << "start-up to a shown main window: " << QString::number(startup, 'f', 1) << " ms\n";
    out << "BuildGroupTree (" << nodes << " nodes, best of 5): " << QString::number(bestTree, 'f', 1) << " ms\n";
    out << "whole-catalogue search (query, filter, FillListView; " << shown << " of "
        << form->Products().Rows().size() << " products shown, best of 3): " << QString::number(bestSearch, 'f', 1) << " ms\n";
    out << "  steps: query " << QString::number(query, 'f', 1) << " ms, filter and cards " << QString::number(filter, 'f', 1)
        << " ms, FillListView " << QString::number(fill, 'f', 1) << " ms, painting " << QString::number(paint, 'f', 1) << " ms\n";
    out << "memory held after it: " << after / 1024 << " MB resident (" << before / 1024 << " MB before start-up)" << Qt::endl;

    form->ClosingWithoutQuestion = true;
    form->close();
    delete form;
    ShutdownDatabaseEngine();
    return 0;
}
