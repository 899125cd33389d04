// Inserting product rows: the data layer against a bare prepared INSERT through
// the Firebird OO API, both in one transaction into a new catalogue.

#include "RawInsertRate.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <firebird/Interface.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Firebird;

namespace {

// Sixteen placeholders in the order of the column list; the bare loop fills them by that index, so
// IMAGE, SMALLIMAGE, CHECKSUM and UPDATEDATE (indices 3, 4, 11 and 12) are never set and go in as
// null.
const char InsertSql[] =
    "INSERT INTO PRODUCTS (CODE, NAME, DESCRIPTION, IMAGE, SMALLIMAGE, PRODUCTGROUPCODE, PRICE, MAKER, ISSTOCK,"
    " ISORDER, QUANTITYPACK, CHECKSUM, UPDATEDATE, REST, BARCODE, ISNEW)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Builds count rows from their index alone, so every round inserts the same data: i = 42 gives
// code NV-000042, group 43, price 52.5 and rest 42, and every eighth row is new.
std::vector<ProductRow> makeRows(int count)
{
    std::vector<ProductRow> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        ProductRow p;
        p.code = QStringLiteral("NV-%1").arg(i, 6, 10, QLatin1Char('0'));
        p.name = QStringLiteral("Болт шестигранный оцинкованный М%1, арт. %2").arg(6 + i % 10).arg(i);
        p.description = QStringLiteral("Надёжный товар для дома и профессиональной работы.");
        p.productGroupCode = 1 + i % 2000;
        p.price = 10.5 + i % 1000;
        p.maker = QStringLiteral("Норванта");
        p.isStock = 1;
        p.quantityPack = 10;
        p.rest = i % 500;
        p.barcode = QStringLiteral("46%1").arg(i, 11, 10, QLatin1Char('0'));
        p.isNew = i % 8 == 0;
        rows.push_back(p);
    }
    return rows;
}

// The same rows as the engine wants them, prepared before the clock starts.
struct BareRow {
    // Text is already converted to UTF-8 std::string here, so the timed loop only copies bytes
    // into the message.
    std::string code, name, description, maker, barcode;
    int group;
    double price, pack, rest;
    short isStock, isNew;
};

// Attaches as SYSDBA through the embedded engine, prepares the INSERT once and reuses one message
// buffer for every row, then commits once. The rate is rows divided by the seconds of the loop and
// the commit together.
double bareRate(const QString &path, const std::vector<ProductRow> &rows)
{
    std::vector<BareRow> bare;
    for (const ProductRow &r : rows)
        bare.push_back({r.code.toStdString(), r.name.toStdString(), r.description.toStdString(), r.maker.toStdString(),
                        r.barcode.toStdString(), r.productGroupCode, r.price, r.quantityPack, r.rest, r.isStock, r.isNew});

    IMaster *master = fb_get_master_interface();
    ThrowStatusWrapper status(master->getStatus());
    IProvider *provider = master->getDispatcher();
    IXpbBuilder *dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");
    dpb->insertString(&status, isc_dpb_config, "Providers=Engine12");
    const QByteArray file = QFile::encodeName(path);
    IAttachment *att = provider->attachDatabase(&status, file.constData(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    ITransaction *tra = att->startTransaction(&status, 0, nullptr);
    IStatement *stmt = att->prepare(&status, tra, 0, InsertSql, 3, 0);
    IMessageMetadata *meta = stmt->getInputMetadata(&status);
    std::vector<unsigned char> buffer(meta->getMessageLength(&status));
    auto nullAt = [&](unsigned i) { return reinterpret_cast<short *>(buffer.data() + meta->getNullOffset(&status, i)); };
    std::vector<unsigned> offsets, nulls;
    // Every parameter starts as null (-1); text and value clear the flag only for the columns they
    // fill, so the unset columns stay null in every row.
    for (unsigned i = 0; i < 16; ++i) {
        offsets.push_back(meta->getOffset(&status, i));
        nulls.push_back(meta->getNullOffset(&status, i));
        *nullAt(i) = -1;
    }
    // A VARCHAR in the message is a two-byte length followed by the bytes: "NV-000042" goes in as
    // length 9, then its nine bytes.
    auto text = [&](unsigned i, const std::string &s) {
        const unsigned short length = static_cast<unsigned short>(s.size());
        std::memcpy(buffer.data() + offsets[i], &length, 2);
        std::memcpy(buffer.data() + offsets[i] + 2, s.data(), s.size());
        *reinterpret_cast<short *>(buffer.data() + nulls[i]) = 0;
    };
    // Copies sizeof v raw bytes, so the C++ type passed (int, double, short) decides how many
    // bytes are written.
    auto value = [&](unsigned i, const auto &v) {
        std::memcpy(buffer.data() + offsets[i], &v, sizeof v);
        *reinterpret_cast<short *>(buffer.data() + nulls[i]) = 0;
    };

    QElapsedTimer timer;
    timer.start();
    for (const BareRow &r : bare) {
        text(0, r.code);
        text(1, r.name);
        text(2, r.description);
        value(5, r.group);
        value(6, r.price);
        text(7, r.maker);
        value(8, r.isStock);
        // ISORDER is 0 in every row.
        value(9, short(0));
        value(10, r.pack);
        value(13, r.rest);
        text(14, r.barcode);
        value(15, r.isNew);
        stmt->execute(&status, tra, meta, buffer.data(), nullptr, nullptr);
    }
    // The commit is inside the timed span, as in the data layer's figure, so both rates count the
    // whole transaction.
    tra->commit(&status);
    const double seconds = timer.nsecsElapsed() / 1e9;
    meta->release();
    stmt->free(&status);
    att->detach(&status);
    dpb->dispose();
    provider->release();
    status.dispose();
    return bare.size() / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The first argument is the row count, 50 000 without one.
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    QTemporaryDir dir;
    const std::vector<ProductRow> rows = makeRows(count);
    QTextStream out(stdout);
    double bestLayer = 0, bestBare = 0;
    // Each round inserts into two new files, one for each side, so neither sees the other's rows;
    // the highest rate of the three is kept for each.
    for (int round = 0; round < 3; ++round) {
        const QString bare = dir.filePath(QStringLiteral("bare%1.fdb").arg(round));
        const QString layer = dir.filePath(QStringLiteral("layer%1.fdb").arg(round));
        CreateCatalogue(bare);
        bestBare = std::max(bestBare, bareRate(bare, rows));
        bestLayer = std::max(bestLayer, RawInsertRate(layer, rows));
    }
    out << "insert " << count << " product rows, one transaction, best of 3:\n";
    out << "  bare prepared INSERT (OO API): " << qRound(bestBare) << " rows/s\n";
    out << "  data layer (TDM::qryProduct.Insert): " << qRound(bestLayer) << " rows/s\n";
    // Above 1 the data layer inserted faster than the bare INSERT, below 1 slower.
    out << "  ratio layer/bare: " << QString::number(bestLayer / bestBare, 'f', 2) << Qt::endl;
    ShutdownDatabaseEngine();
    return 0;
}
