// The update archive as the customer waits for it: for each way of packing the exchange
// file, the archive's size beside 7-Zip's own (`7zz a`, the Debian package 7zip), the time
// to pack it, and the customer's whole update at 10 Mbit/s: downloading the archive, unpacking
// it as the program does (Extract7zMember) and reading and loading the exchange file (the same
// for every way, measured once: a fresh load into an empty catalogue). Each is tried with
// libarchive's 7z writer, which the program packs with, and with 7zz's PPMd at other model
// orders and memory sizes, which libarchive reads but cannot write.
//
// Usage: bench_pack [INPUT ...] [RUNS]
//   INPUT: a number of product lines of a generated exchange-like file, or the path of an
//   exchange file or of a package archive (vitr.7z, its vitr.txt is taken); by default
//   50000 and 500000 lines in one run. RUNS: the best of how many runs (3, one above 100 000
//   lines); a lone number after the first input is taken for it, as in "bench_pack 50000 3".

#include "core/AppError.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/ExchangeFile.h"
#include "exchange/Loader.h"
#include "core/TextFile.h"
#include "exchange/Packer.h"

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Picks uniformly over the whole vector; the vector must not be empty, since the upper bound is
// size() - 1.
template <typename T>
const T &Pick(std::mt19937 &random, const std::vector<T> &items)
{
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
}

