#include "core/Checksum.h"

#include "core/AppError.h"

#include <QFile>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Continues the checksum over bytes that start at the given file offset.
// The reduction is taken about half the time, at random, for picture data, so a
// branch would be mispredicted constantly; it is applied through a mask instead
// (compilers turn a plain conditional into a branch here, at half the speed).
quint32 AddToChecksum(quint32 sum, quint32 offset, const unsigned char *bytes, qint64 size)
{
    constexpr quint32 Modulus = 100000000;
    for (qint64 k = 0; k < size; ++k, ++offset) {
        sum += offset * bytes[k];
        // All ones when the sum, read as signed, exceeds the modulus; the sum is
        // positive then, so the unsigned remainder is the signed one.
        const quint32 reduce = 0u - quint32(qint32(sum) > qint32(Modulus));
        sum -= reduce & (sum / Modulus * Modulus);
    }
    return sum;
}

} // namespace

qint32 ChecksumOfBytes(const char *data, qint64 size)
{
    return qint32(AddToChecksum(0, 0, reinterpret_cast<const unsigned char *>(data), size));
}

QString FileChecksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return u"-1"_s;

    constexpr qint64 BlockSize = 1 << 20;
    std::vector<unsigned char> block(BlockSize);
    quint32 sum = 0;
    quint32 offset = 0; // the offset enters the sum modulo 2^32, as the sum itself
    for (;;) {
        const qint64 got = file.read(reinterpret_cast<char *>(block.data()), BlockSize);
        if (got < 0)
            throw AppError(u"Ошибка чтения файла "_s + path + u": "_s + file.errorString());
        if (got == 0)
            break;
        sum = AddToChecksum(sum, offset, block.data(), got);
        offset += quint32(got);
    }
    return QString::number(qint32(sum));
}
