#pragma once

#include <QString>

// The catalogue's picture checksum: sum of offset x byte with 32-bit wrap-around,
// reduced modulo 100000000 whenever it exceeds that. "-1" when the file cannot be
// opened; a read error after opening throws AppError.
QString FileChecksum(const QString &path);
// The same sum over bytes already in memory.
qint32 ChecksumOfBytes(const char *data, qint64 size);