// Both bounds are inclusive: Between(random, 0, 9) yields any of the ten digits.
int Between(std::mt19937 &random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

// Builds a 13-digit code: the prefix 460, nine random digits to reach 12, then a check digit.
// Digits at even positions (0-based) weigh 1 and digits at odd positions weigh 3. A weighted sum
// of 57 gives (10 - 7) % 10 = 3; a sum of 60 gives (10 - 0) % 10 = 0, not 10.
QString Ean13(std::mt19937 &random)
{
    QString digits = u"460"_s;
    while (digits.size() < 12)
        digits += QChar(u'0' + Between(random, 0, 9));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (digits[i].unicode() - u'0') * (i % 2 ? 3 : 1);
    return digits + QChar(u'0' + (10 - sum % 10) % 10);
}

// A catalogue as a supplier exports it: groups, then products whose names and
// descriptions are assembled from a trade's vocabulary with numbers in between,
// so the text repeats the way real catalogue text does, but never verbatim.
QByteArray ExchangeLike(int products)
{
    // A fixed seed makes the same product count produce the same bytes on every run, so sizes and
    // times stay comparable between runs.
    std::mt19937 random(20240601);
    const std::vector<QString> makers = {
        u"Норванта"_s, u"Техноплюс"_s, u"Сибинструмент"_s, u"Bosch"_s, u"Makita"_s, u"Зубр"_s,
        u"Энкор"_s, u"Kraftool"_s, u"Stayer"_s, u"Fischer"_s, u"Hettich"_s, u"Волжский крепёж"_s,
        u"Уральская сталь"_s, u"Metabo"_s, u"Интерскол"_s, u"Gross"_s, u"Matrix"_s, u"Сибртех"_s,
    };
    const std::vector<QString> kinds = {
        u"Болт шестигранный"_s, u"Гайка"_s, u"Шайба плоская"_s, u"Саморез по дереву"_s, u"Дюбель"_s,
        u"Анкер клиновой"_s, u"Сверло по металлу"_s, u"Бита крестовая"_s, u"Ключ рожковый"_s,
        u"Отвёртка"_s, u"Петля мебельная"_s, u"Уголок крепёжный"_s, u"Хомут червячный"_s,
        u"Шуруп кровельный"_s, u"Заклёпка вытяжная"_s, u"Круг отрезной"_s, u"Кисть малярная"_s,
        u"Лента малярная"_s, u"Перчатки рабочие"_s, u"Удлинитель"_s, u"Розетка накладная"_s,
    };
    const std::vector<QString> variants = {
        u"(стандарт)"_s, u"оцинкованный"_s, u"нержавеющая сталь"_s, u"латунь"_s, u"усиленный"_s,
        u"с пресс-шайбой"_s, u"чёрный"_s, u"белый"_s, u"DIN 933"_s, u"ГОСТ 7798-70"_s, u"упаковка"_s,
    };
    const std::vector<QString> sentences = {
        u"Надёжное качество для дома и дачи."_s,
        u"Изготовлен из закалённой стали с антикоррозийным покрытием."_s,
        u"Подходит для монтажа в бетон<SEMICOLON> кирпич и дерево."_s,
        u"Поставляется в картонной коробке."_s,
        u"Гарантия производителя %1 месяцев."_s,
        u"Размер %1х%2 мм<SEMICOLON> масса %3 г."_s,
        u"Рекомендуется для профессионального применения."_s,
        u"Класс прочности %1.%2."_s,
        u"Температура эксплуатации от -%1 до +%2 °C."_s,
        u"Соответствует требованиям ГОСТ."_s,
        u"В упаковке %1 шт."_s,
        u"Не требует специального инструмента.<BR>Легко устанавливается."_s,
        u"Цвет: серебристый<SEMICOLON> покрытие: цинк."_s,
        u"Артикул производителя %1-%2."_s,
        u"Товар сертифицирован.<BR>Срок службы не ограничен."_s,
        u"Применяется в мебельном производстве и строительстве."_s,
        u"Удобная рукоятка из двухкомпонентного пластика."_s,
        u"Максимальная нагрузка %1 кг."_s,
        u"Длина кабеля %1 м<SEMICOLON> сечение %2 кв. мм."_s,
        u"Фасовка: пакет<SEMICOLON> коробка<SEMICOLON> ящик."_s,
    };
    // Repeated entries weight the draw: 1 comes out with a chance of 3 in 12, 10 with 2 in 12.
    const std::vector<int> packs = {1, 1, 1, 5, 10, 10, 12, 20, 25, 50, 100, 200};

    // The header line comes first, and every line ends in CRLF.
    QString text = u"VITRELLA1.5\r\n"_s;
    // Groups 1 to 20 get 0 in the second field; every later group gets a random value from 1 to 20
    // there. The third field is g * 10.
    const int groups = 300;
    for (int g = 1; g <= groups; ++g)
        text += u"%1;%2;%3;%4 %5\r\n"_s.arg(g).arg(g <= 20 ? 0 : Between(random, 1, 20)).arg(g * 10)
                    .arg(Pick(random, kinds)).arg(Pick(random, variants));
    // This line separates the group lines from the product lines that follow.
    text += u"###\r\n"_s;

    for (int p = 1; p <= products; ++p) {
        QString description;
        // Each description has 3 to 7 sentences, joined by single spaces.
        const int count = Between(random, 3, 7);
        for (int s = 0; s < count; ++s) {
            QString sentence = Pick(random, sentences);
            // QString::arg replaces the lowest-numbered placeholder left, so each %1, %2 and %3
            // present is filled in turn with a number from 1 to 500.
            for (int arg = 1; arg <= 3; ++arg)
                if (sentence.contains(u'%' + QString::number(arg)))
                    sentence = sentence.arg(Between(random, 1, 500));
            description += (s ? u" "_s : QString()) + sentence;
        }
        const QString name = Pick(random, kinds) + u" М"_s + QString::number(Between(random, 3, 24)) + u'x'
            + QString::number(Between(random, 10, 200)) + u' ' + Pick(random, variants);
        // The price is drawn in kopecks and written as rubles.kopecks with two kopeck digits:
        // 123405 becomes "1234.05", and 100 becomes "1.00".
        const int priceKopecks = Between(random, 100, 2500000);
        // The code is zero-padded to five digits (p = 42 gives "NV-00042"), and the group is drawn
        // from 21 to 300. The eight-digit field is empty with a chance of 1 in 4, the EAN is empty
        // 1 in 10, and the last field is 1 with a chance of 1 in 10.
        text += u"NV-%1;%2;%3;%4;%5.%6;%7;%8;%9;"_s.arg(p, 5, 10, QChar(u'0')).arg(Between(random, 21, groups))
                    .arg(Pick(random, makers)).arg(Pick(random, packs)).arg(priceKopecks / 100)
                    .arg(priceKopecks % 100, 2, 10, QChar(u'0')).arg(Between(random, 0, 1)).arg(Between(random, 0, 1))
                    .arg(Between(random, 0, 3) ? QString::number(Between(random, 10000000, 99999999)) : QString())
            + description + u';' + name + u';' + QString::number(Between(random, 0, 5000)) + u';'
            + (Between(random, 0, 9) ? Ean13(random) : QString()) + u';' + QString::number(Between(random, 0, 9) == 0)
            + u"\r\n"_s;
    }
    return EncodeWin1251(text);
}

// Keeps the fastest run, so one slow run does not count. With runs = 0 it returns 1e300; main
// always passes 1 or more.
double BestSeconds(int runs, const std::function<void()> &work)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// 7-Zip itself, not p7zip's older 7z: the archive the size goal is measured against.
QString FindSevenZip()
{
    // Takes the first of 7zz, 7z and 7za found on PATH, in that order, and returns empty when none
    // is found.
    for (const QString &name : {u"7zz"_s, u"7z"_s, u"7za"_s})
        if (const QString path = QStandardPaths::findExecutable(name); !path.isEmpty())
            return path;
    return QString();
}

// Waits with no time limit. Success needs a normal exit with code 0; a program that cannot start
// makes waitForFinished return false.
bool RunSevenZip(const QString &program, const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// libarchive's 7z writer with the given options, the way Pack7z drives it.
bool PackWith(const QByteArray &options, const QString &source, const QString &archivePath)
{
    // Writes one entry named vitr.txt, sized from the source, in 1 MiB chunks. The && chain stops
    // at the first failing setup step, but the entry is still created and both handles are freed
    // on every path after the source opens. On failure, the error is printed with the options
    // string.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    archive *a = archive_write_new();
    bool ok = archive_write_set_format_7zip(a) == ARCHIVE_OK
        && archive_write_set_options(a, options.constData()) == ARCHIVE_OK
        && archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK
        && archive_write_open_filename(a, QFile::encodeName(archivePath).constData()) == ARCHIVE_OK;
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, "vitr.txt");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, in.size());
    ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // The loop ends when a read returns 0 or less. A write counts only if libarchive reports every
    // byte of the chunk as written.
    while (ok) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n <= 0)
            break;
        ok = archive_write_data(a, chunk.constData(), size_t(n)) == la_ssize_t(n);
    }
    ok = ok && archive_write_close(a) == ARCHIVE_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", options.constData(), archive_error_string(a));
    archive_entry_free(entry);
    archive_write_free(a);
    return ok;
}

