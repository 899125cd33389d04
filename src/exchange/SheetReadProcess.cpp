#include "exchange/SheetReadProcess.h"

#include "core/Settings.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <new>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The reader's answer on its standard output: a tag, then the table or the refusal.
constexpr quint32 TableTag = 0x5654424C;   // "VTBL"
constexpr quint32 RefusalTag = 0x56455252;  // "VERR"
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;

// How the reader ends.
constexpr int ExitRead = 0;
constexpr int ExitRefused = 2;
constexpr int ExitOutOfMemory = 3;
constexpr int ExitUsage = 64;

// An answer longer than this is not a price list the reader could have held.
constexpr qint64 MaxReplyBytes = qint64(1) << 30;
// Of what the reader says on its error output, the end is kept for the detail.
constexpr qsizetype KeptErrorOutput = 4096;

QString ReaderProgram()
{
#ifdef Q_OS_WIN
    const QString name = u"vitrella-sheet-reader.exe"_s;
#else
    const QString name = u"vitrella-sheet-reader"_s;
#endif
    return HelperProgram(QCoreApplication::applicationDirPath(), name);
}

SheetReadError Unreadable(const QString &path, const QString &cause)
{
    return SheetReadError(u"Файл "_s + SheetFileName(path) + u" не удалось прочитать: он повреждён или слишком велик"_s,
                          cause);
}

void WriteTable(QDataStream &out, const SheetTable &table)
{
    out << TableTag << qint32(table.columnCount) << qint64(table.rows.size());
    for (const std::vector<QString> &row : table.rows) {
        out << qint32(row.size());
        for (const QString &cell : row)
            out << cell;
    }
}

// The table as the reader wrote it; false when the answer is cut short or malformed.
bool ReadTable(QDataStream &in, SheetTable &table)
{
    qint32 columns = 0;
    qint64 rows = 0;
    in >> columns >> rows;
    // Each row takes at least its four-byte count.
    if (in.status() != QDataStream::Ok || columns < 0 || rows < 0 || rows > in.device()->bytesAvailable() / 4)
        return false;
    table.rows.reserve(size_t(rows));
    for (qint64 r = 0; r < rows; ++r) {
        qint32 cells = 0;
        in >> cells;
        if (in.status() != QDataStream::Ok || cells < 0 || cells > columns)
            return false;
        std::vector<QString> row(static_cast<size_t>(cells));
        for (QString &cell : row)
            in >> cell;
        if (in.status() != QDataStream::Ok)
            return false;
        table.rows.push_back(std::move(row));
    }
    table.columnCount = columns;
    return true;
}

// What ended a reader that did not answer, for the detail.
QString CrashCause(int signal, const SheetReadLimits &limits)
{
#ifdef Q_OS_UNIX
    if (signal == SIGXCPU)
        return u"Процессу чтения не хватило времени процессора (предел %1 с)."_s.arg(limits.seconds);
    const char *name = strsignal(signal);
    return u"Процесс чтения завершился аварийно: сигнал %1 (%2)."_s.arg(signal).arg(QString::fromLocal8Bit(name ? name : "?"));
#else
    Q_UNUSED(limits);
    return u"Процесс чтения завершился аварийно (код %1)."_s.arg(signal);
#endif
}

QString WithErrorOutput(const QString &cause, const QByteArray &errorOutput)
{
    const QString text = QString::fromLocal8Bit(errorOutput).trimmed();
    return text.isEmpty() ? cause : cause + u"\n"_s + text;
}

void KillAndWait(QProcess &reader)
{
    reader.kill();
    reader.waitForFinished(5000);
}

} // namespace

