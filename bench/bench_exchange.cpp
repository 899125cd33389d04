// The update package on a large catalogue: writing and reading the exchange file,
// loading it into an empty catalogue, loading it again with 5 % of the prices and
// stock changed, a load that changes every price and fails at its last line, and
// loading it into a catalogue holding 1 000 products it lacks;
// beside them, the raw rate at which the data layer inserts the same rows. Last,
// publishing the whole catalogue without pictures (vitr.txt packed into vitr.7z), with the
// most memory the process held while it ran.
//
//   bench_exchange [CATALOGUE ...]   (each in turn, e.g. /work/cat/c50k.fdb /work/cat/c500k.fdb; by
//                                     default one made with vitrella-admin when missing: 50 000
//                                     products, 2 000 groups). Each is copied first, and only the copy
//                                     is opened and published.

#include "BenchCatalogue.h"
#include "ProcessMemory.h"
#include "RawInsertRate.h"
#include "db/CatalogueDatabase.h"
#include "db/LoadHistory.h"
#include "db/Schema.h"
#include "exchange/ExchangeFile.h"
#include "exchange/Loader.h"
#include "exchange/Publisher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

double seconds(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e9; }

// A load's commit waits for the disk, whose speed wanders from minute to minute: the
// raw insert and the update load are measured in turns, and the middle of several
// turns is the figure.
constexpr int Runs = 5;
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString listed(const std::vector<double> &values, int decimals)
{
    QStringList all;
    for (double value : values)
        all << QString::number(value, 'f', decimals);
    return all.join(QStringLiteral(", "));
}

std::vector<ProductRow> readProducts(TDM &dm)
{
    FbStatement query(dm.trRead, QStringLiteral("SELECT ") + PackageProductColumns + QStringLiteral(" FROM PRODUCTS"));
    std::vector<ProductRow> rows;
    query.open(dm.trRead);
    while (query.fetch())
        rows.push_back(ReadPackageColumns(query));
    query.close();
    return rows;
}