// Seconds to download so many bytes at 10 Mbit/s.
double DownloadSeconds(qint64 bytes)
{
    // Bytes become bits, divided by 10 000 000 bits per second: 5 000 000 bytes is 40 000 000
    // bits, so 4 s.
    return double(bytes) * 8 / 10e6;
}

// lines only decides how many runs to make; for a file it is an estimate made in main.
struct Input {
    QString label;
    QString source;   // the exchange file
    int lines = 0;    // of products, for the runs
};

// What the customer pays whatever the packing: reading the unpacked exchange file and
// loading it into a catalogue (a fresh one, the largest load).
struct LoadCost {
    double read = 0;
    double load = 0;
    size_t products = 0;
};

// Reading and loading are timed separately. The catalogue file is deleted before it is created and
// again afterwards, so every call loads into an empty catalogue. Images are not loaded.
LoadCost MeasureLoad(const QString &source, const QString &folder)
{
    LoadCost cost;
    QElapsedTimer timer;
    timer.start();
    const ExchangeData package = ReadExchangeFile(source);
    cost.read = timer.nsecsElapsed() / 1e9;
    cost.products = package.products.size();
    const QString catalogue = QDir(folder).filePath(u"customer.fdb"_s);
    QFile::remove(catalogue);
    CreateCatalogue(catalogue);
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    LoadOptions options;
    options.loadImages = false;
    timer.restart();
    LoadPackage(dm, package, options);
    cost.load = timer.nsecsElapsed() / 1e9;
    dm.Disconnect();
    QFile::remove(catalogue);
    return cost;
}

// customer is download time + best unpack time + the read and load times from MeasureLoad. A
// failed row keeps zeros in every figure.
struct Figures {
    QString name;
    bool program = false;   // what Pack7z does
    bool failed = false;
    double pack = 0;
    qint64 size = 0;
    double unpack = 0;
    double customer = 0;
};

