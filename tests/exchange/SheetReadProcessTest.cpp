/*
 * Tests that reading a spreadsheet file in a separate reader process gives the same table as
 * reading it in this process, and that hostile files, too many cells, a reader that crashes, hangs
 * or runs out of memory, and a read stopped by the caller each end either in a table or in a
 * SheetReadError or SheetReadStopped. Error messages must be Russian sentences that name the file
 * in «». After each read, RunningReaders scans /proc to check that no reader child of this test
 * program is still alive.
 */
#include "TestSupport.h"

#include "exchange/SheetReadProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString HostileFolder()
{
    return QStringLiteral(VITRELLA_FIXTURES "/hostile");
}

// The readers this test program started that are still running.
QList<pid_t> RunningReaders()
{
    QList<pid_t> readers;
    // Only numeric /proc entries are processes; one that exits between the listing and the open of
    // its stat file is skipped.
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ..."
        const QString line = QString::fromLatin1(stat.readAll());
        // The name in parentheses may hold spaces or ')', so fields are split after the last ')':
        // after[0] is the state and after[1] the parent pid, which must be this program's.
        const QStringList after = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        if (line.contains(u"(vitrella-sheet"_s) && after.size() > 1 && after[1].toInt() == getpid())
            readers << pid;
    }
    return readers;
}

// A sentence of the program's own: Russian, naming the file, with no English word in it
// but for the names it quotes.
void ExpectRussianSentenceNaming(const QString &message, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(message.contains(u"«"_s + name + u"»"_s)) << message.toStdString();
    QString rest = message;
    // Quoted names are cut out first, so «price.csv» may hold Latin letters; any other run of two
    // or more Latin letters fails the check.
    rest.remove(QRegularExpression(u"«[^»]*»"_s));
    EXPECT_FALSE(rest.contains(QRegularExpression(u"[A-Za-z]{2,}"_s))) << message.toStdString();
}

TEST(SheetReadProcessTest, TheTableComesBackAsTheReaderReadsIt)
{
    TestDir dir;
    const QString path = dir.file(u"прайс.csv"_s);
    // Four rows: a header with trailing empty cells, a quoted cell with doubled quotes, a ';' and
    // a bare LF inside, a row of separators only, and a row whose fifth cell is 7.
    WriteBytes(path, u"Код;Наименование;Цена;;\r\nA-1;\"Болт \"\"М6\"\"; две\nстроки\";12.5;;\r\n;;\r\nБ-2;Гайка;;;7\r\n"_s.toUtf8());
    const SheetTable apart = ReadSheetFileApart(path);
    const SheetTable here = ReadSheetFile(path);
    EXPECT_EQ(apart.rows, here.rows);
    EXPECT_EQ(apart.columnCount, here.columnCount);
    ASSERT_EQ(apart.rowCount(), 4);
    EXPECT_EQ(apart.cell(1, 1), u"Болт \"М6\"; две\nстроки"_s);
    EXPECT_EQ(apart.cell(3, 4), u"7"_s);
    EXPECT_TRUE(RunningReaders().isEmpty());
}

// Every hostile file ends in a table or in a Russian sentence, and the program lives on.
TEST(SheetReadProcessTest, ALongTableArrivesRowByRowInItsOrder)
{
    // Far more than one read of the pipe: rows of every length, empty and quoted cells, a
    // character outside the basic plane.
    QString csv;
    for (int r = 0; r < 40000; ++r) {
        csv += u"K-%1;"_s.arg(r);
        // Row r gets r % 7 extra cells, and every third one is empty; for r = 4 that gives K-4, an
        // empty cell, two quoted cells holding ';' and an emoji, and another empty cell.
        for (int c = 0; c < r % 7; ++c)
            csv += (c % 3 == 0 ? QString() : u"\"ячейка %1;%2 😀\""_s.arg(r).arg(c)) + u';';
        csv += u"\r\n"_s;
    }
    TestDir dir;
    const QString path = dir.file(u"long.csv"_s);
    WriteBytes(path, csv.toUtf8());
    const SheetTable here = ReadSheetFile(path);
    std::vector<std::vector<QString>> arrived;
    // Rows are handed over one by one as they arrive, and the call returns the column count, which
    // must match the in-process read.
    const int columns = ReadSheetRowsApart(path, [&](std::vector<QString> &&row) { arrived.push_back(std::move(row)); });
    EXPECT_EQ(columns, here.columnCount);
    ASSERT_EQ(arrived.size(), here.rows.size());
    EXPECT_EQ(arrived, here.rows);
    EXPECT_TRUE(RunningReaders().isEmpty());
}

