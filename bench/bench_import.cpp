// The price-list import on a large catalogue: a price list of all its products read
// into the preview as the program reads it (in the reading process, each row taken into the
// preview as it arrives), beside LibreOffice converting the same file to csv, then all
// its rows imported (5 % with a new price) beside the update load of the exchange
// benchmark on an equal catalogue and the raw insert rate of the data layer, all
// measured in one run, with the most memory this process and the reading process held.
//
//   bench_import [CATALOGUE ...] [--csv]
//       each catalogue in turn (e.g. /work/cat/c50k.fdb /work/cat/c500k.fdb; copied first, and only
//       the copy is opened); by default one made with vitrella-admin when missing: 50 000
//       products, 2 000 groups, no pictures, as bench-50000-nopictures.fdb in the temporary
//       folder. The price list is a workbook (.xlsx); with --csv a csv file.

#include "BenchCatalogue.h"
#include "ProcessMemory.h"
#include "RawInsertRate.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/ExchangeFile.h"
#include "exchange/Loader.h"
#include "exchange/PriceListImport.h"
#include "exchange/Publisher.h"
#include "exchange/SheetReadProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <xlsxwriter.h>

#include <optional>

#include <sys/resource.h>

namespace {

double seconds(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e9; }

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// The most memory any finished child process held, in MB.
double ChildPeakMemoryMb()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024.0;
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

void writeText(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t column, const QString &text)
{
    if (!text.isEmpty())
        worksheet_write_string(sheet, row, column, text.toUtf8().constData(), nullptr);
}

// The catalogue's products as a supplier's price list: a header row, then one row
// a product; every twentieth product with its price one rouble up.
int writePriceList(const QString &path, const std::vector<ProductRow> &products)
{
    lxw_workbook *workbook = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "Прайс");
    const char *const header[] = {"Код", "Наименование", "Группа", "Цена", "В упаковке", "Описание", "Торговая марка",
                                  "Склад", "Штрихкод"};
    for (lxw_col_t c = 0; c < 9; ++c)
        worksheet_write_string(sheet, 0, c, header[c], nullptr);
    int changed = 0;
    for (size_t i = 0; i < products.size(); ++i) {
        const ProductRow &p = products[i];
        const lxw_row_t r = lxw_row_t(i + 1);
        double price = p.price;
        if (i % 20 == 0) {
            price += 1;
            ++changed;
        }
        writeText(sheet, r, 0, p.code);
        writeText(sheet, r, 1, p.name);
        worksheet_write_number(sheet, r, 2, p.productGroupCode, nullptr);
        worksheet_write_number(sheet, r, 3, price, nullptr);
        worksheet_write_number(sheet, r, 4, p.quantityPack, nullptr);
        writeText(sheet, r, 5, p.description);
        writeText(sheet, r, 6, p.maker);
        worksheet_write_number(sheet, r, 7, p.rest, nullptr);
        writeText(sheet, r, 8, p.barcode);
    }
    if (workbook_close(workbook) != LXW_NO_ERROR)
        return -1;
    return changed;
}

// The same price list as csv (';', UTF-8), as a spreadsheet exports it.
int writePriceListCsv(const QString &path, const std::vector<ProductRow> &products)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    const auto quoted = [](QString text) {
        if (text.contains(u';') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r'))
            text = u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
        return text;
    };
    QString text = QStringLiteral("Код;Наименование;Группа;Цена;В упаковке;Описание;Торговая марка;Склад;Штрихкод\r\n");
    int changed = 0;
    for (size_t i = 0; i < products.size(); ++i) {
        const ProductRow &p = products[i];
        double price = p.price;
        if (i % 20 == 0) {
            price += 1;
            ++changed;
        }
        text += quoted(p.code) + u';' + quoted(p.name) + u';' + QString::number(p.productGroupCode) + u';'
            + QString::number(price, 'f', 2) + u';' + QString::number(p.quantityPack) + u';' + quoted(p.description)
            + u';' + quoted(p.maker) + u';' + QString::number(p.rest) + u';' + quoted(p.barcode) + QStringLiteral("\r\n");
        if (text.size() > (1 << 20)) {
            file.write(text.toUtf8());
            text.clear();
        }
    }
    file.write(text.toUtf8());
    return changed;
}

// One conversion of the workbook to csv by LibreOffice with the given profile; none
// when it failed or left no csv.
std::optional<double> sofficeConversion(const QString &soffice, const QString &profile, const QString &workbook,
                                        const QString &outDir)
{
    const QString csv = outDir + u'/' + QFileInfo(workbook).completeBaseName() + QStringLiteral(".csv");
    QFile::remove(csv);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(soffice, {QStringLiteral("--headless"), QStringLiteral("--calc"),
                            QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                            QStringLiteral("--convert-to"), QStringLiteral("csv"), QStringLiteral("--outdir"), outDir,
                            workbook});
    if (!process.waitForStarted() || !process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    const double elapsed = seconds(timer);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !QFile::exists(csv))
        return std::nullopt;
    return elapsed;
}