void run(const QString &given, QTextStream &out)
{
    QTemporaryDir work;
    const QString exchangeFile = work.filePath(QStringLiteral("vitr.txt"));
    // Only a copy is opened (and published): attaching a catalogue may write to it.
    const QString source = work.filePath(QStringLiteral("source.fdb"));
    QFile::copy(given, source);
    QFile(source).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    std::vector<ProductGroupRow> groups;
    std::vector<ProductRow> products;
    {
        TDM dm;
        dm.DatabaseName = source;
        dm.Connect();
        groups = dm.qryProductGroups.Rows();
        products = readProducts(dm);
    }
    QElapsedTimer timer;
    timer.start();
    WriteExchangeFile(exchangeFile, groups, products);
    const double write = seconds(timer);
    timer.restart();
    ExchangeData package = ReadExchangeFile(exchangeFile);
    const double read = seconds(timer);
    const double lines = double(package.groups.size() + package.products.size() + 2);
    LoadOptions options;
    options.loadImages = false;

    const auto fresh = [&](const QString &name) {
        const QString path = work.filePath(name);
        CreateCatalogue(path);
        return path;
    };

    TDM dm;
    dm.DatabaseName = fresh(QStringLiteral("customer.fdb"));
    dm.Connect();
    timer.restart();
    LoadPackage(dm, package, options);
    const double freshLoad = seconds(timer);

    // In turns: the raw rate (the same rows inserted through the data layer in one
    // transaction into a new catalogue), then an update load with 5 % of the prices
    // and stock changed anew.
    std::vector<double> rawRates, updateLoads, ratios;
    LoadSummary updated;
    for (int round = 0; round < Runs; ++round) {
        rawRates.push_back(RawInsertRate(work.filePath(QStringLiteral("raw%1.fdb").arg(round)), products));
        for (size_t i = 0; i < package.products.size(); i += 20) {
            package.products[i].price = package.products[i].price + Money::fromInt(1);
            package.products[i].rest = package.products[i].rest + Money::fromInt(3);
        }
        timer.restart();
        updated = LoadPackage(dm, package, options);
        updateLoads.push_back(seconds(timer));
        ratios.push_back(lines / updateLoads.back() / rawRates.back());
    }
    const double rawRate = median(rawRates);
    const double updateLoad = median(updateLoads);
    // What the load's recording of its changes costs: the same record written again
    // (and undone), the part of the load that writes the history.
    timer.restart();
    EnsureLoadHistoryTable(dm.dbMain);
    RecordLoadChanges(dm, updated.changes.loaded, updated.changes.changes);
    const double recording = seconds(timer);
    dm.trWrite.rollback();

    // A load that changes every price and then fails at its last line (a code equal to the
    // first one but for a trailing blank, which only the engine refuses): all of it undone.
    ExchangeData failing = package;
    for (ExchangeProduct &line : failing.products)
        line.price = line.price + Money::fromInt(1);
    failing.products.back().code = failing.products.front().code + u' ';
    const QString priceSum = QStringLiteral("SELECT SUM(PRICE) FROM PRODUCTS");
    const double pricesBefore = dm.qryCommand(priceSum).value(0).toDouble();
    QString failure;
    timer.restart();
    try {
        LoadPackage(dm, failing, options);
    } catch (const AppError &e) {
        failure = e.message();
    }
    const double failedLoad = seconds(timer);
    dm.trRead.commitRetaining();
    const bool pricesKept = dm.qryCommand(priceSum).value(0).toDouble() == pricesBefore;

    {
        FbStatement insert(dm.trWrite, QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRICE) VALUES (?, 'Лишний', 1)"));
        for (int i = 0; i < 1000; ++i) {
            insert.setText(0, QStringLiteral("EXTRA-%1").arg(i));
            insert.execute(dm.trWrite);
        }
        dm.CommitWrite();
    }
    timer.restart();
    LoadPackage(dm, package, options);
    const double deletingLoad = seconds(timer);
    const int left = dm.qryCommand(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS WHERE CODE STARTING WITH 'EXTRA-'")).value(0).toInt();

    out << "catalogue: " << products.size() << " products, " << groups.size() << " groups\n";
    out << "write vitr.txt: " << QString::number(write, 'f', 3) << " s; read and parse it: " << QString::number(read, 'f', 3) << " s\n";
    out << "raw insert through the data layer, middle of " << Runs << ": " << qRound(rawRate) << " rows/s (each: "
        << listed(rawRates, 0) << ")\n";
    out << "fresh load: " << QString::number(freshLoad, 'f', 2) << " s, " << qRound(lines / freshLoad) << " lines/s ("
        << QString::number(lines / freshLoad / rawRate, 'f', 2) << "x raw)\n";
    out << "update load (5 % changed), middle of " << Runs << ": " << QString::number(updateLoad, 'f', 3) << " s, "
        << qRound(lines / updateLoad) << " lines/s (each: " << listed(updateLoads, 3) << " s)\n";
    out << "  update load / raw insert of the same turn, middle of " << Runs << ": " << QString::number(median(ratios), 'f', 2)
        << "x (each: " << listed(ratios, 2) << ")\n";
    out << "  recording its " << updated.changes.changes.size() << " changes (" << ChangeCountsText(updated.changes)
        << "): " << QString::number(recording * 1000, 'f', 1) << " ms, " << QString::number(recording / updateLoad * 100, 'f', 1)
        << " % of the load\n";
    out << "load changing every price and failing at its last line: " << QString::number(failedLoad, 'f', 2)
        << " s until undone (prices as before: " << (pricesKept ? "yes" : "NO") << "; " << failure << ")\n";
    out << "load deleting 1 000 absent products: " << QString::number(deletingLoad, 'f', 2) << " s in all (" << left
        << " left)" << Qt::endl;
    dm.Disconnect();

    // Every picture is older than the date, so only the product data is read, written and packed.
    // A publish numbers its package in the catalogue (the copy), with a key of its own.
    package = {};
    products = {};
    double publish = 0;
    double publishPeak = 0;
    PublishSummary published;
    {
        TDM catalogue;
        catalogue.DatabaseName = source;
        catalogue.Connect();
        QTemporaryDir target;
        PublishOptions publishOptions;
        publishOptions.directory = target.path();
        publishOptions.since = QDate(9999, 1, 1);
        publishOptions.keyPath = work.filePath(QStringLiteral("supplier.key"));
        ResetPeakMemory();
        timer.restart();
        published = PublishPackage(catalogue, publishOptions);
        publish = seconds(timer);
        publishPeak = PeakMemoryMb();
        catalogue.Disconnect();
    }
    out << "publish without pictures: " << QString::number(publish, 'f', 2) << " s (" << published.products
        << " products, " << published.pictures << " pictures); the process held at most "
        << QString::number(publishPeak, 'f', 0) << " MB while it ran" << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList catalogues;
    for (int i = 1; i < argc; ++i) {
        char *one[] = {argv[0], argv[i]};
        catalogues << BenchCatalogue(2, one, 50000, 2000, 50);
    }
    if (argc == 1)
        catalogues << BenchCatalogue(argc, argv, 50000, 2000, 50);
    for (const QString &source : catalogues) {
        if (source.isEmpty())
            return 1;
        out << "\n## " << source << "\n";
        run(source, out);
    }
    ShutdownDatabaseEngine();
    return 0;
}