SheetTable ReadSheetFileApart(const QString &path, const SheetReadLimits &limits, const std::function<bool()> &keepWaiting)
{
    const QString program = ReaderProgram();
    if (!QFileInfo(program).isExecutable())
        throw SheetReadError(u"Не найдена программа чтения прайс-листов"_s, program);
    QProcess reader;
    reader.setProgram(program);
    reader.setArguments({path, QString::number(limits.memoryBytes), QString::number(limits.seconds)});
    reader.start(QIODevice::ReadOnly);
    if (!reader.waitForStarted(30000))
        throw SheetReadError(u"Не удалось запустить чтение файла "_s + SheetFileName(path), reader.errorString());

    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    QByteArray errorOutput;
    const auto collect = [&] {
        reply += reader.readAllStandardOutput();
        errorOutput.append(reader.readAllStandardError());
        errorOutput = errorOutput.right(KeptErrorOutput);
    };
    while (reader.state() != QProcess::NotRunning) {
        reader.waitForFinished(keepWaiting ? 50 : 500);
        collect();
        if (reply.size() > MaxReplyBytes) {
            KillAndWait(reader);
            throw Unreadable(path, u"Ответ процесса чтения длиннее %1 байт."_s.arg(MaxReplyBytes));
        }
        if (reader.state() == QProcess::NotRunning)
            break;
        if (keepWaiting && !keepWaiting()) {
            KillAndWait(reader);
            throw SheetReadStopped();
        }
        if (clock.elapsed() > qint64(limits.seconds) * 1000) {
            KillAndWait(reader);
            throw Unreadable(path, u"Чтение длилось дольше %1 с и было остановлено."_s.arg(limits.seconds));
        }
    }
    collect();

    if (reader.exitStatus() == QProcess::CrashExit)
        throw Unreadable(path, WithErrorOutput(CrashCause(reader.exitCode(), limits), errorOutput));
    if (reader.exitCode() == ExitOutOfMemory)
        throw Unreadable(path, WithErrorOutput(u"Процессу чтения не хватило памяти (предел %1 МБ)."_s.arg(limits.memoryBytes >> 20),
                                               errorOutput));

    QDataStream in(reply);
    in.setVersion(StreamVersion);
    quint32 tag = 0;
    in >> tag;
    if (reader.exitCode() == ExitRefused && tag == RefusalTag) {
        QString message, detail;
        in >> message >> detail;
        if (in.status() == QDataStream::Ok && !message.isEmpty())
            throw SheetReadError(message, detail);
    }
    SheetTable table;
    if (reader.exitCode() != ExitRead || tag != TableTag || !ReadTable(in, table))
        throw Unreadable(path, WithErrorOutput(u"Процесс чтения завершился с кодом %1, не дав таблицы."_s.arg(reader.exitCode()),
                                               errorOutput));
    return table;
}

int RunSheetReaderProcess(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: vitrella-sheet-reader FILE MEMORY_BYTES SECONDS\n", stderr);
        return ExitUsage;
    }
    const QString path = QFile::decodeName(argv[1]);
#ifdef Q_OS_UNIX
    // The limits go on before the file is touched; no core file is left behind by a hostile one.
    const rlim_t memory = rlim_t(std::strtoull(argv[2], nullptr, 10));
    const rlim_t seconds = rlim_t(std::strtoull(argv[3], nullptr, 10));
    const rlimit addressSpace{memory, memory};
    const rlimit processorTime{seconds, seconds + 1};
    const rlimit noCore{0, 0};
    if (memory == 0 || seconds == 0 || setrlimit(RLIMIT_AS, &addressSpace) != 0 ||
        setrlimit(RLIMIT_CPU, &processorTime) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
        std::fputs("vitrella-sheet-reader: the limits cannot be set\n", stderr);
        return ExitUsage;
    }
#endif
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return ExitUsage;
    QDataStream stream(&out);
    stream.setVersion(StreamVersion);
    try {
        const SheetTable table = ReadSheetFile(path);
        WriteTable(stream, table);
        out.flush();
        return ExitRead;
    } catch (const std::bad_alloc &) {
        return ExitOutOfMemory;
    } catch (const AppError &e) {
        stream << RefusalTag << e.message() << e.detail();
    } catch (const std::exception &e) {
        const SheetReadError damaged = DamagedSheet(path, QString::fromLocal8Bit(e.what()));
        stream << RefusalTag << damaged.message() << damaged.detail();
    }
    out.flush();
    return ExitRefused;
}
