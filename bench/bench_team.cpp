// Several editors on one catalogue: N of them (1, 2, 4), each a thread with an
// attachment of its own, save distinct products one commit at a time for a few
// seconds; the saves per second for each N. Beside them, the median time from a
// save's commit to its event's arrival in another attachment (the listener the main
// window uses), and what the change triggers cost a 50 000-row update.
//
//   bench_team [SECONDS]   (3 per N; on a private server of scripts/fbserver.sh when
//                           firebird3.0-server is installed, else on a local file)

#include "db/ChangeEvents.h"
#include "db/Firebird.h"
#include "db/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ProductsPerEditor = 200;
constexpr int MaxEditors = 4;
constexpr int LatencySamples = 50;
constexpr int BigUpdateRows = 50000;

QTextStream out(stdout);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A private server while this lives; its address for a catalogue, or empty when none could start.
class PrivateServer {
public:
    explicit PrivateServer(const QString &folder) : m_folder(folder)
    {
        if (!QFileInfo(u"/usr/sbin/firebird"_s).isExecutable())
            return;
        QProcess script;
        script.start(u"bash"_s, {QStringLiteral(VITRELLA_FBSERVER), u"start"_s, folder});
        script.waitForFinished(-1);
        for (const QString &line : QString::fromUtf8(script.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(u"port="))
                m_port = line.mid(5).toInt();
            else if (line.startsWith(u"sysdba_password="))
                m_password = line.mid(16);
        }
        if (script.exitCode() != 0)
            m_port = 0;
    }
    ~PrivateServer()
    {
        if (m_port)
            QProcess::execute(u"bash"_s, {QStringLiteral(VITRELLA_FBSERVER), u"stop"_s, m_folder});
    }
    bool running() const { return m_port != 0; }
    QString address(const QString &file) const { return u"127.0.0.1/%1:%2/data/%3"_s.arg(m_port).arg(m_folder, file); }
    FbLogin login() const { return {u"SYSDBA"_s, m_password}; }

private:
    QString m_folder;
    int m_port = 0;
    QString m_password;
};

QString CodeOf(int editor, int i) { return u"E%1-%2"_s.arg(editor).arg(i, 4, 10, QChar(u'0')); }

void Execute(FbDatabase &database, const QString &sql)
{
    FbTransaction write(database, FbTransaction::Kind::Write);
    database.executeImmediate(write, sql);
    write.commit();
}

