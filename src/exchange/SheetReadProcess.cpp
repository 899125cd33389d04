#include "exchange/SheetReadProcess.h"

#include "core/Settings.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The reader's answer on its standard output: a tag, then the table or the refusal.
// The answer: the tag, the rows as the reader reads them (each its cell count, then its
// cells), then the end of the rows with the table's column and row counts, or the refusal
// that stopped the reading with its message and detail.
constexpr quint32 TableTag = 0x56544232;   // "VTB2"
constexpr qint32 RowsEnd = -1;
constexpr qint32 RowsRefused = -2;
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

// The reader's answer taken as it arrives: each row is handed on as soon as all of it is
// here, and the bytes before it are let go, so that a long table never sits here whole.
class ReplyReader {
public:
    explicit ReplyReader(const std::function<void(std::vector<QString> &&)> &takeRow) : m_takeRow(takeRow) {}

    // Takes more of the answer; false when it is malformed.
    bool take(const QByteArray &bytes)
    {
        m_buffer += bytes;
        m_received += bytes.size();
        if (!m_tagRead) {
            if (available() < 4)
                return true;
            if (qFromBigEndian<quint32>(at()) != TableTag)
                return false;
            m_at += 4;
            m_tagRead = true;
        }
        while (!m_ended && !m_refused) {
            std::vector<QString> row;
            const std::optional<bool> got = nextRow(row);
            if (!got)
                return false;
            if (!*got)
                break;
            if (m_ended || m_refused)
                break;
            ++m_rowsRead;
            m_takeRow(std::move(row));
        }
        // What was read goes, now and then rather than after every row.
        if (m_at > (qsizetype(1) << 20) && !m_refused) {
            m_buffer.remove(0, m_at);
            m_at = 0;
        }
        return true;
    }

    qint64 received() const { return m_received; }
    // Every row of the table arrived, as many as the reader counted, none wider than the table.
    bool tableWhole() const { return m_ended && m_rowsRead == m_rows && m_widest <= m_columns; }
    int columns() const { return m_columns; }
    // The refusal that ended the rows, when one did and it is whole.
    std::optional<std::pair<QString, QString>> refusal() const
    {
        if (!m_refused)
            return std::nullopt;
        QDataStream in(m_buffer.mid(m_at));
        in.setVersion(StreamVersion);
        QString message, detail;
        in >> message >> detail;
        if (in.status() != QDataStream::Ok || message.isEmpty())
            return std::nullopt;
        return std::pair(message, detail);
    }

private:
    const char *at() const { return m_buffer.constData() + m_at; }
    qsizetype available() const { return m_buffer.size() - m_at; }

    // The next row when all of it is here, or the end of the rows; false when it is not
    // here yet, none when it is malformed.
    std::optional<bool> nextRow(std::vector<QString> &row)
    {
        if (available() < 4)
            return false;
        const qint32 cells = qFromBigEndian<qint32>(at());
        if (cells == RowsRefused) {
            m_at += 4;
            m_refused = true;
            return true;
        }
        if (cells == RowsEnd) {
            if (available() < 16)
                return false;
            m_columns = qFromBigEndian<qint32>(at() + 4);
            m_rows = qFromBigEndian<qint64>(at() + 8);
            m_at += 16;
            m_ended = true;
            return m_columns >= 0 && m_rows >= 0 ? std::optional(true) : std::nullopt;
        }
        if (cells < 0 || cells > SheetLimits::Cells)
            return std::nullopt;
        // Where the row ends: each cell is its byte count (all ones for a null text), then its bytes.
        qsizetype end = m_at + 4;
        for (qint32 c = 0; c < cells; ++c) {
            if (m_buffer.size() - end < 4)
                return false;
            const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + end);
            end += 4;
            if (length == 0xFFFFFFFFu)
                continue;
            if (length % 2 != 0 || qint64(length) > MaxReplyBytes)
                return std::nullopt;
            if (m_buffer.size() - end < qsizetype(length))
                return false;
            end += qsizetype(length);
        }
        QDataStream in(QByteArray::fromRawData(m_buffer.constData() + m_at + 4, end - m_at - 4));
        in.setVersion(StreamVersion);
        row.resize(size_t(cells));
        for (QString &cell : row)
            in >> cell;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        m_widest = std::max(m_widest, cells);
        m_at = end;
        return true;
    }

    const std::function<void(std::vector<QString> &&)> &m_takeRow;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    qint64 m_received = 0;
    bool m_tagRead = false;
    bool m_ended = false;
    bool m_refused = false;
    qint32 m_columns = 0;
    qint32 m_widest = 0;
    qint64 m_rows = 0;
    qint64 m_rowsRead = 0;
};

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
    SheetTable table;
    table.columnCount = ReadSheetRowsApart(path, [&](std::vector<QString> &&row) { table.rows.push_back(std::move(row)); },
                                           limits, keepWaiting);
    return table;
}