void run(const QString &source, bool csv, QTextStream &out)
{
    QTemporaryDir work;
    // The import changes the catalogue, so it works on a copy.
    const QString catalogue = work.filePath(QStringLiteral("import.fdb"));
    QFile::copy(source, catalogue);
    QFile(catalogue).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    std::vector<ProductGroupRow> groups;
    std::vector<ProductRow> products;
    {
        TDM dm;
        dm.DatabaseName = catalogue;
        dm.Connect();
        groups = dm.qryProductGroups.Rows();
        products = readProducts(dm);
        dm.Disconnect();
    }
    out << "catalogue: " << products.size() << " products, " << groups.size() << " groups\n";

    const QString workbook = work.filePath(csv ? QStringLiteral("price.csv") : QStringLiteral("price.xlsx"));
    const int priceChanges = csv ? writePriceListCsv(workbook, products) : writePriceList(workbook, products);
    if (priceChanges < 0) {
        out << "could not write " << workbook << Qt::endl;
        return;
    }
    out << (csv ? "csv price list: " : "workbook: ") << products.size() << " rows and a header, " << priceChanges
        << " with a new price, " << QFileInfo(workbook).size() / 1024 << " KiB" << Qt::endl;

    // 1. Reading the price list into the preview.
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    PriceListColumns columns;
    columns.firstRow = 2;
    QElapsedTimer timer;
    // As the program reads it: in the reading process, each row into the preview as it arrives.
    const double before = PeakMemoryMb();
    ResetPeakMemory();
    timer.start();
    PriceListPreview preview = ReadPriceListApart(workbook, columns, dm, 0);
    const double readTime = seconds(timer);
    const double readPeak = PeakMemoryMb();
    const double readerPeak = ChildPeakMemoryMb();
    int changedRows = 0;
    for (const PriceListRow &row : preview.rows)
        changedRows += ChangeOf(row) == RowChange::Changed;
    out << "\n[1] reading the price list into the preview\n";
    out << "  ReadPriceListApart: " << fixed(readTime, 3) << " s, " << qRound(preview.rows.size() / readTime)
        << " rows/s (" << preview.rows.size() << " rows, " << changedRows << " would change"
        << (preview.failed ? QStringLiteral(", FAILED: ") + preview.failure : QString()) << ")\n";
    out << "  memory: this process held at most " << fixed(readPeak, 0) << " MB while reading (" << fixed(before, 0)
        << " MB before, most of it the benchmark's own copy of the products); the reading process at most "
        << fixed(readerPeak, 0) << " MB" << Qt::endl;
    // Beside it, the table read whole (ReadSheetFileApart), then ReadPriceList over it, and the
    // read in this process.
    timer.restart();
    const SheetTable sheet = ReadSheetFileApart(workbook);
    const double readSheet = seconds(timer);
    timer.restart();
    const PriceListPreview overTable = ReadPriceList(sheet, columns, dm, 0);
    const double readRows = seconds(timer);
    timer.restart();
    const int rowsHere = ReadSheetFile(workbook).rowCount();
    const double readHere = seconds(timer);
    out << "  beside it: ReadSheetFileApart " << fixed(readSheet, 3) << " s (" << sheet.rowCount() << " rows x "
        << sheet.columnCount << " columns) + ReadPriceList over the table " << fixed(readRows, 3) << " s ("
        << overTable.rows.size() << " rows) = " << fixed(readSheet + readRows, 3) << " s; ReadSheetFile in this process "
        << fixed(readHere, 3) << " s (" << rowsHere << " rows)" << Qt::endl;

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        out << "  soffice is not on PATH: LibreOffice's conversion not measured" << Qt::endl;
    } else {
        // A fresh profile: the first run also builds it (cold), the second finds it made (warm).
        const QString profile = work.filePath(QStringLiteral("lo-profile"));
        const QString csvDir = work.filePath(QStringLiteral("csv"));
        QDir().mkpath(profile);
        QDir().mkpath(csvDir);
        const std::optional<double> cold = sofficeConversion(soffice, profile, workbook, csvDir);
        const std::optional<double> warm = sofficeConversion(soffice, profile, workbook, csvDir);
        if (cold)
            out << "  soffice --convert-to csv, cold (new profile made in the run): " << fixed(*cold, 3)
                << " s; read/soffice: " << fixed(readTime / *cold, 3) << "\n";
        else
            out << "  soffice --convert-to csv, cold: failed\n";
        if (warm)
            out << "  soffice --convert-to csv, warm (profile made by the run before): " << fixed(*warm, 3)
                << " s; read/soffice: " << fixed(readTime / *warm, 3) << "\n";
        else
            out << "  soffice --convert-to csv, warm: failed\n";
        out.flush();
    }

    // 2. Importing every row.
    for (PriceListRow &row : preview.rows)
        row.isSelect = true;
    PriceListImportOptions options;
    const double beforeImport = PeakMemoryMb();
    ResetPeakMemory();
    timer.restart();
    const PriceListImportSummary summary = ImportPriceList(dm, preview.rows, options, {}, preview.catalogueChanges);
    const double import = seconds(timer);
    const double importPeak = PeakMemoryMb();
    const double importRate = preview.rows.size() / import;
    // What the import left: the prices that now differ from the catalogue's own.
    int newPrices = 0;
    {
        QHash<QString, double> before;
        for (const ProductRow &p : products)
            before.insert(p.code, p.price);
        FbStatement query(dm.trRead, QStringLiteral("SELECT CODE, PRICE FROM PRODUCTS"));
        query.open(dm.trRead);
        while (query.fetch())
            newPrices += qAbs(query.getDouble(1) - before.value(query.getText(0))) > 0.005;
        query.close();
    }
    dm.Disconnect();

    // The exchange benchmark's figures on an equal catalogue: the raw insert rate and
    // the update load with 5 % of the prices and stock changed.
    const QString exchangeFile = work.filePath(QStringLiteral("vitr.txt"));
    WriteExchangeFile(exchangeFile, groups, products);
    ExchangeData package = ReadExchangeFile(exchangeFile);
    const double lines = double(package.groups.size() + package.products.size() + 2);
    const auto fresh = [&](const QString &name) {
        const QString path = work.filePath(name);
        CreateCatalogue(path);
        return path;
    };
    const double rawRate = RawInsertRate(work.filePath(QStringLiteral("raw.fdb")), products);
    double updateLoad = 0;
    {
        LoadOptions loadOptions;
        loadOptions.loadImages = false;
        TDM customer;
        customer.DatabaseName = fresh(QStringLiteral("customer.fdb"));
        customer.Connect();
        LoadPackage(customer, package, loadOptions);
        for (size_t i = 0; i < package.products.size(); i += 20) {
            package.products[i].price = package.products[i].price + Money::fromInt(1);
            package.products[i].rest = package.products[i].rest + Money::fromInt(3);
        }
        timer.restart();
        LoadPackage(customer, package, loadOptions);
        updateLoad = seconds(timer);
        customer.Disconnect();
    }
    // The import once more on the very catalogue the load just wrote, so that both work on
    // the same file in the same state: the price list undoes the load's changes.
    double importOnLoaded = 0;
    {
        TDM customer;
        customer.DatabaseName = work.filePath(QStringLiteral("customer.fdb"));
        customer.Connect();
        PriceListPreview again = ReadPriceList(sheet, columns, customer, 0);
        for (PriceListRow &row : again.rows)
            row.isSelect = true;
        timer.restart();
        ImportPriceList(customer, again.rows, options, {}, again.catalogueChanges);
        importOnLoaded = seconds(timer);
        customer.Disconnect();
    }
    const double loadLineRate = lines / updateLoad;
    const double loadProductRate = package.products.size() / updateLoad;

    out << "\n[2] importing " << preview.rows.size() << " ticked rows\n";
    out << "  ImportPriceList: " << fixed(import, 2) << " s, " << qRound(importRate) << " rows/s (updated "
        << summary.updated << ", added " << summary.added << ", skipped " << summary.skipped.size() << "; "
        << newPrices << " prices now differ from the catalogue's); this process held at most " << fixed(importPeak, 0)
        << " MB (" << fixed(beforeImport, 0) << " MB before)\n";
    out << "  exchange update load (5 % changed): " << fixed(updateLoad, 2) << " s, " << qRound(loadLineRate)
        << " lines/s as the exchange benchmark counts them, " << qRound(loadProductRate) << " product lines/s\n";
    out << "  raw insert through the data layer: " << qRound(rawRate) << " rows/s\n";
    out << "  ImportPriceList on the catalogue the load wrote: " << fixed(importOnLoaded, 2) << " s; ratio to the load: "
        << fixed(updateLoad / importOnLoaded, 2) << "\n";
    out << "  ratio import/update load: " << fixed(importRate / loadLineRate, 2) << " (lines), "
        << fixed(importRate / loadProductRate, 2) << " (product lines)\n";
    // The import takes the stored products the preview read; with that read counted too:
    out << "  ratio (preview rows + import)/update load: "
        << fixed((preview.rows.size() / (readRows + import)) / loadProductRate, 2) << " (product lines)\n";
    out << "  ratio import/raw insert: " << fixed(importRate / rawRate, 2) << "\n";
    out << "  ratio update load/raw insert: " << fixed(loadLineRate / rawRate, 2) << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    bool csv = false;
    QStringList given;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--csv") == 0)
            csv = true;
        else
            given << QFile::decodeName(argv[i]);
    }
    // No pictures: the import and the load touch only the product data, and the
    // copy stays small. A file of its own, since the other benchmarks' 50 000-product
    // catalogue, shared by its name, has pictures.
    if (given.isEmpty())
        given << QDir::tempPath() + QStringLiteral("/bench-50000-nopictures.fdb");
    for (const QString &path : std::as_const(given)) {
        QByteArray encoded = QFile::encodeName(path);
        char *one[] = {argv[0], encoded.data()};
        const QString source = BenchCatalogue(2, one, 50000, 2000, 0);
        if (source.isEmpty())
            return 1;
        out << "\n## " << source << "\n";
        try {
            run(source, csv, out);
        } catch (const AppError &e) {
            out << "FAILED: " << e.message() << "\n  " << e.detail() << Qt::endl;
        }
    }
    ShutdownDatabaseEngine();
    return 0;
}
