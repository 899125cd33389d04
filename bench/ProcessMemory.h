#pragma once

// The memory a benchmark's process holds, as Linux tells it.

#include <QByteArray>
#include <QFile>
#include <QString>

// The most memory this process has held since the last ResetPeakMemory(), in MB; 0 where
// the system does not tell.
inline double PeakMemoryMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Starts the peak anew from what the process holds now.
inline void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
