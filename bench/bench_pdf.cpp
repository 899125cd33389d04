// The PDF catalogue of a large selection: 1 000 products with their pictures from
// the 50 000-product demo catalogue, pages per second.
//
//   bench_pdf [CATALOGUE] [OUT.pdf]   (made with vitrella-admin when missing)

#include "BenchCatalogue.h"
#include "browse/CataloguePdf.h"
#include "browse/ProductSelection.h"
#include "db/CatalogueDatabase.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char **argv)
{
    // An explicitly set platform is kept. Otherwise the offscreen one lets QGuiApplication start
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    // Passes on at most the first argument, so the PDF path is never taken as the catalogue.
    const QString path = BenchCatalogue(argc > 1 ? 2 : 1, argv, 50000, 2000, 50);
    if (path.isEmpty())
        return 1;
    const QString pdf = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath() + QStringLiteral("/bench-catalogue.pdf");
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    ProductList list(dm);
    // An empty search text with all makers lists the whole catalogue.
    list.Open(ProductSearch{QString(), {}, AllMakersText, false});
    CataloguePdfData data;
    data.company = dm.qryEnterprise.Row();
    data.selection = QStringLiteral("первые 1 000 товаров");
    data.date = QDate::currentDate();
    // shown runs parallel to data.products, so index i in the picture callback finds the row of
    // product i.
    std::vector<const ProductListRow *> shown;
    // Takes the first 1 000 visible rows, or fewer if the catalogue shows fewer.
    for (int i : list.Visible()) {
        if (shown.size() == 1000)
            break;
        const ProductListRow &row = list.Rows()[size_t(i)];
        data.products.push_back({row.code, row.name, row.quantityPack, row.rest, row.price, row.comment()});
        shown.push_back(&row);
    }
    QElapsedTimer timer;
    // Only the PDF writing is timed; opening the list and collecting the rows are not.
    timer.start();
    WriteCataloguePdf(pdf, data, [&](int i) { return list.SmallImage(*shown[size_t(i)]); }, {});
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The page count comes from the product count, not from the written file.
    const int pages = CataloguePdfPageCount(int(data.products.size()));
    out << "PDF catalogue of " << data.products.size() << " products with pictures: " << pages << " pages in "
        << QString::number(seconds, 'f', 2) << " s, " << QString::number(pages / seconds, 'f', 1) << " pages/s, "
        << QFileInfo(pdf).size() / 1024 << " KB (" << pdf << ")" << Qt::endl;
    dm.Disconnect();
    ShutdownDatabaseEngine();
    return 0;
}