int ReadSheetRowsApart(const QString &path, const std::function<void(std::vector<QString> &&row)> &takeRow,
                       const SheetReadLimits &limits, const std::function<bool()> &keepWaiting)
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
    ReplyReader reply(takeRow);
    bool malformed = false;
    QByteArray errorOutput;
    // Taken a megabyte at a time and as soon as it comes, so that neither QProcess nor the
    // reply gathers much of a long answer while the reader runs ahead.
    const auto collect = [&] {
        while (!malformed && reader.bytesAvailable() > 0)
            if (!reply.take(reader.read(qint64(1) << 20)))
                malformed = true;
        errorOutput.append(reader.readAllStandardError());
        errorOutput = errorOutput.right(KeptErrorOutput);
    };
    while (reader.state() != QProcess::NotRunning) {
        reader.waitForReadyRead(keepWaiting ? 50 : 500);
        collect();
        if (reply.received() > MaxReplyBytes) {
            KillAndWait(reader);
            throw Unreadable(path, u"Ответ процесса чтения длиннее %1 байт."_s.arg(MaxReplyBytes));
        }
        if (malformed)
            break;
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
    if (malformed) {
        KillAndWait(reader);
    } else {
        collect();
    }

    if (reader.exitStatus() == QProcess::CrashExit)
        throw Unreadable(path, WithErrorOutput(CrashCause(reader.exitCode(), limits), errorOutput));
    if (reader.exitCode() == ExitOutOfMemory)
        throw Unreadable(path, WithErrorOutput(u"Процессу чтения не хватило памяти (предел %1 МБ)."_s.arg(limits.memoryBytes >> 20),
                                               errorOutput));

    if (reader.exitCode() == ExitRefused) {
        if (const auto refusal = reply.refusal())
            throw SheetReadError(refusal->first, refusal->second);
    }
    if (malformed || reader.exitCode() != ExitRead || !reply.tableWhole())
        throw Unreadable(path, WithErrorOutput(u"Процесс чтения завершился с кодом %1, не дав таблицы."_s.arg(reader.exitCode()),
                                               errorOutput));
    return reply.columns();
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
    // Each row goes out as soon as it is read: the reader never holds a csv file's table.
    stream << TableTag;
    try {
        qint64 rows = 0;
        const int columns = ReadSheetFileRows(path, [&](std::vector<QString> &&row) {
            stream << qint32(row.size());
            for (const QString &cell : row)
                stream << cell;
            ++rows;
        });
        stream << RowsEnd << qint32(columns) << rows;
        out.flush();
        return ExitRead;
    } catch (const std::bad_alloc &) {
        return ExitOutOfMemory;
    } catch (const AppError &e) {
        stream << RowsRefused << e.message() << e.detail();
    } catch (const std::exception &e) {
        const SheetReadError damaged = DamagedSheet(path, QString::fromLocal8Bit(e.what()));
        stream << RowsRefused << damaged.message() << damaged.detail();
    }
    out.flush();
    return ExitRefused;
}