void FillCatalogue(const QString &path)
{
    FbDatabase database;
    database.connect(path);
    Execute(database, u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (1, 'Краски', 0, 1)"_s);
    FbTransaction write(database, FbTransaction::Kind::Write);
    FbStatement insert(write, u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES (?, ?, 1, 100)"_s);
    for (int editor = 0; editor < MaxEditors; ++editor)
        for (int i = 0; i < ProductsPerEditor; ++i) {
            insert.setText(0, CodeOf(editor, i));
            insert.setText(1, u"Эмаль "_s + CodeOf(editor, i));
            insert.execute(write);
        }
    write.commit();
}

// One editor: saves its own products in turn, one transaction each, until stop.
void Edit(const QString &path, int editor, const std::atomic<bool> &stop, std::atomic<long> &saves, std::atomic<bool> &failed)
{
    try {
        FbDatabase database;
        database.connect(path);
        FbTransaction write(database, FbTransaction::Kind::Write);
        FbStatement update(write, u"UPDATE PRODUCTS SET PRICE = ? WHERE CODE = ?"_s);
        for (long n = 0; !stop.load(); ++n) {
            update.setDouble(0, 100 + double(n % 1000) / 100);
            update.setText(1, CodeOf(editor, int(n % ProductsPerEditor)));
            update.execute(write);
            write.commit();
            saves.fetch_add(1);
        }
    } catch (const AppError &e) {
        out << "editor " << editor << ": " << e.message() << Qt::endl;
        failed = true;
    }
}

double SavesPerSecond(const QString &path, int editors, double seconds)
{
    std::atomic<bool> stop = false, failed = false;
    std::atomic<long> saves = 0;
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    for (int editor = 0; editor < editors; ++editor)
        threads.emplace_back(Edit, path, editor, std::cref(stop), std::ref(saves), std::ref(failed));
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    return failed ? 0 : saves.load() / (clock.nsecsElapsed() / 1e9);
}

// Runs the event loop until counter, which a slot connected before counts the listener's
// signal with, reaches count, or for at most ten seconds.
template <typename Signal>
bool WaitForSignals(CatalogueEvents &events, Signal signal, const int &counter, int count)
{
    if (counter >= count)
        return true;
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QObject::connect(&events, signal, &loop, [&] {
        if (counter >= count)
            loop.quit();
    });
    loop.exec();
    return counter >= count;
}

// From the return of a save's commit to the listener's signal, for one save at a time.
double MedianEventDelayMs(const QString &path, CatalogueEvents &events)
{
    int signalled = 0;
    Clock::time_point arrived;
    const QMetaObject::Connection connection = QObject::connect(&events, &CatalogueEvents::productsChanged, [&] {
        arrived = Clock::now();
        ++signalled;
    });
    FbDatabase database;
    database.connect(path);
    FbTransaction write(database, FbTransaction::Kind::Write);
    FbStatement update(write, u"UPDATE PRODUCTS SET PRICE = ? WHERE CODE = ?"_s);
    std::vector<double> delays;
    for (int n = 0; n < LatencySamples; ++n) {
        update.setDouble(0, 200 + n);
        update.setText(1, CodeOf(0, n % ProductsPerEditor));
        update.execute(write);
        write.commit();
        const Clock::time_point committed = Clock::now();
        if (!WaitForSignals(events, &CatalogueEvents::productsChanged, signalled, n + 1))
            break;
        delays.push_back(std::chrono::duration<double, std::milli>(arrived - committed).count());
    }
    QObject::disconnect(connection);
    return delays.size() == size_t(LatencySamples) ? median(delays) : -1;
}

// Seconds for one update of every one of BigUpdateRows products with the product
// trigger active or not, the middle of three turns each, taken in turns.
std::pair<double, double> BigUpdateSeconds(const QString &path)
{
    FbDatabase database;
    database.connect(path);
    Execute(database, u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                      " INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES ('B-' || :I, 'Болт', 1, 1);"
                      " I = I + 1; END END"_s.arg(BigUpdateRows));
    std::vector<double> with, without;
    for (int turn = 0; turn < 3; ++turn) {
        for (bool active : {true, false}) {
            Execute(database, u"ALTER TRIGGER PRODUCTS_CHANGED "_s + (active ? u"ACTIVE"_s : u"INACTIVE"_s));
            QElapsedTimer clock;
            clock.start();
            Execute(database, u"UPDATE PRODUCTS SET PRICE = PRICE + 1 WHERE CODE STARTING WITH 'B-'"_s);
            (active ? with : without).push_back(clock.nsecsElapsed() / 1e9);
        }
    }
    Execute(database, u"ALTER TRIGGER PRODUCTS_CHANGED ACTIVE"_s);
    return {median(with), median(without)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 3;
    QTemporaryDir folder;
    int status = 0;
    {
        PrivateServer server(folder.path());
        QString path;
        if (server.running()) {
            SetServerLogin(server.login());
            path = server.address(u"team.fdb"_s);
            out << "catalogue on a private Firebird server: " << path << Qt::endl;
        } else {
            path = folder.filePath(u"team.fdb"_s);
            out << "no Firebird server here: catalogue in a local file through the embedded engine: " << path << Qt::endl;
        }
        try {
            CreateCatalogue(path);
            FillCatalogue(path);
            CatalogueEvents events;
            events.start(path);
            int bursts = 0;
            QObject::connect(&events, &CatalogueEvents::productsChanged, [&] { ++bursts; });
            SavesPerSecond(path, 1, 1);   // the server's first pages and statements, counted nowhere
            for (int editors : {1, 2, MaxEditors}) {
                const double rate = SavesPerSecond(path, editors, seconds);
                out << editors << " editor(s): " << qRound(rate) << " saves/s in all, " << qRound(rate / editors)
                    << " each" << Qt::endl;
            }
            out << "median from a save's commit to its event in another attachment: "
                << QString::number(MedianEventDelayMs(path, events), 'f', 2) << " ms (" << LatencySamples << " saves)"
                << Qt::endl;
            const auto [with, without] = BigUpdateSeconds(path);
            out << "one update of " << BigUpdateRows << " products in one transaction, middle of 3: "
                << QString::number(with, 'f', 2) << " s with the change trigger, " << QString::number(without, 'f', 2)
                << " s without" << Qt::endl;
            // A company change after each piece marks where its deliveries end.
            int companies = 0;
            QObject::connect(&events, &CatalogueEvents::companyChanged, [&] { ++companies; });
            FbDatabase other;
            other.connect(path);
            Execute(other, u"UPDATE ENTERPRISE SET PHONE = '1'"_s);
            WaitForSignals(events, &CatalogueEvents::companyChanged, companies, 1);
            bursts = 0;
            Execute(other, u"UPDATE PRODUCTS SET PRICE = PRICE + 1 WHERE CODE STARTING WITH 'B-'"_s);
            Execute(other, u"UPDATE ENTERPRISE SET PHONE = '2'"_s);
            WaitForSignals(events, &CatalogueEvents::companyChanged, companies, 2);
            out << "signals the listener got for that update: " << bursts << Qt::endl;
        } catch (const AppError &e) {
            out << "failed: " << e.message() << Qt::endl;
            status = 1;
        }
        SetServerLogin(FbLogin());
    }
    ShutdownDatabaseEngine();
    return status;
}
