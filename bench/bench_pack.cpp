// Packing and unpacking of the update archive against the 7z program.
// Generates an exchange-like Windows-1251 text file, times `7z a -t7z` with its
// defaults, then libarchive's 7z writer with several methods and levels, then
// Pack7z and Extract7zMember as the program uses them.
// Usage: bench_pack [number of product lines, 50000 by default] [runs, 3 by default]

#include "core/AppError.h"
#include "core/TextFile.h"
#include "exchange/Packer.h"

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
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

template <typename T>
const T &Pick(std::mt19937 &random, const std::vector<T> &items)
{
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
}

int Between(std::mt19937 &random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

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
    const std::vector<int> packs = {1, 1, 1, 5, 10, 10, 12, 20, 25, 50, 100, 200};

    QString text = u"VITRELLA1.5\r\n"_s;
    const int groups = 300;
    for (int g = 1; g <= groups; ++g)
        text += u"%1;%2;%3;%4 %5\r\n"_s.arg(g).arg(g <= 20 ? 0 : Between(random, 1, 20)).arg(g * 10)
                    .arg(Pick(random, kinds)).arg(Pick(random, variants));
    text += u"###\r\n"_s;

    for (int p = 1; p <= products; ++p) {
        QString description;
        const int count = Between(random, 3, 7);
        for (int s = 0; s < count; ++s) {
            QString sentence = Pick(random, sentences);
            for (int arg = 1; arg <= 3; ++arg)
                if (sentence.contains(u'%' + QString::number(arg)))
                    sentence = sentence.arg(Between(random, 1, 500));
            description += (s ? u" "_s : QString()) + sentence;
        }
        const QString name = Pick(random, kinds) + u" М"_s + QString::number(Between(random, 3, 24)) + u'x'
            + QString::number(Between(random, 10, 200)) + u' ' + Pick(random, variants);
        const int priceKopecks = Between(random, 100, 2500000);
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

QString FindSevenZip()
{
    for (const QString &name : {u"7z"_s, u"7zz"_s, u"7za"_s})
        if (const QString path = QStandardPaths::findExecutable(name); !path.isEmpty())
            return path;
    return QString();
}

bool RunSevenZip(const QString &program, const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// libarchive's 7z writer with the given options, the way Pack7z drives it.
bool PackWith(const QByteArray &options, const QByteArray &data, const QString &archivePath)
{
    archive *a = archive_write_new();
    bool ok = archive_write_set_format_7zip(a) == ARCHIVE_OK
        && archive_write_set_options(a, options.constData()) == ARCHIVE_OK
        && archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK
        && archive_write_open_filename(a, QFile::encodeName(archivePath).constData()) == ARCHIVE_OK;
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, "vitr.txt");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, data.size());
    ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
    for (qsizetype at = 0; ok && at < data.size(); at += 1 << 20) {
        const qsizetype n = std::min<qsizetype>(1 << 20, data.size() - at);
        ok = archive_write_data(a, data.constData() + at, size_t(n)) == la_ssize_t(n);
    }
    ok = ok && archive_write_close(a) == ARCHIVE_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", options.constData(), archive_error_string(a));
    archive_entry_free(entry);
    archive_write_free(a);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const int products = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (products <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_pack [product lines] [runs]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    try {
        const QString source = dir.filePath(u"vitr.txt"_s);
        const QByteArray data = ExchangeLike(products);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
            return 1;
        }
        file.close();
        std::printf("exchange file: %d product lines, %lld bytes; best of %d runs\n", products,
                    static_cast<long long>(data.size()), runs);

        const QString sevenZip = FindSevenZip();
        double sevenZipTime = 0;
        qint64 sevenZipSize = 0;
        const QString reference = dir.filePath(u"reference.7z"_s);
        if (sevenZip.isEmpty()) {
            std::printf("no 7z program found: ratios are left out\n");
        } else {
            sevenZipTime = BestSeconds(runs, [&] {
                QFile::remove(reference);
                if (!RunSevenZip(sevenZip, dir.path(), {u"a"_s, u"-t7z"_s, u"reference.7z"_s, u"vitr.txt"_s}))
                    throw AppError(u"7z a failed"_s);
            });
            sevenZipSize = QFileInfo(reference).size();
            const QString unpacked = dir.filePath(u"by7z"_s);
            const double unpackTime = BestSeconds(runs, [&] {
                QDir(unpacked).removeRecursively();
                if (!RunSevenZip(sevenZip, dir.path(), {u"x"_s, u"-y"_s, u"-oby7z"_s, u"reference.7z"_s}))
                    throw AppError(u"7z x failed"_s);
            });
            std::printf("%s a -t7z (defaults): %.2f s, %lld bytes; 7z x: %.2f s\n", qPrintable(sevenZip),
                        sevenZipTime, static_cast<long long>(sevenZipSize), unpackTime);
        }

        struct Candidate {
            const char *method;
            int level;
        };
        const std::vector<Candidate> candidates = {
            {"lzma1", 1}, {"lzma1", 3}, {"lzma1", 6}, {"lzma2", 1}, {"lzma2", 2}, {"lzma2", 3}, {"lzma2", 4},
            {"lzma2", 5}, {"lzma2", 6}, {"deflate", 1}, {"deflate", 6}, {"deflate", 9}, {"bzip2", 1},
            {"bzip2", 9}, {"ppmd", 3}, {"ppmd", 6},
        };
        std::printf("\n| method | level | time, s | size, bytes | size / 7z | time / 7z | 7z t |\n"
                    "|---|---|---|---|---|---|---|\n");
        const QString candidateArchive = dir.filePath(u"candidate.7z"_s);
        for (const Candidate &c : candidates) {
            const QByteArray options = "7zip:compression=" + QByteArray(c.method) + ",7zip:compression-level="
                + QByteArray::number(c.level);
            bool ok = true;
            const double seconds = BestSeconds(runs, [&] {
                QFile::remove(candidateArchive);
                ok = ok && PackWith(options, data, candidateArchive);
            });
            if (!ok) {
                std::printf("| %s | %d | failed | | | | |\n", c.method, c.level);
                continue;
            }
            const qint64 size = QFileInfo(candidateArchive).size();
            const bool tested = !sevenZip.isEmpty()
                && RunSevenZip(sevenZip, dir.path(), {u"t"_s, u"candidate.7z"_s});
            if (sevenZip.isEmpty())
                std::printf("| %s | %d | %.2f | %lld | | | |\n", c.method, c.level, seconds,
                            static_cast<long long>(size));
            else
                std::printf("| %s | %d | %.2f | %lld | %.3f | %.3f | %s |\n", c.method, c.level, seconds,
                            static_cast<long long>(size), double(size) / double(sevenZipSize),
                            seconds / sevenZipTime, tested ? "ok" : "FAILED");
            std::fflush(stdout);
        }

        // What the program does: Pack7z with its chosen settings, then Extract7zMember.
        const QString archivePath = dir.filePath(u"vitr.7z"_s);
        const double packTime = BestSeconds(runs, [&] { Pack7z(source, archivePath); });
        const qint64 packSize = QFileInfo(archivePath).size();
        const QString target = dir.filePath(u"target"_s);
        QDir().mkpath(target);
        const double extractTime = BestSeconds(runs, [&] { Extract7zMember(archivePath, target); });
        QFile extracted(QDir(target).filePath(u"vitr.txt"_s));
        if (!extracted.open(QIODevice::ReadOnly) || extracted.readAll() != data) {
            std::fprintf(stderr, "Extract7zMember did not give the packed bytes back\n");
            return 1;
        }
        const double extractReferenceTime = sevenZip.isEmpty()
            ? 0
            : BestSeconds(runs, [&] { Extract7zMember(reference, target); });
        std::printf("\nPack7z: %.2f s, %lld bytes", packTime, static_cast<long long>(packSize));
        if (!sevenZip.isEmpty())
            std::printf(" (time %.3f of 7z's, size %.3f of 7z's)", packTime / sevenZipTime,
                        double(packSize) / double(sevenZipSize));
        std::printf("\nExtract7zMember: %.2f s from Pack7z's archive", extractTime);
        if (!sevenZip.isEmpty())
            std::printf(", %.2f s from 7z's", extractReferenceTime);
        std::printf("\n");
    } catch (const AppError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