void RunInput(const Input &input, int runs, const QString &sevenZip, const QString &folder)
{
    // The size printed here is that of the unpacked exchange file, not of any archive.
    const qint64 bytes = QFileInfo(input.source).size();
    std::printf("\n## %s: %lld bytes; best of %d run%s\n", qPrintable(input.label), static_cast<long long>(bytes), runs,
                runs == 1 ? "" : "s");
    const LoadCost load = MeasureLoad(input.source, folder);
    std::printf("reading the exchange file %.2f s, fresh load of its %zu products %.2f s: %.2f s after the unpacking "
                "whatever the packing\n",
                load.read, load.products, load.load, load.read + load.load);
    std::fflush(stdout);

    // Every way of packing gets the same file under the same name, vitr.txt, in one work folder,
    // and each writes candidate.7z there.
    const QString work = QDir(folder).filePath(u"work"_s);
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    QFile::copy(input.source, QDir(work).filePath(u"vitr.txt"_s));
    const QString target = QDir(folder).filePath(u"target"_s);
    QDir().mkpath(target);
    const QString archivePath = QDir(work).filePath(u"candidate.7z"_s);

    std::vector<Figures> table;
    qint64 sevenZipSize = 0;
    // One row per way of packing. ok latches: after one failed run, the remaining runs skip pack,
    // and the row is marked failed.
    const auto measure = [&](const QString &name, bool program, const std::function<bool()> &pack) {
        Figures f;
        f.name = name;
        f.program = program;
        bool ok = true;
        f.pack = BestSeconds(runs, [&] {
            // The old archive is removed before every run; otherwise "7zz a" would add to the
            // existing archive instead of making a new one.
            QFile::remove(archivePath);
            ok = ok && pack();
        });
        if (!ok) {
            f.failed = true;
            table.push_back(f);
            return;
        }
        // The size is that of the archive left by the last run.
        f.size = QFileInfo(archivePath).size();
        // Unpacks the way the program does, into the shared target folder, overwriting what the
        // previous row left there.
        f.unpack = BestSeconds(runs, [&] { Extract7zMember(archivePath, target); });
        f.customer = DownloadSeconds(f.size) + f.unpack + load.read + load.load;
        table.push_back(f);
        std::fprintf(stderr, "  %s: %lld bytes\n", qPrintable(name), static_cast<long long>(f.size));
    };

    // 7-Zip with its defaults goes first, and its size becomes the reference for every ratio. If
    // it fails, the size read is 0 and the ratios are left out.
    if (!sevenZip.isEmpty()) {
        measure(QFileInfo(sevenZip).fileName() + u" a (its defaults)"_s, false, [&] {
            return RunSevenZip(sevenZip, work, {u"a"_s, u"-t7z"_s, u"candidate.7z"_s, u"vitr.txt"_s});
        });
        sevenZipSize = table.back().size;
    }
    const std::vector<std::pair<const char *, int>> methods = {
        {"lzma2", 1}, {"lzma2", 3}, {"lzma2", 6}, {"lzma1", 6}, {"bzip2", 9}, {"deflate", 9}, {"ppmd", 6},
    };
    for (const auto &[method, level] : methods) {
        const QByteArray options = "7zip:compression=" + QByteArray(method) + ",7zip:compression-level="
            + QByteArray::number(level);
        // The ppmd row carries a fixed label with no level; every other method is labelled with
        // its method name and level.
        const QString name = QString::fromLatin1(method) == u"ppmd"_s
            ? u"libarchive ppmd (order 6, 16 MB: fixed)"_s
            : u"libarchive %1 level %2"_s.arg(QString::fromLatin1(method)).arg(level);
        measure(name, false, [&] { return PackWith(options, QDir(work).filePath(u"vitr.txt"_s), archivePath); });
    }
    // The lambda always returns true, so this row never shows as failed.
    measure(u"Pack7z (the program)"_s, true, [&] {
        Pack7z(QDir(work).filePath(u"vitr.txt"_s), archivePath);
        return true;
    });
    if (!sevenZip.isEmpty()) {
        // Pairs of PPMd model order and memory in MB, passed to 7zz as -m0=PPMd:o=ORDER:mem=MBm.
        // They are copied into each lambda by init-capture.
        const std::vector<std::pair<int, int>> models = {{4, 16}, {5, 16}, {6, 16}, {6, 64}, {8, 64}, {8, 256}, {12, 256}};
        for (const auto &[order, megabytes] : models)
            measure(u"7zz PPMd order %1, %2 MB"_s.arg(order).arg(megabytes), false, [&, order = order, megabytes = megabytes] {
                return RunSevenZip(sevenZip, work, {u"a"_s, u"-t7z"_s, u"-m0=PPMd:o=%1:mem=%2m"_s.arg(order).arg(megabytes),
                                                    u"candidate.7z"_s, u"vitr.txt"_s});
            });
    }

    std::printf("\n| packing | pack, s | size, bytes | size / 7zz | download at 10 Mbit/s, s | unpack, s | customer's "
                "update, s |\n|---|---|---|---|---|---|---|\n");
    // Pointers into table stay valid because nothing is appended to it after this point.
    const Figures *best = nullptr;
    const Figures *bestWithinGoal = nullptr;
    for (const Figures &f : table) {
        if (f.failed) {
            std::printf("| %s | failed | | | | | |\n", qPrintable(f.name));
            continue;
        }
        // With no reference the ratio is 0 and both the ratio column and the goal check are
        // skipped. Example: 700 000 bytes against 1 000 000 gives 0.700, which counts as within
        // the goal.
        const double ratio = sevenZipSize ? double(f.size) / double(sevenZipSize) : 0;
        // " **" marks the row of the program's own packing.
        std::printf("| %s%s | %.2f | %lld | %s | %.2f | %.2f | %.2f |\n", qPrintable(f.name), f.program ? " **" : "",
                    f.pack, static_cast<long long>(f.size), sevenZipSize ? qPrintable(QString::number(ratio, 'f', 3)) : "",
                    DownloadSeconds(f.size), f.unpack, f.customer);
        if (!best || f.customer < best->customer)
            best = &f;
        if (sevenZipSize && ratio <= 0.7 && (!bestWithinGoal || f.customer < bestWithinGoal->customer))
            bestWithinGoal = &f;
    }
    if (best)
        std::printf("\nshortest customer's update: %s, %.2f s\n", qPrintable(best->name), best->customer);
    if (bestWithinGoal)
        std::printf("shortest within 0.7 of 7zz's size: %s, %.2f s\n", qPrintable(bestWithinGoal->name),
                    bestWithinGoal->customer);
    std::fflush(stdout);
}