TEST(SheetReadProcessTest, HostileFilesGiveATableOrASentenceNeverASignal)
{
    QDirIterator files(HostileFolder(), {u"hostile-*"_s}, QDir::Files);
    int seen = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        SCOPED_TRACE(path.toStdString());
        ++seen;
        try {
            const SheetTable table = ReadSheetFileApart(path);
            EXPECT_GE(table.rowCount(), 0);
        } catch (const SheetReadError &e) {
            ExpectRussianSentenceNaming(e.message(), path);
            EXPECT_FALSE(e.detail().isEmpty());
            // That sentence is what a dead reader produces, so a hostile file must be refused by
            // the reader itself, not by a crash.
            EXPECT_FALSE(e.message().contains(u"повреждён или слишком велик"_s))
                << "the reader itself died: " << e.detail().toStdString();
        }
    }
    // Without this check, an empty fixture folder would pass without testing anything.
    EXPECT_GT(seen, 0) << "no hostile files in " << HostileFolder().toStdString();
    EXPECT_TRUE(RunningReaders().isEmpty());
}

TEST(SheetReadProcessTest, AFileOfSeparatorsAloneIsRefusedNotRead)
{
    TestDir dir;
    const QString path = dir.file(u"separators.csv"_s);
    // Each separator closes a cell, so the file holds more cells than the limit and must be
    // refused as too large.
    WriteBytes(path, QByteArray(SheetLimits::Cells + 10, ';'));
    try {
        ReadSheetFileApart(path);
        FAIL() << "read";
    } catch (const SheetReadError &e) {
        ExpectRussianSentenceNaming(e.message(), path);
        EXPECT_TRUE(e.message().contains(u"слишком велик"_s)) << e.message().toStdString();
    }
}

// A reader that dies, hangs or runs out of memory: one sentence, the cause behind it.
// The reader waits on a named pipe that nobody writes, so that it is still at work when
// the test acts on it.
TEST(SheetReadProcessTest, AReaderThatDiesHangsOrRunsOutOfMemoryIsNamed)
{
    TestDir dir;
    const QString pipe = dir.file(u"ожидание.csv"_s);
    // Opening a FIFO for reading blocks until a writer appears, so the reader stays at work until
    // the test kills it or a limit ends it.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString large = dir.file(u"большой.csv"_s);
    {
        QByteArray line = u"A-00001;Болт с длинным наименованием;12.50;1;описание;Марка;5;4600000000000\r\n"_s.toUtf8();
        QByteArray bytes;
        while (bytes.size() < 20'000'000)
            bytes += line;
        WriteBytes(large, bytes);
    }
    const auto killReaders = [](int signal) {
        for (const pid_t pid : RunningReaders())
            kill(pid, signal);
        // Returning true keeps the caller waiting, so the death caused by the signal is what ends
        // the read.
        return true;
    };
    const struct {
        const char *what;
        QString path;
        SheetReadLimits limits;
        std::function<bool()> keepWaiting;
        QString cause;
    } cases[] = {
        {"crash", pipe, {}, [&] { return killReaders(SIGSEGV); }, u"сигнал 11"_s},
        {"abort", pipe, {}, [&] { return killReaders(SIGABRT); }, u"сигнал 6"_s},
        {"hang", pipe, {qint64(1) << 30, 1}, {}, u"дольше 1 с"_s},
        {"memory", large, {100'000'000, 60}, {}, u"не хватило памяти"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ReadSheetFileApart(c.path, c.limits, c.keepWaiting);
            ADD_FAILURE() << "read";
        } catch (const SheetReadError &e) {
            // Every failure gives the same sentence, and only the detail tells crash, abort,
            // timeout and memory apart.
            EXPECT_EQ(e.message(), u"Файл «"_s + QFileInfo(c.path).fileName() + u"» не удалось прочитать: он повреждён или слишком велик"_s);
            EXPECT_TRUE(e.detail().contains(c.cause)) << e.detail().toStdString();
        }
        EXPECT_TRUE(RunningReaders().isEmpty());
    }
}

TEST(SheetReadProcessTest, AStoppedReadEndsTheReader)
{
    TestDir dir;
    const QString pipe = dir.file(u"ожидание.csv"_s);
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    int asked = 0;
    // The third call returns false, which stops the read; asked staying at 3 shows that no further
    // question is asked after that.
    EXPECT_THROW(ReadSheetFileApart(pipe, {}, [&] { return ++asked < 3; }), SheetReadStopped);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(RunningReaders().isEmpty());
}

} // namespace