// A number means text that QString::toInt accepts.
bool IsNumber(const char *text)
{
    bool ok = false;
    QString::fromLocal8Bit(text).toInt(&ok);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The temporary folder holds the generated files, unpacked inputs, archives and catalogues,
    // and it is removed when dir goes out of scope.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    std::vector<QString> given;
    for (int i = 1; i < argc; ++i)
        given.push_back(QString::fromLocal8Bit(argv[i]));
    int runs = 0;
    // "bench_pack 50000 3": the second number is the runs, as before.
    if (given.size() == 2 && IsNumber(argv[1]) && IsNumber(argv[2]) && given[1].toInt() < 1000) {
        // The second number must be under 1000 to count as runs, so "bench_pack 50000 500000"
        // stays two inputs.
        runs = given[1].toInt();
        given.pop_back();
    }
    if (given.empty())
        given = {u"50000"_s, u"500000"_s};
    try {
        std::vector<Input> inputs;
        for (const QString &item : given) {
            bool number = false;
            // Text that parses as an integer is a line count; zero or a negative count ends with
            // the usage message and exit code 2.
            const int lines = item.toInt(&number);
            Input input;
            if (number) {
                if (lines <= 0) {
                    std::fprintf(stderr, "usage: bench_pack [product lines | exchange file | package archive ...] [runs]\n");
                    return 2;
                }
                input.label = u"generated, %1 product lines"_s.arg(lines);
                input.source = dir.filePath(u"generated-%1.txt"_s.arg(lines));
                input.lines = lines;
                const QByteArray data = ExchangeLike(lines);
                QFile file(input.source);
                if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
                    throw AppError(u"cannot write "_s + input.source);
            } else if (item.endsWith(u".7z"_s)) {
                // Each archive is unpacked into its own folder, named after its index, so two
                // archives do not overwrite each other's vitr.txt.
                const QString folder = dir.filePath(u"input-%1"_s.arg(inputs.size()));
                QDir().mkpath(folder);
                Extract7zMember(item, folder);
                input.label = item;
                input.source = QDir(folder).filePath(u"vitr.txt"_s);
            } else {
                input.label = item;
                input.source = item;
            }
            // For a file, the product lines are estimated at 200 bytes each: a 30 000 000-byte
            // file counts as 150 000 lines and so gets one run.
            if (!number)
                input.lines = int(QFileInfo(input.source).size() / 200);
            inputs.push_back(input);
        }
        const QString sevenZip = FindSevenZip();
        if (sevenZip.isEmpty())
            std::printf("no 7zz program found (Debian package 7zip): ratios are left out\n");
        else
            std::printf("reference: %s\n", qPrintable(sevenZip));
        for (const Input &input : inputs)
            RunInput(input, runs > 0 ? runs : (input.lines > 100000 ? 1 : 3), sevenZip, dir.path());
    } catch (const AppError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    ShutdownDatabaseEngine();
    return 0;
}
